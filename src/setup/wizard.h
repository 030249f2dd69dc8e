// The guided setup of `init` and a guided `auth login`: from nothing to a
// verified, stored profile, one question at a time. Everything it writes
// goes to standard error; answers come from standard input, secrets from
// the terminal without echo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "records/config.h"
#include "records/error.h"
#include "records/kinds.h"
#include "records/profile.h"

namespace velmora {

enum class SetupMode { Refresh, Reconfigure, Add };

struct SetupSession {
  std::filesystem::path config_path;
  AppConfig config;
  // Absent only after "add" was picked from the menu; asked at the end.
  std::optional<std::string> profile_name;
  std::optional<ProfileConfig> existing;
  SetupMode mode = SetupMode::Add;
  std::string site_url;
  ProviderKind provider = ProviderKind::DataCenter;
  // The credential stored for `existing`; makes "keep the current" possible.
  std::optional<std::string> existing_secret;
  std::string rule;
};

struct SetupCredential {
  std::string auth_type;  // "basic" or "bearer"
  std::optional<std::string> username;
  std::string secret;
  std::string token_kind = "classic";
  std::optional<std::string> cloud_id;
  std::optional<std::string> expires_at;
};

// How a dedicated token is requested: a user name and password, or a
// token the user already has. Used for that one request only.
struct PatLogin {
  std::optional<std::string> username;  // set: password login; unset: existing PAT
  std::string secret;
};

std::optional<std::string> existing_profile_token(const std::optional<ProfileConfig>& profile);
std::optional<std::string> non_empty_text(const std::optional<std::string>& value);
std::string token_kind_or_classic(const std::optional<std::string>& value);
bool token_kind_matches(const std::optional<ProfileConfig>& profile, const std::string& kind);

// The whole interactive setup of one profile. `profile` is the global
// profile selection. Succeeds when a profile was saved and when the user
// declined to save after a failed verification.
Status run_setup_wizard(const std::optional<std::string>& profile);

// GET {site}/_edge/tenant_info, unauthenticated; the site's Cloud ID.
Result<std::string> discover_cloud_id(const std::string& site_url);

std::string dc_pat_page_url(const std::string& base_url);
void print_pat_page_hint(const std::string& url);
// POST {site}/rest/pat/latest/tokens; the new token.
Result<std::string> create_dedicated_pat(const std::string& site_url, const PatLogin& login,
                                         std::uint64_t lifetime_days, const std::string& token_name);

// Checks the credential through a temporary provider; true to go on
// saving, false when the user declined to save after a failed check.
Result<bool> verify_setup_credentials(const ResolvedProfile& profile);

// Name, storage, keychain and config.json writes, summary.
Status store_setup_profile(SetupSession& session, const SetupCredential& credential, bool read_only);

}  // namespace velmora
