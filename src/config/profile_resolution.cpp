#include "config/profile_resolution.h"
#include "records/utf8.h"

#include <fmt/format.h>

#include <cstdlib>

#include "config/config_store.h"
#include "config/keychain.h"
#include "config/token_expiry.h"
#include "provider/cloud/cloud_provider.h"

namespace velmora {

namespace {

std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Auth from the merged type, user name and secret. An incomplete combination
// gives an empty secret so the server refuses it later rather than here.
AuthConfig merged_auth(const std::string& type, const std::optional<std::string>& username,
                       const std::optional<std::string>& secret) {
  if (type == "bearer") return AuthConfig::bearer(secret.value_or(""));
  if (type == "basic") {
    if (!secret) return AuthConfig::basic("", "");
    if (username) return AuthConfig::basic(*username, *secret);
  }
  return AuthConfig::bearer("");
}

}  // namespace

bool EnvOverrides::any() const {
  return domain || api_path || auth_type || username || secret || cloud_id || token_kind ||
         provider || read_only;
}

std::optional<std::string> read_env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

Result<EnvOverrides> read_env_overrides() {
  EnvOverrides env;
  if (auto d = read_env_var("VELMORA_DOMAIN")) {
    env.domain = normalize_base_url(*d);
    VM_CHECK(check_site_address(*env.domain, "VELMORA_DOMAIN"));
  }
  env.api_path = read_env_var("VELMORA_API_PATH");
  env.auth_type = read_env_var("VELMORA_AUTH_TYPE");
  env.username = read_env_var("VELMORA_EMAIL");
  if (!env.username) env.username = read_env_var("VELMORA_USERNAME");
  for (const char* name :
       {"VELMORA_API_TOKEN", "VELMORA_PASSWORD", "VELMORA_TOKEN", "VELMORA_BEARER_TOKEN"}) {
    env.secret = read_env_var(name);
    if (env.secret) break;
  }
  env.cloud_id = read_env_var("VELMORA_CLOUD_ID");
  env.token_kind = read_env_var("VELMORA_TOKEN_KIND");
  if (auto p = read_env_var("VELMORA_PROVIDER")) {
    std::string lower = ascii_lower(*p);
    if (lower == "cloud") {
      env.provider = ProviderKind::Cloud;
    } else if (lower == "dc" || lower == "server" || lower == "datacenter" ||
               lower == "data_center" || lower == "data-center") {
      env.provider = ProviderKind::DataCenter;
    } else {
      return Error::cli(CliErrorKind::InvalidInput,
                        fmt::format("unsupported VELMORA_PROVIDER `{}`", lower));
    }
  }
  if (auto r = read_env_var("VELMORA_READ_ONLY")) {
    env.read_only = *r == "1" || *r == "on" || *r == "yes" || *r == "true" || *r == "TRUE";
  }
  return env;
}

std::string normalize_base_url(const std::string& text) {
  std::string s = trim(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.starts_with("http://") || s.starts_with("https://")) return s;
  return "https://" + s;
}

namespace {

// The span of the authority's user information, "@" included; none when
// the address has no authority or no "@" in it.
std::optional<std::pair<std::size_t, std::size_t>> userinfo_span(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t begin = scheme + 3;
  std::size_t end = url.find_first_of("/?#\\", begin);
  if (end == std::string_view::npos) end = url.size();
  const std::size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair<std::size_t, std::size_t>(begin, at + 1);
}

}  // namespace

bool has_userinfo(std::string_view url) { return userinfo_span(url).has_value(); }

std::string without_userinfo(std::string_view url) {
  std::string out(url);
  if (auto span = userinfo_span(url)) out.erase(span->first, span->second);
  return out;
}

Status check_site_address(std::string_view url, std::string_view source) {
  if (!has_userinfo(url)) return ok_status();
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("the site address from {} holds a user name or password: `{}`", source,
                                without_userinfo(url)),
                    "give the site address alone, the user name with --username (or VELMORA_EMAIL) and the "
                    "token with --token-stdin (or VELMORA_API_TOKEN)");
}

Status check_stored_site_address(std::string_view profile, std::string_view url) {
  if (!has_userinfo(url)) return ok_status();
  return Error::cli(CliErrorKind::Auth,
                    fmt::format("the site address of profile `{}` holds a user name or password: `{}`", profile,
                                without_userinfo(url)),
                    fmt::format("run `velmora auth login --profile {}` again with the site address alone, and the "
                                "user name and token as their own options",
                                profile));
}

ProviderKind detect_provider(const std::string& url) {
  std::string_view s = url;
  while (s.starts_with("https://")) s.remove_prefix(8);
  while (s.starts_with("http://")) s.remove_prefix(7);
  std::string_view host = s.substr(0, s.find('/'));
  if (ends_with(host, ".atlassian.net") || host == "api.atlassian.com") return ProviderKind::Cloud;
  return ProviderKind::DataCenter;
}

std::string default_api_path(ProviderKind provider) {
  return provider == ProviderKind::Cloud ? "/wiki/rest/api" : "/rest/api";
}

Result<AuthConfig> build_auth_config(const std::string& auth_type,
                                     const std::optional<std::string>& username,
                                     const std::string& secret) {
  if (auth_type == "bearer") return AuthConfig::bearer(secret);
  if (auth_type == "basic") {
    if (!username) {
      return Error::cli(CliErrorKind::InvalidInput, "basic auth requires a username or email");
    }
    return AuthConfig::basic(*username, secret);
  }
  return Error::cli(CliErrorKind::InvalidInput, fmt::format("unsupported auth type `{}`", auth_type));
}

void set_auth_token(AuthConfig& auth, std::string secret) { auth.token() = std::move(secret); }

std::string effective_credential_store(const ProfileConfig& profile) {
  if (profile.credential_store) {
    if (*profile.credential_store == "keyring") return "os-keychain";
    if (*profile.credential_store == "file") return "config-file";
    return *profile.credential_store;
  }
  return profile.auth.token().empty() ? "none" : "legacy-config";
}

RedactedProfile redacted_profile(const ResolvedProfile& profile) { return RedactedProfile(profile); }

Result<ProfileConfig> load_stored_credential(const std::string& name, ProfileConfig profile) {
  if (profile.credential_store && *profile.credential_store == "keyring") {
    VM_TRY(secret, require_keychain_credential(name));
    set_auth_token(profile.auth, std::move(secret));
  } else if (profile.credential_store && *profile.credential_store != "file") {
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("unsupported credential_store `{}` for profile `{}`",
                                  *profile.credential_store, name));
  }
  if (profile.auth.token().empty()) {
    return Error::cli(CliErrorKind::Auth, fmt::format("credential not found for profile `{}`", name),
                      "run `velmora auth login`");
  }
  return profile;
}

ResolvedProfile merge_profile_overrides(const EnvOverrides& env,
                                        const std::optional<ProfileConfig>& stored,
                                        const std::string& name) {
  ResolvedProfile out;
  out.name = name;
  if (env.domain) {
    out.base_url = *env.domain;
  } else if (stored) {
    out.base_url = stored->base_url;
  } else {
    out.base_url = kPlaceholderBaseUrl;
  }
  if (env.provider) {
    out.provider = *env.provider;
  } else if (stored) {
    out.provider = stored->provider;
  } else {
    out.provider = detect_provider(out.base_url);
  }
  if (env.api_path) {
    out.api_path = *env.api_path;
  } else if (stored) {
    out.api_path = stored->api_path;
  } else {
    out.api_path = default_api_path(out.provider);
  }
  std::string type;
  if (env.auth_type) {
    type = *env.auth_type;
  } else if (stored) {
    type = std::string(stored->auth.type_name());
  } else {
    type = env.username ? "basic" : "bearer";
  }
  std::optional<std::string> username = env.username;
  if (!username && stored && stored->auth.username()) username = *stored->auth.username();
  std::optional<std::string> secret = env.secret;
  if (!secret && stored) secret = stored->auth.token();
  out.auth = merged_auth(type, username, secret);
  out.credential_store = "none";
  out.cloud_id = env.cloud_id ? env.cloud_id : (stored ? stored->cloud_id : std::nullopt);
  if (env.token_kind) {
    out.token_kind = *env.token_kind;
  } else if (stored && stored->token_kind) {
    out.token_kind = *stored->token_kind;
  } else {
    out.token_kind = "classic";
  }
  out.expires_at = stored ? stored->expires_at : std::nullopt;
  out.read_only = env.read_only ? *env.read_only : (stored ? stored->read_only : false);
  return out;
}

namespace {

// The profile a command uses: the one named, else VELMORA_PROFILE, else the
// active one, else the first stored; with the override variables.
struct ProfileChoice {
  std::optional<std::string> selected;
  std::optional<ProfileConfig> stored;
  EnvOverrides env;
};

Result<ProfileChoice> choose_profile(const AppConfig& config, const std::optional<std::string>& profile_name,
                                     ProfileUse use) {
  if (profile_name && config.profiles.find(*profile_name) == config.profiles.end()) {
    return Error::cli(CliErrorKind::NotFound, fmt::format("profile `{}` not found", *profile_name),
                      "run `velmora profile list` to see configured profiles");
  }
  auto env_profile = read_env_var("VELMORA_PROFILE");
  ProfileChoice choice;
  std::optional<std::string>& selected = choice.selected;
  selected = profile_name;
  if (!selected) selected = env_profile;
  if (!selected) selected = config.active_profile;
  if (!selected && !config.profiles.empty()) selected = config.profiles.begin()->first;

  std::optional<ProfileConfig>& stored = choice.stored;
  if (selected) {
    auto it = config.profiles.find(*selected);
    if (it != config.profiles.end()) stored = clone_profile_config(it->second);
  }
  // Saved before such addresses were refused: never sent anywhere, and
  // shown without the user information.
  if (stored && has_userinfo(stored->base_url)) {
    if (use == ProfileUse::Connect) VM_CHECK(check_stored_site_address(*selected, stored->base_url));
    stored->base_url = without_userinfo(stored->base_url);
  }
  VM_TRY(env, read_env_overrides());
  choice.env = std::move(env);
  return choice;
}

}  // namespace

Result<std::optional<ProfileSite>> resolve_profile_site(const AppConfig& config,
                                                        const std::optional<std::string>& profile_name) {
  VM_TRY(choice, choose_profile(config, profile_name, ProfileUse::Show));
  if (!choice.stored && !choice.env.any()) return std::optional<ProfileSite>();
  // No credential is loaded: only the site and edition are kept.
  const ResolvedProfile merged =
      merge_profile_overrides(choice.env, choice.stored, choice.selected.value_or("env"));
  return std::optional<ProfileSite>(ProfileSite{merged.name, merged.base_url, merged.provider});
}

Result<ResolvedProfile> resolve_profile(const AppConfig& config,
                                        const std::optional<std::string>& profile_name, ProfileUse use) {
  VM_TRY(choice, choose_profile(config, profile_name, use));
  const std::optional<std::string>& selected = choice.selected;
  std::optional<ProfileConfig>& stored = choice.stored;
  const EnvOverrides& env = choice.env;
  const bool overrides = env.any();

  ResolvedProfile out;
  if (!stored && !overrides) {
    return Error::cli(CliErrorKind::Auth, "no active profile configured",
                      "run `velmora auth login` or set VELMORA_* environment variables");
  }
  if (!stored) {
    out = merge_profile_overrides(env, std::nullopt, selected.value_or("env"));
    out.credential_store = "environment";
  } else if (!overrides) {
    std::string store = effective_credential_store(*stored);
    VM_TRY(loaded, load_stored_credential(*selected, std::move(*stored)));
    out.name = *selected;
    out.provider = loaded.provider;
    out.base_url = loaded.base_url;
    out.api_path = loaded.api_path;
    out.auth = loaded.auth;
    out.credential_store = store;
    out.cloud_id = loaded.cloud_id;
    out.token_kind = loaded.token_kind.value_or("classic");
    out.expires_at = loaded.expires_at;
    out.read_only = loaded.read_only;
  } else {
    std::string store = "environment";
    if (!env.secret) {
      store = effective_credential_store(*stored);
      VM_TRY(loaded, load_stored_credential(*selected, std::move(*stored)));
      stored = std::move(loaded);
    }
    out = merge_profile_overrides(env, stored, *selected);
    out.credential_store = store;
  }

  if (out.token_kind != "classic" && out.token_kind != "scoped") {
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("unsupported token kind `{}`; expected classic or scoped",
                                  out.token_kind));
  }
  if (out.token_kind == "scoped" && (!out.cloud_id || out.cloud_id->empty())) {
    return Error::cli(CliErrorKind::Auth, "scoped Cloud token requires a Cloud ID",
                      "run `velmora auth login`");
  }
  if (out.provider == ProviderKind::Cloud && out.token_kind == "scoped") {
    auto gateway = api_gateway_override();
    if (!gateway.ok()) return std::move(gateway).error();
  }
  if (out.expires_at) {
    std::chrono::sys_days day;
    if (!parse_expiry_date(*out.expires_at, day)) {
      return Error("input is not a valid calendar date")
          .context(fmt::format("invalid expires_at `{}`; expected YYYY-MM-DD", *out.expires_at));
    }
  }
  return out;
}

}  // namespace velmora
