/*
 * Runs the interactive setup that takes one profile from the choice of a target to a saved entry
 * in config.json. run_setup_wizard fills a SetupSession in a fixed order, target, site address,
 * edition and stored secret, because each step reads what the earlier ones settled. One of the
 * credential functions then turns the session into a SetupCredential, which is tried against the
 * site before store_setup_profile writes the keychain and the config. A prompt that fails ends the
 * run with its error, before either of them is written.
 */
#include "setup/wizard.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "config/config_store.h"
#include "config/keychain.h"
#include "config/profile_resolution.h"
#include "config/token_expiry.h"
#include "provider/provider.h"
#include "records/error_kinds.h"
#include "setup/configure_profile.h"
#include "setup/prompts.h"

namespace velmora {

namespace {

// Adds no newline and flushes at once, so that progress such as "Verifying credentials..." shows
// while the request behind it runs. The mark printed afterwards completes the same line.
void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
void line(const std::string& text = "") { say(text + "\n"); }
void indented_dim(const std::string& text) { line("  " + dim_text(text)); }

const char* edition_name(ProviderKind kind) {
  return kind == ProviderKind::Cloud ? "Confluence Cloud" : "Confluence Data Center";
}

// setup_instructions.cpp spells out the same address under cloudTokenUrl, so a change of page has
// to be made in both places.
constexpr const char* kApiTokenPage = "https://id.atlassian.com/manage-profile/security/api-tokens";

// Null when there is no profile or it does not use basic authentication, so a bearer profile
// offers no default for the email question.
const std::string* stored_basic_username(const std::optional<ProfileConfig>& profile) {
  if (!profile || !profile->auth.is_basic()) return nullptr;
  return profile->auth.username();
}

// Stage 1: which profile, and what to do with it.
Status choose_target(SetupSession& s, const std::optional<std::string>& profile) {
  // A profile named by the caller skips the menu: a known name is refreshed and an unknown one is
  // added. Reconfigure can therefore be reached only through the menu.
  if (profile) {
    s.profile_name = *profile;
    if (auto it = s.config.profiles.find(*profile); it != s.config.profiles.end()) {
      s.existing = it->second;
      s.mode = SetupMode::Refresh;
    } else {
      s.mode = SetupMode::Add;
    }
    return ok_status();
  }
  if (s.config.profiles.empty()) {
    s.profile_name = "default";
    s.mode = SetupMode::Add;
    return ok_status();
  }
  indented_dim("Config: " + s.config_path.string());
  line();
  line("  Profiles:");
  std::vector<std::string> names;
  for (const auto& [name, stored] : s.config.profiles) {
    // Filled in the order of the printed list, so the index prompt_choice returns further down
    // picks the matching profile.
    names.push_back(name);
    const bool active = s.config.active_profile && *s.config.active_profile == name;
    line("    " + dim_text((active ? "* " : "  ") + name + " \u2014 " + without_userinfo(stored.base_url)));
  }
  line();
  indented_dim("Refresh replaces only the credential; reconfigure changes connection settings.");
  VM_TRY(action, prompt_choice("What would you like to do?", {"refresh", "reconfigure", "add"}, 0));
  line();
  // existing stays unset along with the name, so the later steps have no stored values to offer
  // and no secret to keep.
  if (action == 2) {
    s.mode = SetupMode::Add;
    return ok_status();
  }
  // With a single profile the question is skipped and index 0 stands.
  std::size_t pick = 0;
  if (names.size() > 1) {
    VM_TRY(chosen, prompt_choice("Profile to update", names, 0));
    pick = chosen;
  }
  s.profile_name = names[pick];
  s.existing = s.config.profiles.at(names[pick]);
  s.mode = action == 0 ? SetupMode::Refresh : SetupMode::Reconfigure;
  return ok_status();
}

// Needs s.existing, which choose_target sets whenever it picks Refresh. Only the secret is asked
// for; the authentication type, user name, Cloud ID and token kind are carried over from the
// stored profile.
Result<SetupCredential> refresh_credential(const SetupSession& s) {
  const ProfileConfig& stored = *s.existing;
  const char* question = stored.provider == ProviderKind::Cloud ? "New API token"
                         : stored.auth.is_basic()                ? "New password"
                                                                 : "New personal access token";
  const char* hint = s.existing_secret ? "Enter to keep the current token" : "required; no stored token was found";
  VM_TRY(answer, prompt_secret(question, hint));
  SetupCredential c;
  if (!answer.empty()) {
    c.secret = std::move(answer);
  } else if (s.existing_secret) {
    c.secret = *s.existing_secret;
    // The stored date belongs to the kept secret. A newly typed secret leaves expires_at unset,
    // since its date is not known here.
    c.expires_at = stored.expires_at;
  } else {
    return cli_error(CliErrorKind::Auth, "token is required because no stored credential was found");
  }
  c.auth_type = std::string(stored.auth.type_name());
  if (const std::string* user = stored.auth.username()) c.username = *user;
  c.cloud_id = stored.cloud_id;
  c.token_kind = token_kind_or_classic(stored.token_kind);
  return c;
}

// Needs s.site_url to be settled first, because a scoped token requires the Cloud ID of that site.
Result<SetupCredential> cloud_credential(const SetupSession& s) {
  SetupCredential c;
  c.auth_type = "basic";
  const std::string* stored_user = stored_basic_username(s.existing);
  VM_TRY(email, prompt_required_with_default("Atlassian account email", stored_user ? *stored_user : ""));
  c.username = std::move(email);
  indented_dim("Choose the token type shown on Atlassian's token page.");
  indented_dim("Scoped is recommended; classic supports older API tokens.");
  // A stored profile without a token kind does not count as classic here, so the menu then starts
  // on scoped, although token_kind_matches below reads the same missing kind as classic.
  const bool stored_classic = s.existing && s.existing->token_kind && *s.existing->token_kind == "classic";
  VM_TRY(kind_index, prompt_choice("API token type", {"scoped", "classic"}, stored_classic ? 1 : 0));
  c.token_kind = kind_index == 0 ? "scoped" : "classic";
  // A stored token can be kept only if it is of the kind just chosen. Switching a classic profile
  // to scoped makes a new token compulsory, and so does moving a Data Center profile to Cloud.
  const bool keep = s.existing_secret.has_value() && token_kind_matches(s.existing, c.token_kind);
  if (c.token_kind == "scoped") {
    say("  Discovering Cloud ID...");
    // Looked up for the address just given instead of copied from the stored profile, which may
    // belong to another site. A failed lookup ends the setup.
    VM_TRY(cloud_id, discover_cloud_id(s.site_url));
    line(" " + success_mark());
    c.cloud_id = std::move(cloud_id);
  }
  indented_dim(keep ? "Manage or replace your API token:" : "Create an API token, then paste it below:");
  indented_dim(std::string("\u2192 ") + kApiTokenPage);
  if (c.token_kind == "scoped") indented_dim("Grant only the Confluence scopes this profile needs.");
  if (keep) {
    VM_TRY(token, prompt_secret("API token", "Enter to keep the current token"));
    if (token.empty()) {
      c.secret = *s.existing_secret;
      c.expires_at = s.existing->expires_at;
    } else {
      c.secret = std::move(token);
    }
  } else {
    VM_TRY(token, prompt_required_secret("API token", "required"));
    c.secret = std::move(token);
  }
  return c;
}

// Produces a bearer credential in one of two ways: the user pastes a token, or the site is asked
// to create one after a single login. A failed creation falls through to the paste prompt, so it
// does not end the setup.
Result<SetupCredential> dc_pat_setup(const SetupSession& s, const std::string& pat_page_url) {
  SetupCredential c;
  c.auth_type = "bearer";
  indented_dim("Paste an existing PAT, or create a dedicated PAT through Confluence.");
  VM_TRY(how, prompt_choice("PAT setup", {"paste", "create"}, 0));
  if (how == 1) {
    VM_TRY(via, prompt_choice("Authenticate once using", {"password", "existing PAT"}, 0));
    PatLogin login;
    if (via == 0) {
      VM_TRY(user, prompt_required("Username", ""));
      VM_TRY(password, prompt_secret("Password", "used once and never stored"));
      login.username = std::move(user);
      login.secret = std::move(password);
    } else {
      VM_TRY(pat, prompt_secret("Existing PAT", "used once and never stored"));
      login.secret = std::move(pat);
    }
    VM_TRY(lifetime, prompt_pat_lifetime(90));
    say("  Creating dedicated PAT...");
    // Profile "work" gives "velmora-cli / work". The name is still unset when "add" was picked
    // from the menu, and the token is then called "velmora-cli / velmora-cli".
    const std::string token_name = fmt::format("velmora-cli / {}", s.profile_name.value_or("velmora-cli"));
    // The result is held instead of being passed up on error, so the login secret is overwritten
    // after success and failure alike, and a failure can still lead to the paste prompt.
    auto created = create_dedicated_pat(s.site_url, login, lifetime, token_name);
    // The one-time login is done with; drop it now.
    login.secret.assign(login.secret.size(), '\0');
    login.secret.clear();
    if (created.ok()) {
      line(" " + success_mark());
      c.secret = std::move(created).value();
      // The date can be worked out here because the lifetime was chosen above. A pasted token
      // leaves it unset.
      c.expires_at = token_expiry_date(lifetime);
      return c;
    }
    line(" " + failure_mark() + " " + created.error().display());
    line("  Could not create a PAT automatically. Paste one instead.");
  }
  print_pat_page_hint(pat_page_url);
  VM_TRY(pasted, prompt_required_secret("Personal access token", ""));
  c.secret = std::move(pasted);
  return c;
}

// Relies on dc_credential having checked that both s.existing and s.existing_secret are set; both
// are dereferenced without another test.
Result<SetupCredential> dc_authentication(const SetupSession& s) {
  const ProfileConfig& stored = *s.existing;
  const bool was_basic = stored.auth.is_basic();
  indented_dim("PAT is recommended; password uses basic authentication.");
  VM_TRY(choice, prompt_choice("Authentication", {"PAT", "password"}, was_basic ? 1 : 0));
  SetupCredential c;
  std::string answer;
  bool may_keep = false;
  if (choice == 1) {
    const std::string* user = stored.auth.username();
    VM_TRY(name, prompt_required_with_default("Username", user ? *user : ""));
    c.auth_type = "basic";
    c.username = std::move(name);
    // The stored secret fits only the method it was saved for. Going from PAT to password, or
    // back, therefore uses the prompt that insists on an answer.
    may_keep = was_basic;
    if (may_keep) {
      VM_TRY(secret, prompt_secret("Password", "Enter to keep the current credential"));
      answer = std::move(secret);
    } else {
      VM_TRY(secret, prompt_required_secret("Password", "required after changing authentication"));
      answer = std::move(secret);
    }
  } else {
    c.auth_type = "bearer";
    may_keep = !was_basic;
    if (may_keep) {
      VM_TRY(secret, prompt_secret("Personal access token", "Enter to keep the current credential"));
      answer = std::move(secret);
    } else {
      VM_TRY(secret, prompt_required_secret("Personal access token", "required after changing authentication"));
      answer = std::move(secret);
    }
  }
  // An empty answer means "keep", which only the two prompts under may_keep offer. The old expiry
  // date goes with the old secret.
  if (answer.empty()) {
    c.secret = *s.existing_secret;
    c.expires_at = stored.expires_at;
  } else {
    c.secret = std::move(answer);
  }
  return c;
}

// The choice between PAT and password is offered only when a Data Center profile with a usable
// secret exists. Otherwise the result is a bearer credential, even if the stored profile used
// basic authentication.
Result<SetupCredential> dc_credential(const SetupSession& s) {
  const std::string pat_page_url = dc_pat_page_url(s.site_url);
  if (s.existing_secret && s.existing && s.existing->provider == ProviderKind::DataCenter) {
    return dc_authentication(s);
  }
  return dc_pat_setup(s, pat_page_url);
}

// A refresh replaces only the credential; otherwise the stored API path
// stays while the site and edition do.
std::string settled_api_path(const SetupSession& s) {
  // Called for the verification and again when storing, so the API path that was tested is the one
  // that gets saved. Both calls must see the same mode, provider and site_url.
  const bool keep = s.existing && (s.mode == SetupMode::Refresh ||
                                   (s.existing->provider == s.provider && s.existing->base_url == s.site_url));
  return keep ? s.existing->api_path : default_api_path(s.provider);
}

// Tries "new", then "new-2", "new-3" and so on until a name is free. With "new" and "new-2" taken
// it returns "new-3".
std::string suggested_profile_name(const AppConfig& config) {
  if (!config.profiles.contains("new")) return "new";
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("new-{}", n);
    if (!config.profiles.contains(candidate)) return candidate;
  }
}

}  // namespace

std::optional<std::string> existing_profile_token(const std::optional<ProfileConfig>& profile) {
  if (!profile) return std::nullopt;
  return profile->auth.token();
}

// Treats an empty string as absent. Profiles kept in the keychain are saved with an empty token,
// which must not pass for a secret that can be kept.
std::optional<std::string> non_empty_text(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string token_kind_or_classic(const std::optional<std::string>& value) { return value.value_or("classic"); }

// A missing kind counts as classic, so a Cloud profile without one matches "classic" but not
// "scoped". A Data Center profile matches neither.
bool token_kind_matches(const std::optional<ProfileConfig>& profile, const std::string& kind) {
  return profile && profile->provider == ProviderKind::Cloud && token_kind_or_classic(profile->token_kind) == kind;
}

Result<bool> verify_setup_credentials(const ResolvedProfile& profile) {
  std::unique_ptr<Provider> provider = new_provider(profile);
  // Set in both failing branches, while success returns early, so it can be dereferenced after the
  // if chain. Spaces are listed only once the connection check has passed.
  std::optional<Error> failure;
  if (Status connected = provider->check_connection(); !connected.ok()) {
    line(" " + failure_mark() + " " + connected.error().display());
    failure = std::move(connected).error();
  } else if (auto spaces = provider->list_spaces(1); !spaces.ok()) {
    line(" " + failure_mark() + " Authentication failed: " + spaces.error().display());
    failure = std::move(spaces).error();
  } else {
    line(" " + success_mark() + " Connected");
    return true;
  }
  // The wizard sets a new Data Center profile up with a token only; a site
  // that refuses it may take a password, which the options can set up.
  if (profile.provider == ProviderKind::DataCenter && !profile.auth.is_basic() &&
      classify_error_chain(*failure).kind == CliErrorKind::Auth) {
    indented_dim(fmt::format("If this site takes basic authentication, `velmora auth login --domain {} "
                             "--auth-type basic --username NAME` sets it up.",
                             profile.base_url));
  }
  line();
  // The default is no, so pressing Enter after a failed check does not save the profile.
  return prompt_confirm("Save profile anyway?", false);
}

// Everything that can be refused or cancelled comes first: building the credential, the name and
// the choice of storage. The keychain is written next and config.json last, so that a failed save
// can be undone in the keychain.
Status store_setup_profile(SetupSession& s, const SetupCredential& c, bool read_only) {
  ProfileConfig profile;
  profile.provider = s.provider;
  // A refresh keeps the address exactly as stored, whereas site_url has been normalized.
  profile.base_url = s.mode == SetupMode::Refresh ? s.existing->base_url : s.site_url;
  profile.api_path = settled_api_path(s);
  VM_TRY(auth, build_auth_config(c.auth_type, c.username, c.secret));
  profile.cloud_id = c.cloud_id;
  profile.token_kind = c.token_kind;
  profile.expires_at = c.expires_at;
  profile.read_only = read_only;

  if (!s.profile_name) {
    line();
    const std::string suggestion = suggested_profile_name(s.config);
    // Repeats until the name is unused, because saving under a taken name would replace that
    // profile.
    for (;;) {
      VM_TRY(name, prompt_required_with_default("Profile name", suggestion));
      if (!s.config.profiles.contains(name)) {
        s.profile_name = std::move(name);
        break;
      }
      line(failure_mark() + fmt::format(" Profile `{}` already exists", name));
    }
  }
  const std::string name = *s.profile_name;

  bool use_file = false;
  // A profile already kept in the file stays there without a question; any other goes through the
  // fallback confirmation.
  if (s.existing && s.existing->credential_store && *s.existing->credential_store == "file") {
    use_file = true;
  } else {
    VM_TRY(fallback, confirm_config_file_fallback());
    use_file = fallback;
  }
  profile.credential_store = use_file ? "file" : "keyring";
  // The secret goes to the keychain through c.secret, so it is blanked here to keep it out of
  // config.json.
  if (!use_file) set_auth_token(auth, "");
  profile.auth = std::move(auth);

  std::optional<std::string> previous;
  if (!use_file) {
    // Read before the entry is overwritten, because it is the only copy from which a failed save
    // can restore the old secret.
    VM_TRY(prior, read_keychain_credential(name));
    previous = std::move(prior);
    VM_CHECK(store_keychain_credential(name, c.secret));
  }
  upsert_active_profile(s.config, name, std::move(profile));
  if (Status saved = save_config(s.config); !saved.ok()) {
    if (!use_file) {
      // Put the keychain back the way it was; the save error is what matters.
      if (previous) {
        (void)store_keychain_credential(name, *previous);
      } else {
        (void)delete_keychain_credential(name);
      }
    }
    return saved;
  }
  // Done only after the save succeeded; until then the config on disk may still refer to this
  // entry. The result is ignored because the saved profile does not use the keychain.
  if (use_file) (void)delete_keychain_credential(name);

  line();
  line("  " + success_mark() + fmt::format(" Saved profile `{}`", name));
  indented_dim("Config: " + s.config_path.string());
  indented_dim(use_file ? "Credential storage: protected config file; treat it as a secret"
                        : "Credential storage: operating-system keychain");
  indented_dim(read_only ? "Access: read-only; commands that change Confluence are blocked"
                         : "Access: write commands enabled");
  line();
  line(s.rule);
  line("  What's next:");
  line("    " + dim_text("velmora space list            # browse spaces"));
  line("    " + dim_text("velmora page list KEY         # list pages"));
  line("    " + dim_text("velmora doctor                # verify setup"));
  line(s.rule);
  return ok_status();
}

// The order of the stages matters: the edition depends on the normalized address, and the
// credential prompts depend on both the edition and the stored secret.
Status run_setup_wizard(const std::optional<std::string>& profile) {
  SetupSession s;
  s.rule = dim_text("\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
  line("Velmora CLI");
  line(s.rule);
  line();

  VM_TRY(dir, config_dir());
  s.config_path = dir / "config.json";
  VM_TRY(config, load_config());
  s.config = std::move(config);
  VM_CHECK(choose_target(s, profile));

  std::string answer;
  if (s.mode == SetupMode::Refresh) {
    // Only the credential changes on a refresh: an address holding user
    // information must be given again, without it.
    VM_CHECK(check_stored_site_address(*s.profile_name, s.existing->base_url));
    line(fmt::format("  Refreshing profile `{}`", *s.profile_name));
    indented_dim(s.existing->base_url);
    line();
    answer = s.existing->base_url;
  } else {
    std::optional<std::string> stored_url;
    if (s.existing && !s.existing->base_url.empty()) stored_url = without_userinfo(s.existing->base_url);
    VM_TRY(url, prompt_text("Confluence URL", std::string("e.g. ") + kExampleCloudSite, stored_url));
    answer = std::move(url);
  }
  if (answer.empty()) return cli_error(CliErrorKind::InvalidInput, "Confluence URL is required");
  // Normalized before the check and the comparison below, so differences in spelling that
  // normalizing removes do not make a known site look new.
  s.site_url = normalize_base_url(answer);
  VM_CHECK(check_site_address(s.site_url, "the Confluence URL answer"));

  // The stored edition is trusted only while the address is unchanged. A new address on a
  // reconfigured profile is detected afresh.
  const bool keeps_edition = s.existing && (s.mode == SetupMode::Refresh || s.existing->base_url == s.site_url);
  s.provider = keeps_edition ? s.existing->provider : detect_provider(s.site_url);
  if (s.mode != SetupMode::Refresh) {
    line("  " + success_mark() + " Detected: " + edition_name(s.provider));
    line();
  }

  // existing is set only together with profile_name, so the name can be dereferenced. Without a
  // "keyring" entry the token comes from the config itself.
  if (s.existing && s.existing->credential_store && *s.existing->credential_store == "keyring") {
    VM_TRY(secret, read_keychain_credential(*s.profile_name));
    s.existing_secret = std::move(secret);
  } else {
    s.existing_secret = non_empty_text(existing_profile_token(s.existing));
  }

  SetupCredential credential;
  if (s.mode == SetupMode::Refresh) {
    VM_TRY(c, refresh_credential(s));
    credential = std::move(c);
  } else if (s.provider == ProviderKind::Cloud) {
    VM_TRY(c, cloud_credential(s));
    credential = std::move(c);
  } else {
    VM_TRY(c, dc_credential(s));
    credential = std::move(c);
  }

  bool read_only = false;
  if (s.mode == SetupMode::Refresh) {
    read_only = s.existing->read_only;
  } else {
    if (!s.existing) indented_dim("Start read-only unless this profile needs to create or change content.");
    // The question is the reverse of the stored flag. A profile with read_only false gets the
    // default yes, and Enter then gives allow true and read_only false again. A new profile
    // defaults to no.
    const bool default_allow = s.existing ? !s.existing->read_only : false;
    VM_TRY(allow, prompt_confirm("Allow commands to change Confluence?", default_allow));
    read_only = !allow;
  }

  line();
  say("  Verifying credentials...");
  ResolvedProfile check;
  // A fixed name, since the real one may not have been asked for yet. The secret travels inside
  // auth because it has not been stored anywhere at this point.
  check.name = "init-check";
  check.provider = s.provider;
  check.base_url = s.site_url;
  check.api_path = settled_api_path(s);
  VM_TRY(auth, build_auth_config(credential.auth_type, credential.username, credential.secret));
  check.auth = std::move(auth);
  check.credential_store = "session";
  check.cloud_id = credential.cloud_id;
  check.token_kind = credential.token_kind;
  check.expires_at = credential.expires_at;
  // The check runs with this flag off whatever was answered above; the answer itself goes to
  // store_setup_profile.
  check.read_only = false;
  VM_TRY(go_on, verify_setup_credentials(check));
  // Declining is a normal end, not an error: store_setup_profile is not called, so the keychain
  // and config.json stay as they were.
  if (!go_on) {
    line();
    line(s.rule);
    return ok_status();
  }
  return store_setup_profile(s, credential, read_only);
}

}  // namespace velmora
