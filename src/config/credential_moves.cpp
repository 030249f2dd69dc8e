/*
 * Moves a profile's token from config.json to the keychain, or erases it from where it is stored.
 * Both operations load the configuration, pick the profile, change the keychain where needed and
 * then save; if the save fails, they try to undo the keychain change with the secret read
 * beforehand.
 */
#include "config/credential_moves.h"

#include <fmt/format.h>

#include "config/config_store.h"
#include "config/keychain.h"
#include "config/profile_resolution.h"

namespace velmora {

namespace {

Result<std::string> choose_profile(const AppConfig& config,
                                   const std::optional<std::string>& profile_name) {
  // An explicit name wins over the active profile; either must exist in the configuration, which
  // lets the callers use at() without a further check.
  std::optional<std::string> name = profile_name ? profile_name : config.active_profile;
  if (!name) return Error::cli(CliErrorKind::Auth, "no active profile configured");
  if (config.profiles.find(*name) == config.profiles.end()) {
    return Error::cli(CliErrorKind::NotFound, fmt::format("profile `{}` not found", *name));
  }
  return *name;
}

}  // namespace

Result<std::string> migrate_profile_to_keychain(const std::optional<std::string>& profile_name) {
  VM_TRY(config, load_config());
  VM_TRY(name, choose_profile(config, profile_name));
  ProfileConfig& profile = config.profiles.at(name);
  if (profile.credential_store == std::optional<std::string>("keyring")) {
    return Error::cli(CliErrorKind::Conflict,
                      fmt::format("profile `{}` already uses the operating-system keychain", name));
  }
  if (profile.auth.token().empty()) {
    return Error::cli(CliErrorKind::NotFound,
                      fmt::format("profile `{}` does not contain an inline token to migrate", name));
  }
  VM_CHECK(credential_store_status());
  // Read before the store overwrites it: on a failed save an old entry is written back, and with
  // no old entry the new one is deleted.
  VM_TRY(previous, read_keychain_credential(name));
  VM_CHECK(store_keychain_credential(name, profile.auth.token()));
  set_auth_token(profile.auth, "");
  profile.credential_store = "keyring";
  Status saved = save_config(config);
  if (saved.ok()) return name;
  if (previous) {
    (void)store_keychain_credential(name, *previous);
  } else {
    (void)delete_keychain_credential(name);
  }
  return std::move(saved).error();
}

Result<std::string> logout_profile(const std::optional<std::string>& profile_name) {
  VM_TRY(config, load_config());
  VM_TRY(name, choose_profile(config, profile_name));
  ProfileConfig& profile = config.profiles.at(name);
  std::optional<std::string> previous;
  if (profile.credential_store == std::optional<std::string>("keyring")) {
    VM_TRY(old, read_keychain_credential(name));
    previous = std::move(old);
    // A missing entry yields false, not an error, so logout still goes on to clear the
    // configuration.
    VM_TRY(deleted, delete_keychain_credential(name));
    (void)deleted;
  }
  set_auth_token(profile.auth, "");
  profile.credential_store.reset();
  Status saved = save_config(config);
  if (saved.ok()) return name;
  if (previous) (void)store_keychain_credential(name, *previous);
  return std::move(saved).error();
}

}  // namespace velmora
