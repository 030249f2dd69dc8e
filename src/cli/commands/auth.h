// Helpers of the auth command that other commands share.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cli/args/records.h"
#include "records/doctor.h"
#include "records/error.h"
#include "records/kinds.h"
#include "records/profile.h"
#include "setup/configure_profile.h"

namespace velmora {

// load_config, then resolve_profile with `profile`.
Result<ResolvedProfile> load_resolved_profile(const std::optional<std::string>& profile);

// The configure_profile request of the settings and the name; with
// --token-stdin the token is read from standard input first.
Result<ProfileInput> read_token_from_stdin(const ProfileInputArgs& settings,
                                           const std::optional<std::string>& name);
// The same reading from `input` (tests).
Result<ProfileInput> read_token_from_stdin(const ProfileInputArgs& settings,
                                           const std::optional<std::string>& name, std::FILE* input);

// "missing token" or "{n}-character secret"; never the token itself.
std::string describe_token(const std::string& token);
std::pair<CheckStatus, std::string> describe_auth(const ResolvedProfile& profile);

std::string provider_kind_to_string(ProviderKind kind);
std::string or_dash(const std::optional<std::string>& text);

}  // namespace velmora
