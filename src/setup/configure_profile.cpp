/*
 * Collects the settings of one profile from options, environment variables and, if allowed,
 * prompts, then stores it as the active profile. Missing values are filled in first and checked
 * next; only then is a place for the secret chosen, either the OS keychain or the config file.
 * Questions depend on earlier answers: the address decides the provider, which decides the
 * authentication type and so whether a username is needed. The keychain and the config file are
 * changed last, in an order that lets a failed save be undone.
 */
#include "setup/configure_profile.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "config/config_store.h"
#include "config/keychain.h"
#include "config/profile_resolution.h"
#include "setup/prompts.h"

namespace velmora {

namespace {

// This command's own order, skipping empty values; resolution differs.
std::optional<std::string> secret_from_env() {
  for (const char* name :
       {"VELMORA_API_TOKEN", "VELMORA_TOKEN", "VELMORA_PASSWORD", "VELMORA_BEARER_TOKEN"}) {
    auto v = read_env_var(name);
    // An empty variable counts as unset: with VELMORA_API_TOKEN empty and VELMORA_TOKEN set, the
    // second one is returned.
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

// Asks the fallback question once the status check has failed.
Result<bool> ask_fallback(const Error& status_failure) {
  std::string line = fmt::format("  {} {}\n", failure_mark(), status_failure.outer_message());
  std::fwrite(line.data(), 1, line.size(), stderr);
  // The default is no, so just pressing Enter does not put the secret in the config file.
  VM_TRY(yes, prompt_confirm("Use the protected config-file fallback instead?", false));
  if (yes) return true;
  // Refusal is an error, never false. That is why configure_profile can ignore the value it gets
  // back.
  return Error(
      "credential storage cancelled; start an OS credential service or use VELMORA_API_TOKEN for "
      "this session");
}

}  // namespace

Error insecure_storage_error(const Error& keychain_failure) {
  return Error(fmt::format("{}; pass --insecure-storage to use the protected config file",
                           keychain_failure.outer_message()));
}

// Has three outcomes, as a refused fallback comes back as an error and not as false.
Result<bool> confirm_config_file_fallback() {
  Status status = credential_store_status();
  if (status.ok()) return false;
  return ask_fallback(status.error());
}

Result<ResolvedProfile> configure_profile(ProfileInput input) {
  VM_TRY(config, load_config());
  std::string name = input.name.value_or("default");
  std::optional<std::string> domain;
  if (input.domain) {
    domain = normalize_base_url(*input.domain);
    VM_CHECK(check_site_address(*domain, "--domain"));
  }
  // The option wins; the environment is consulted only when no token was passed.
  std::optional<std::string> secret = input.token ? input.token : secret_from_env();
  std::string token_kind = input.token_kind.value_or("classic");
  std::optional<ProviderKind> provider = input.provider;
  std::optional<std::string> auth_type = input.auth_type;
  std::optional<std::string> username = input.username;
  std::optional<bool> read_only = input.read_only;

  // Set once a question was answered: only then is the user there to
  // answer the ones the options cannot (read-only, the storage fallback).
  bool answered = false;
  if (!input.non_interactive) {
    // A missing name has already become "default", so this question is asked only when an empty
    // name was given.
    if (name.empty()) {
      VM_TRY(answer, prompt_text("Profile name", "", std::string("default")));
      name = answer.empty() ? "default" : answer;
      answered = true;
    }
    if (!domain) {
      VM_TRY(answer, prompt_required("Confluence URL", fmt::format("e.g. {}", kExampleCloudSite)));
      domain = normalize_base_url(answer);
      VM_CHECK(check_site_address(*domain, "the Confluence URL answer"));
      answered = true;
    }
    if (!provider) provider = detect_provider(*domain);
    // Prompting assumes basic unless the provider is Data Center, and then asks for the username
    // that basic needs.
    if (!auth_type) auth_type = *provider == ProviderKind::DataCenter ? "bearer" : "basic";
    if (*auth_type == "basic" && !username) {
      VM_TRY(answer, prompt_required("Username or email", ""));
      username = answer;
      answered = true;
    }
    if (!secret) {
      VM_TRY(answer, prompt_required_secret("API token or password", ""));
      secret = answer;
      answered = true;
    }
    // Options that answered everything else leave read-only off, as
    // `--read-only` is how they ask for it.
    if (!read_only && answered) {
      VM_TRY(answer, prompt_confirm("Enable read-only mode?", false));
      read_only = answer;
    }
  }
  if (!domain) return Error::cli(CliErrorKind::InvalidInput, "domain is required");
  if (!provider) provider = detect_provider(*domain);
  std::string api_path = input.api_path.value_or(default_api_path(*provider));
  // Reached without a type only in non-interactive mode, where nobody can be asked: a given
  // username means basic, otherwise bearer.
  if (!auth_type) auth_type = username ? "basic" : "bearer";
  if (!secret) return Error::cli(CliErrorKind::Auth, "token is required");
  // Only a scoped token needs the Cloud ID, and an empty one is refused like a missing one.
  if (token_kind == "scoped") {
    if (!input.cloud_id || input.cloud_id->empty()) {
      return Error::cli(CliErrorKind::Auth, "scoped Cloud token requires a Cloud ID",
                        "run `velmora auth login`");
    }
  } else if (token_kind != "classic") {
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("unsupported token kind `{}`; expected classic or scoped", token_kind));
  }
  VM_TRY(auth, build_auth_config(*auth_type, username, *secret));

  bool use_keychain = false;
  if (!input.insecure_storage) {
    Status status = credential_store_status();
    if (status.ok()) {
      use_keychain = true;
    } else if (input.non_interactive || (!answered && ::isatty(STDIN_FILENO) == 0)) {
      // Nobody is there to answer the fallback question.
      return insecure_storage_error(status.error());
    } else {
      VM_TRY(accepted, ask_fallback(status.error()));
      (void)accepted;
    }
  }

  ProfileConfig profile;
  profile.provider = *provider;
  profile.base_url = *domain;
  profile.api_path = api_path;
  profile.auth = auth;
  profile.cloud_id = input.cloud_id;
  profile.token_kind = token_kind;
  profile.expires_at = input.expires_at;
  profile.read_only = read_only.value_or(false);

  if (use_keychain) {
    profile.credential_store = "keyring";
    // The profile gets an empty token before it is saved; the secret itself goes to the keychain
    // below.
    set_auth_token(profile.auth, "");
    // Read before the new secret replaces it, as the rollback needs the old value.
    VM_TRY(previous, read_keychain_credential(name));
    VM_CHECK(store_keychain_credential(name, *secret));
    upsert_active_profile(config, name, std::move(profile));
    Status saved = save_config(config);
    if (!saved.ok()) {
      // The config was not saved, so the keychain goes back to its earlier state: the old secret
      // returns, or the new entry is removed. Failures here are ignored so that the caller sees
      // the save error.
      if (previous) {
        (void)store_keychain_credential(name, *previous);
      } else {
        (void)delete_keychain_credential(name);
      }
      return std::move(saved).error();
    }
  } else {
    profile.credential_store = "file";
    upsert_active_profile(config, name, std::move(profile));
    // Saved before the keychain entry is deleted. If the save fails, the earlier keychain secret
    // is still there.
    VM_CHECK(save_config(config));
    // No stale keychain secret may remain beside the inline one.
    (void)delete_keychain_credential(name);
  }
  return resolve_profile(config, name);
}

}  // namespace velmora
