// Turning command-line options (and, when allowed, answers to prompts) into
// a stored, active profile.
#pragma once

#include <optional>
#include <string>

#include "records/error.h"
#include "records/kinds.h"
#include "records/profile.h"

namespace velmora {

struct ProfileInput {
  std::optional<std::string> name;
  std::optional<std::string> domain;
  std::optional<std::string> api_path;
  std::optional<std::string> auth_type;
  std::optional<std::string> username;
  std::optional<std::string> token;
  std::optional<std::string> cloud_id;
  std::optional<std::string> token_kind;
  std::optional<std::string> expires_at;
  bool non_interactive = false;
  bool insecure_storage = false;
  std::optional<ProviderKind> provider;
  std::optional<bool> read_only;
};

// The example Cloud site shown in hints and in the setup document.
inline constexpr const char* kExampleCloudSite = "https://your-team.atlassian.net";

Result<ResolvedProfile> configure_profile(ProfileInput input);

// False when the keychain is usable; true when the user accepted keeping the
// secret in the protected config file instead.
Result<bool> confirm_config_file_fallback();

Error insecure_storage_error(const Error& keychain_failure);

}  // namespace velmora
