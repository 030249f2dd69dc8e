#include "config/config_store.h"

// The rows of the precedence table leave their trailing expectations out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "config/credential_moves.h"
#include "config/keychain.h"
#include "config/profile_resolution.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace velmora {
namespace {

namespace fs = std::filesystem;

const char* kVars[] = {"VELMORA_PROFILE",  "VELMORA_DOMAIN",   "VELMORA_API_PATH",
                       "VELMORA_AUTH_TYPE", "VELMORA_EMAIL",   "VELMORA_USERNAME",
                       "VELMORA_API_TOKEN", "VELMORA_PASSWORD", "VELMORA_TOKEN",
                       "VELMORA_BEARER_TOKEN", "VELMORA_CLOUD_ID", "VELMORA_TOKEN_KIND",
                       "VELMORA_PROVIDER", "VELMORA_READ_ONLY"};

class ResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    set_keychain_backend(make_memory_keychain_backend());
    root_ = fs::temp_directory_path() / ("velmora-resolve-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    set_keychain_backend(nullptr);
    fs::remove_all(root_);
  }
  std::string config_text() const {
    std::ifstream in(root_ / "velmora-cli" / "config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_;
};

ProfileConfig stored(ProviderKind provider, std::string url, AuthConfig auth,
                     std::optional<std::string> store) {
  ProfileConfig p;
  p.provider = provider;
  p.base_url = std::move(url);
  p.api_path = provider == ProviderKind::Cloud ? "/wiki/rest/api" : "/rest/api";
  p.auth = std::move(auth);
  p.credential_store = std::move(store);
  return p;
}

// One row: stored profiles, the given name, the variables, and what comes out.
struct Row {
  std::string title;
  std::map<std::string, ProfileConfig> profiles;
  std::optional<std::string> active;
  std::optional<std::string> given;
  std::map<std::string, std::string> env;
  // Expected on success.
  std::string name, base_url, api_path, store, auth_type, username, secret;
  ProviderKind provider = ProviderKind::DataCenter;
  bool read_only = false;
  // Expected on failure (empty: success).
  std::string error;
  CliErrorKind kind = CliErrorKind::Unexpected;
};

TEST_F(ResolutionTest, PrecedenceTable) {
  auto dc = stored(ProviderKind::DataCenter, "https://dc.example.com", AuthConfig::bearer("stored-pat"), "file");
  auto cloud = stored(ProviderKind::Cloud, "https://t.atlassian.net",
                      AuthConfig::basic("me@example.com", ""), "keyring");
  ASSERT_TRUE(store_keychain_credential("cloud", "kc-secret").ok());
  std::vector<Row> rows = {
      {"nothing at all", {}, {}, {}, {}, "", "", "", "", "", "", "", ProviderKind::DataCenter, false,
       "no active profile configured", CliErrorKind::Auth},
      {"env domain only", {}, {}, {}, {{"VELMORA_DOMAIN", "  wiki.corp.example/ "}}, "env",
       "https://wiki.corp.example", "/rest/api", "environment", "bearer", "", "",
       ProviderKind::DataCenter},
      {"env user and token, no domain", {}, {}, {},
       {{"VELMORA_EMAIL", "a@b.c"}, {"VELMORA_API_TOKEN", "t1"}}, "env", kPlaceholderBaseUrl,
       "/rest/api", "environment", "basic", "a@b.c", "t1", ProviderKind::DataCenter},
      {"cloud detected from host", {}, {}, {}, {{"VELMORA_DOMAIN", "t.atlassian.net"}}, "env",
       "https://t.atlassian.net", "/wiki/rest/api", "environment", "bearer", "", "",
       ProviderKind::Cloud},
      {"stored file profile", {{"dc", dc}}, {}, {}, {}, "dc", "https://dc.example.com", "/rest/api",
       "config-file", "bearer", "", "stored-pat"},
      {"stored keyring profile reads the keychain", {{"cloud", cloud}}, {}, {}, {}, "cloud",
       "https://t.atlassian.net", "/wiki/rest/api", "os-keychain", "basic", "me@example.com",
       "kc-secret", ProviderKind::Cloud},
      {"env secret wins, keychain untouched", {{"cloud", cloud}}, {}, {},
       {{"VELMORA_API_TOKEN", "env-secret"}}, "cloud", "https://t.atlassian.net", "/wiki/rest/api",
       "environment", "basic", "me@example.com", "env-secret", ProviderKind::Cloud},
      {"empty API token wins over password", {{"dc", dc}}, {}, {},
       {{"VELMORA_API_TOKEN", ""}, {"VELMORA_PASSWORD", "pw"}}, "dc", "https://dc.example.com",
       "/rest/api", "environment", "bearer", "", ""},
      {"read-only override keeps the stored secret", {{"cloud", cloud}}, {}, {},
       {{"VELMORA_READ_ONLY", "1"}}, "cloud", "https://t.atlassian.net", "/wiki/rest/api",
       "os-keychain", "basic", "me@example.com", "kc-secret", ProviderKind::Cloud, true},
      {"read-only compared case-sensitively", {{"dc", dc}}, {}, {}, {{"VELMORA_READ_ONLY", "True"}},
       "dc", "https://dc.example.com", "/rest/api", "config-file", "bearer", "", "stored-pat"},
      {"given name over VELMORA_PROFILE over active", {{"dc", dc}, {"cloud", cloud}}, "cloud", "dc",
       {{"VELMORA_PROFILE", "cloud"}}, "dc", "https://dc.example.com", "/rest/api", "config-file",
       "bearer", "", "stored-pat"},
      {"VELMORA_PROFILE over active", {{"dc", dc}, {"cloud", cloud}}, "cloud", {},
       {{"VELMORA_PROFILE", "dc"}}, "dc", "https://dc.example.com", "/rest/api", "config-file",
       "bearer", "", "stored-pat"},
      {"first profile when nothing is active", {{"dc", dc}, {"cloud", cloud}}, {}, {}, {}, "cloud",
       "https://t.atlassian.net", "/wiki/rest/api", "os-keychain", "basic", "me@example.com",
       "kc-secret", ProviderKind::Cloud},
      {"unknown given name", {{"dc", dc}}, {}, "nope", {{"VELMORA_API_TOKEN", "x"}}, "", "", "", "",
       "", "", "", ProviderKind::DataCenter, false, "profile `nope` not found",
       CliErrorKind::NotFound},
      {"dangling active, no overrides", {{"dc", dc}}, "gone", {}, {}, "", "", "", "", "", "", "",
       ProviderKind::DataCenter, false, "no active profile configured", CliErrorKind::Auth},
      {"dangling active with an override", {{"dc", dc}}, "gone", {}, {{"VELMORA_READ_ONLY", "yes"}},
       "gone", kPlaceholderBaseUrl, "/rest/api", "environment", "bearer", "", "",
       ProviderKind::DataCenter, true},
      {"provider in any case", {}, {}, {}, {{"VELMORA_PROVIDER", "DataCenter"},
       {"VELMORA_DOMAIN", "t.atlassian.net"}}, "env", "https://t.atlassian.net", "/rest/api",
       "environment", "bearer", "", "", ProviderKind::DataCenter},
      {"two-word provider refused in lower case", {}, {}, {}, {{"VELMORA_PROVIDER", "Data Center"}},
       "", "", "", "", "", "", "", ProviderKind::DataCenter, false,
       "unsupported VELMORA_PROVIDER `data center`", CliErrorKind::InvalidInput},
      {"auth type compared exactly", {}, {}, {},
       {{"VELMORA_AUTH_TYPE", "Basic"}, {"VELMORA_EMAIL", "u"}, {"VELMORA_API_TOKEN", "t"}}, "env",
       kPlaceholderBaseUrl, "/rest/api", "environment", "bearer", "", "", ProviderKind::DataCenter},
      {"basic without a secret is empty", {}, {}, {},
       {{"VELMORA_AUTH_TYPE", "basic"}, {"VELMORA_USERNAME", "u"}}, "env", kPlaceholderBaseUrl,
       "/rest/api", "environment", "basic", "", "", ProviderKind::DataCenter},
      {"bad token kind", {}, {}, {}, {{"VELMORA_TOKEN_KIND", "Scoped"}}, "", "", "", "", "", "", "",
       ProviderKind::DataCenter, false, "unsupported token kind `Scoped`; expected classic or scoped",
       CliErrorKind::InvalidInput},
      {"scoped needs a Cloud ID", {}, {}, {},
       {{"VELMORA_TOKEN_KIND", "scoped"}, {"VELMORA_CLOUD_ID", ""}}, "", "", "", "", "", "", "",
       ProviderKind::DataCenter, false, "scoped Cloud token requires a Cloud ID", CliErrorKind::Auth},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    for (const char* v : kVars) unsetenv(v);
    for (const auto& [k, v] : row.env) setenv(k.c_str(), v.c_str(), 1);
    AppConfig config;
    config.profiles = row.profiles;
    config.active_profile = row.active;
    auto got = resolve_profile(config, row.given);
    // Plan's look-up picks the same profile, site and edition without its
    // secret: no profile at all is none, and only the credential's own
    // faults are not its business.
    auto site = resolve_profile_site(config, row.given);
    if (!row.error.empty()) {
      ASSERT_FALSE(got.ok());
      ASSERT_NE(got.error().find_cli_error(), nullptr) << got.error().display();
      EXPECT_EQ(got.error().find_cli_error()->message, row.error);
      EXPECT_EQ(got.error().find_cli_error()->kind, row.kind);
      if (row.error == "no active profile configured") {
        ASSERT_TRUE(site.ok()) << site.error().display();
        EXPECT_EQ(*site, std::nullopt);
      } else if (row.kind == CliErrorKind::NotFound || row.kind == CliErrorKind::InvalidInput) {
        if (row.error.starts_with("unsupported token kind")) continue;
        ASSERT_FALSE(site.ok());
        EXPECT_EQ(site.error().find_cli_error()->message, row.error);
      }
      continue;
    }
    ASSERT_TRUE(site.ok()) << site.error().display();
    ASSERT_TRUE(site->has_value());
    EXPECT_EQ((*site)->name, row.name);
    EXPECT_EQ((*site)->base_url, row.base_url);
    EXPECT_EQ((*site)->provider, row.provider);
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_EQ(got->name, row.name);
    EXPECT_EQ(got->base_url, row.base_url);
    EXPECT_EQ(got->api_path, row.api_path);
    EXPECT_EQ(got->provider, row.provider);
    EXPECT_EQ(got->credential_store, row.store);
    EXPECT_EQ(got->auth.type_name(), row.auth_type);
    EXPECT_EQ(got->auth.username() ? *got->auth.username() : "", row.username);
    EXPECT_EQ(got->auth.token(), row.secret);
    EXPECT_EQ(got->read_only, row.read_only);
    EXPECT_EQ(got->token_kind, "classic");
  }
}

// A keychain that fails the test on any use.
class UntouchableKeychain : public KeychainBackend {
 public:
  std::optional<KeychainFailure> open(const std::string&, const std::string&) override { return touched(); }
  std::optional<KeychainFailure> read(const std::string&, const std::string&, std::string&) override {
    return touched();
  }
  std::optional<KeychainFailure> store(const std::string&, const std::string&, const std::string&) override {
    return touched();
  }
  std::optional<KeychainFailure> remove(const std::string&, const std::string&) override { return touched(); }
  std::optional<KeychainFailure> status() override { return touched(); }

 private:
  static std::optional<KeychainFailure> touched() {
    ADD_FAILURE() << "the keychain was used";
    return std::nullopt;
  }
};

// The site and edition of a profile whose secret the keychain keeps, or
// whose stored secret is missing, without a look at the keychain.
TEST_F(ResolutionTest, ProfileSiteNeverReadsTheKeychain) {
  set_keychain_backend(std::make_unique<UntouchableKeychain>());
  AppConfig config;
  config.profiles["cloud"] = stored(ProviderKind::Cloud, "https://t.atlassian.net/",
                                    AuthConfig::basic("me@example.com", ""), "keyring");
  config.profiles["empty"] = stored(ProviderKind::DataCenter, "https://dc.example.com", AuthConfig::bearer(""), "file");
  config.active_profile = "cloud";
  for (const auto& [given, name, url, provider] :
       std::vector<std::tuple<std::optional<std::string>, std::string, std::string, ProviderKind>>{
           {std::nullopt, "cloud", "https://t.atlassian.net/", ProviderKind::Cloud},
           {std::string("empty"), "empty", "https://dc.example.com", ProviderKind::DataCenter}}) {
    auto site = resolve_profile_site(config, given);
    ASSERT_TRUE(site.ok()) << site.error().display();
    ASSERT_TRUE(site->has_value());
    EXPECT_EQ((*site)->name, name);
    EXPECT_EQ((*site)->base_url, url);
    EXPECT_EQ((*site)->provider, provider);
  }
}

TEST_F(ResolutionTest, StoredSecretAndDateFailures) {
  AppConfig config;
  config.profiles["empty"] = stored(ProviderKind::DataCenter, "https://x", AuthConfig::bearer(""), "file");
  config.profiles["odd"] = stored(ProviderKind::DataCenter, "https://x", AuthConfig::bearer("t"), "vault");
  config.profiles["missing"] = stored(ProviderKind::DataCenter, "https://x", AuthConfig::bearer(""), "keyring");
  auto feb = stored(ProviderKind::DataCenter, "https://x", AuthConfig::bearer("t"), "file");
  feb.expires_at = "2026-02-30";
  config.profiles["feb"] = feb;
  auto scoped = stored(ProviderKind::DataCenter, "https://x", AuthConfig::bearer("t"), "file");
  scoped.token_kind = "scoped";
  scoped.cloud_id = "";
  config.profiles["scoped"] = scoped;

  auto empty = resolve_profile(config, std::string("empty"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().find_cli_error()->message, "credential not found for profile `empty`");
  EXPECT_EQ(*empty.error().find_cli_error()->hint, "run `velmora auth login`");
  auto odd = resolve_profile(config, std::string("odd"));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().find_cli_error()->message,
            "unsupported credential_store `vault` for profile `odd`");
  auto missing = resolve_profile(config, std::string("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().outer_message(),
            "credential not found for profile; run `velmora auth login` or `velmora auth migrate`");
  auto bad_date = resolve_profile(config, std::string("feb"));
  ASSERT_FALSE(bad_date.ok());
  EXPECT_EQ(bad_date.error().outer_message(), "invalid expires_at `2026-02-30`; expected YYYY-MM-DD");
  auto sc = resolve_profile(config, std::string("scoped"));
  ASSERT_FALSE(sc.ok());
  EXPECT_EQ(sc.error().find_cli_error()->message, "scoped Cloud token requires a Cloud ID");
}

TEST(ProfileHelpers, UrlsProvidersAuthAndStores) {
  struct U { const char* in; const char* out; };
  for (auto [in, out] : {U{"  wiki.example.com// ", "https://wiki.example.com"},
                         U{"http://h:8090/", "http://h:8090"},
                         U{"HTTPS://h", "https://HTTPS://h"}, U{"", "https://"}}) {
    EXPECT_EQ(normalize_base_url(in), out) << in;
  }
  EXPECT_EQ(detect_provider("https://team.atlassian.net/wiki"), ProviderKind::Cloud);
  EXPECT_EQ(detect_provider("api.atlassian.com"), ProviderKind::Cloud);
  EXPECT_EQ(detect_provider("https://team.atlassian.net:443"), ProviderKind::DataCenter);
  EXPECT_EQ(detect_provider("https://TEAM.ATLASSIAN.NET"), ProviderKind::DataCenter);
  EXPECT_EQ(detect_provider("https://atlassian.net"), ProviderKind::DataCenter);

  auto basic = build_auth_config("basic", std::string(""), "s");
  ASSERT_TRUE(basic.ok());
  EXPECT_TRUE(basic->is_basic());
  EXPECT_EQ(build_auth_config("basic", std::nullopt, "s").error().find_cli_error()->message,
            "basic auth requires a username or email");
  EXPECT_EQ(build_auth_config("token", std::nullopt, "s").error().find_cli_error()->message,
            "unsupported auth type `token`");
  AuthConfig a = AuthConfig::basic("u", "old");
  set_auth_token(a, "");
  EXPECT_EQ(a, AuthConfig::basic("u", ""));

  ProfileConfig p;
  EXPECT_EQ(effective_credential_store(p), "none");
  p.auth = AuthConfig::bearer("t");
  EXPECT_EQ(effective_credential_store(p), "legacy-config");
  p.credential_store = "keyring";
  EXPECT_EQ(effective_credential_store(p), "os-keychain");
  p.credential_store = "file";
  EXPECT_EQ(effective_credential_store(p), "config-file");
  p.credential_store = "";
  EXPECT_EQ(effective_credential_store(p), "");
}

// A keychain whose store breaks the next save of config.json, so the undo
// paths can be watched.
class SabotagingKeychain final : public KeychainBackend {
 public:
  SabotagingKeychain(std::unique_ptr<KeychainBackend> inner, fs::path config_dir)
      : inner_(std::move(inner)), dir_(std::move(config_dir)) {}
  std::optional<KeychainFailure> open(const std::string& s, const std::string& a) override {
    return inner_->open(s, a);
  }
  std::optional<KeychainFailure> read(const std::string& s, const std::string& a, std::string& out) override {
    return inner_->read(s, a, out);
  }
  std::optional<KeychainFailure> store(const std::string& s, const std::string& a,
                                       const std::string& secret) override {
    auto r = inner_->store(s, a, secret);
    if (armed) {
      armed = false;
      // The directory becomes a plain file: the temporary file cannot be made.
      fs::rename(dir_, fs::path(dir_.string() + ".away"));
      std::ofstream(dir_) << "";
    }
    return r;
  }
  std::optional<KeychainFailure> remove(const std::string& s, const std::string& a) override {
    return inner_->remove(s, a);
  }
  std::optional<KeychainFailure> status() override { return inner_->status(); }
  bool armed = true;

 private:
  std::unique_ptr<KeychainBackend> inner_;
  fs::path dir_;
};

TEST_F(ResolutionTest, MigrationMovesTheTokenAndUndoesOnAFailedSave) {
  AppConfig config;
  config.active_profile = "work";
  config.profiles["work"] = stored(ProviderKind::DataCenter, "https://x", AuthConfig::basic("u", "inline-1"), std::nullopt);
  config.profiles["other"] = stored(ProviderKind::DataCenter, "https://x", AuthConfig::bearer(""), "file");
  ASSERT_TRUE(save_config(config).ok());

  EXPECT_EQ(migrate_profile_to_keychain(std::string("other")).error().find_cli_error()->message,
            "profile `other` does not contain an inline token to migrate");
  EXPECT_EQ(migrate_profile_to_keychain(std::string("nope")).error().find_cli_error()->kind,
            CliErrorKind::NotFound);

  // A failed save: the entry that did not exist is gone again, the file unchanged.
  auto dir = root_ / "velmora-cli";
  auto sab = std::make_unique<SabotagingKeychain>(make_memory_keychain_backend(), dir);
  auto* sab_ptr = sab.get();
  set_keychain_backend(std::move(sab));
  const std::string before = config_text();
  ASSERT_FALSE(migrate_profile_to_keychain(std::nullopt).ok());
  auto after_fail = read_keychain_credential("work");
  ASSERT_TRUE(after_fail.ok());
  EXPECT_FALSE(after_fail->has_value());
  fs::remove(dir);
  fs::rename(fs::path(dir.string() + ".away"), dir);
  EXPECT_EQ(config_text(), before);

  // An older secret comes back after a failed save.
  sab_ptr->armed = false;
  ASSERT_TRUE(store_keychain_credential("work", "older").ok());
  sab_ptr->armed = true;
  ASSERT_FALSE(migrate_profile_to_keychain(std::nullopt).ok());
  EXPECT_EQ(*require_keychain_credential("work"), "older");
  fs::remove(dir);
  fs::rename(fs::path(dir.string() + ".away"), dir);

  sab_ptr->armed = false;
  auto migrated = migrate_profile_to_keychain(std::nullopt);
  ASSERT_TRUE(migrated.ok()) << migrated.error().display();
  EXPECT_EQ(*migrated, "work");
  EXPECT_EQ(*require_keychain_credential("work"), "inline-1");
  EXPECT_EQ(config_text().find("inline-1"), std::string::npos);
  auto loaded = load_config();
  EXPECT_EQ(loaded->profiles["work"].credential_store, std::optional<std::string>("keyring"));
  EXPECT_EQ(*loaded->profiles["work"].auth.username(), "u");
  EXPECT_EQ(migrate_profile_to_keychain(std::nullopt).error().find_cli_error()->kind,
            CliErrorKind::Conflict);

  // Logout deletes the entry and clears the store; a gone entry is fine too.
  auto out = logout_profile(std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_FALSE(read_keychain_credential("work")->has_value());
  loaded = load_config();
  EXPECT_FALSE(loaded->profiles["work"].credential_store.has_value());
  EXPECT_EQ(loaded->profiles["work"].auth.token(), "");
  // A file profile is logged out without the keychain, even if an entry exists.
  ASSERT_TRUE(store_keychain_credential("other", "stale").ok());
  ASSERT_TRUE(logout_profile(std::string("other")).ok());
  EXPECT_EQ(*require_keychain_credential("other"), "stale");

  AppConfig no_active;
  no_active.profiles["work"] = config.profiles["work"];
  ASSERT_TRUE(save_config(no_active).ok());
  EXPECT_EQ(logout_profile(std::nullopt).error().find_cli_error()->message,
            "no active profile configured");
  EXPECT_EQ(migrate_profile_to_keychain(std::nullopt).error().find_cli_error()->message,
            "no active profile configured");
}

}  // namespace
}  // namespace velmora
