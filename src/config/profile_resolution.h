// The profile in effect for one command: config.json's stored profile with
// the VELMORA_* variables laid over it and its secret filled in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/config.h"
#include "records/error.h"
#include "records/profile.h"

namespace velmora {

// The VELMORA_* variables that override a stored profile (VELMORA_PROFILE is
// read separately). A variable set to the empty text is present.
struct EnvOverrides {
  std::optional<std::string> domain;
  std::optional<std::string> api_path;
  std::optional<std::string> auth_type;
  std::optional<std::string> username;
  std::optional<std::string> secret;
  std::optional<std::string> cloud_id;
  std::optional<std::string> token_kind;
  std::optional<ProviderKind> provider;
  std::optional<bool> read_only;

  bool any() const;
};

// Used when neither the environment nor a stored profile names a site; the
// reserved top-level name never resolves.
inline constexpr const char* kPlaceholderBaseUrl = "https://confluence.example.invalid";

// A variable's value when it exists and is valid UTF-8.
std::optional<std::string> read_env_var(const char* name);

// Reads the override variables; an unusable VELMORA_PROVIDER fails.
Result<EnvOverrides> read_env_overrides();

// What the resolved profile is for. A stored site address that holds user
// information is refused for use, and shown without it.
enum class ProfileUse { Connect, Show };

Result<ResolvedProfile> resolve_profile(const AppConfig& config,
                                        const std::optional<std::string>& profile_name,
                                        ProfileUse use = ProfileUse::Connect);

// The site and edition of the profile `resolve_profile` would pick, from
// config.json and the VELMORA_* variables alone: no keychain, no network.
// Nothing when no profile is configured and no variable stands in for one.
struct ProfileSite {
  std::string name;
  std::string base_url;
  ProviderKind provider = ProviderKind::DataCenter;
};
Result<std::optional<ProfileSite>> resolve_profile_site(const AppConfig& config,
                                                        const std::optional<std::string>& profile_name);

ResolvedProfile merge_profile_overrides(const EnvOverrides& env,
                                        const std::optional<ProfileConfig>& stored,
                                        const std::string& name);

std::string normalize_base_url(const std::string& text);

// A site address holds user information when its authority (between
// "scheme://" and the first "/", "?", "#" or "\\") has an "@": a user name,
// and often a password, that would travel in every error and in config.json.
bool has_userinfo(std::string_view url);
// The address with its user information taken out.
std::string without_userinfo(std::string_view url);
// Refuses a site address given by `source` (an option or a variable) that
// holds user information, naming it without that information.
Status check_site_address(std::string_view url, std::string_view source);
// Refuses a stored profile's site address that holds user information, with
// the advice to log in again.
Status check_stored_site_address(std::string_view profile, std::string_view url);
ProviderKind detect_provider(const std::string& url);
std::string default_api_path(ProviderKind provider);

Result<AuthConfig> build_auth_config(const std::string& auth_type,
                                     const std::optional<std::string>& username,
                                     const std::string& secret);
void set_auth_token(AuthConfig& auth, std::string secret);

std::string effective_credential_store(const ProfileConfig& profile);
RedactedProfile redacted_profile(const ResolvedProfile& profile);

// Fills in the secret of a stored profile from where it keeps it.
Result<ProfileConfig> load_stored_credential(const std::string& name, ProfileConfig profile);

}  // namespace velmora
