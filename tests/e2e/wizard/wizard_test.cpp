// The setup wizard runs in a child on the slave side of a pseudo-terminal,
// as it would at a person's terminal; the test answers its questions from
// the master side and reads everything it printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <strings.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config_store.h"
#include "config/keychain.h"
#include "config/token_expiry.h"
#include "fake_cloud.h"
#include "fake_confluence.h"
#include "fake_setup.h"
#include "records/config.h"
#include "records/error_kinds.h"
#include "setup/wizard.h"

namespace fs = std::filesystem;
using velmora::testing::FakeConfluence;
using velmora::testing::FakeOptions;
using velmora::testing::FakeSetup;
using velmora::testing::FaultStep;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);  // a hang guard, not a measurement

struct ChildSetup {
  fs::path config_home;
  std::optional<std::string> profile;
  std::map<std::string, std::string> keychain;  // profile name -> secret, before the run
  std::vector<std::string> report_names;        // keychain entries reported after the run
  std::map<std::string, std::string> env;
};

// Where the child reports the keychain after the run: name=secret or name absent.
fs::path keychain_report(const fs::path& home) { return home / "keychain-after.txt"; }

class Terminal {
 public:
  explicit Terminal(const ChildSetup& setup) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) run_child(setup);
  }
  ~Terminal() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads until `text` shows up after everything already matched.
  bool expect(const std::string& text) { return expect_any({text}).has_value(); }

  std::optional<std::size_t> expect_any(const std::vector<std::string>& texts) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (auto at = seen_.find(texts[i], cursor_); at != std::string::npos) {
          cursor_ = at + texts[i].size();
          return i;
        }
      }
      // A quiet moment is not the end: under load a save can take a while.
      if (std::chrono::steady_clock::now() > until || read_some(200) == Read::Closed) {
        ADD_FAILURE() << "never saw any of the expected texts, first \"" << texts.front() << "\"; output:\n" << seen_;
        return std::nullopt;
      }
    }
  }

  void answer(const std::string& text) { write_all(text + "\n"); }

  // Waits until the terminal no longer echoes, so the secret cannot be
  // echoed before the wizard has turned echo off.
  void answer_secret(const std::string& secret) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    termios t{};
    while (::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(t.c_lflag & ECHO, 0u) << "echo still on at a secret question";
    write_all(secret + "\n");
  }

  // Drains the output and returns the exit code.
  int finish() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (read_some(200) != Read::Closed && std::chrono::steady_clock::now() < until) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& output() const { return seen_; }

 private:
  [[noreturn]] static void run_child(const ChildSetup& setup) {
    ::setenv("XDG_CONFIG_HOME", setup.config_home.c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    for (const auto& [k, v] : setup.env) ::setenv(k.c_str(), v.c_str(), 1);
    velmora::set_keychain_backend(velmora::make_memory_keychain_backend());
    for (const auto& [name, secret] : setup.keychain) (void)velmora::store_keychain_credential(name, secret);
    velmora::Status status = velmora::run_setup_wizard(setup.profile);
    if (!status.ok()) {
      const auto kind = velmora::cli_error_kind_wire_name(velmora::classify_error_chain(status.error()).kind);
      std::fprintf(stderr, "error: %s\nkind: %.*s\n", status.error().display().c_str(), static_cast<int>(kind.size()),
                   kind.data());
    }
    std::fflush(stderr);
    std::ofstream report(keychain_report(setup.config_home));
    for (const auto& name : setup.report_names) {
      auto secret = velmora::read_keychain_credential(name);
      if (secret.ok() && *secret) report << name << "=" << **secret << "\n";
    }
    report.close();
    ::_exit(status.ok() ? 0 : 1);
  }

  enum class Read { Data, Quiet, Closed };
  Read read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready == 0) return Read::Quiet;
    if (ready < 0) return errno == EINTR ? Read::Quiet : Read::Closed;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return Read::Closed;
    seen_.append(buf, static_cast<std::size_t>(n));
    return Read::Data;
  }

  void write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(master_, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string seen_;
  std::size_t cursor_ = 0;
};

std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::map<std::string, std::string> read_keychain_report(const fs::path& home) {
  std::map<std::string, std::string> out;
  std::ifstream in(keychain_report(home));
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

nlohmann::json read_config_json(const fs::path& home) {
  std::ifstream in(home / "velmora-cli" / "config.json");
  if (!in) return nullptr;
  return nlohmann::json::parse(in);
}

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("velmora-wizard-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  void write_config(const nlohmann::json& config) {
    fs::create_directories(home_ / "velmora-cli");
    std::ofstream(home_ / "velmora-cli" / "config.json") << config.dump(2);
  }

  ChildSetup child(std::optional<std::string> profile = std::nullopt) {
    ChildSetup s;
    s.config_home = home_;
    s.profile = std::move(profile);
    return s;
  }

  fs::path home_;
};

FakeOptions open_fake() {
  FakeOptions o;
  o.expected_authorization = "";  // the routes below and the tests check the credential themselves
  return o;
}

std::string last_authorization(const FakeConfluence& fake, const std::string& path) {
  auto reqs = fake.requests_to(path);
  if (reqs.empty()) return "";
  return reqs.back().header("Authorization").value_or("");
}

TEST_F(WizardTest, DataCenterProfileWithCreatedToken) {
  FakeConfluence fake(open_fake());
  fake.add_space("ENG", "Engineering");
  FakeSetup setup(fake);
  auto state = setup.state();
  state.expected_pat_authorization = "Basic " + base64("alice:hunter2-pass");
  setup.set_state(state);

  ChildSetup s = child();
  s.report_names = {"default"};
  Terminal term(s);
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.expect("Confluence URL"));
  term.answer(fake.url() + "/");
  ASSERT_TRUE(term.expect("Detected: Confluence Data Center"));
  ASSERT_TRUE(term.expect("PAT setup"));
  term.answer("create");
  ASSERT_TRUE(term.expect("Authenticate once using"));
  term.answer("");
  ASSERT_TRUE(term.expect("Username"));
  term.answer("alice");
  ASSERT_TRUE(term.expect("Password"));
  term.answer_secret("hunter2-pass");
  ASSERT_TRUE(term.expect("Dedicated PAT lifetime"));
  term.answer("30");
  ASSERT_TRUE(term.expect("Creating dedicated PAT... \u2714"));
  ASSERT_TRUE(term.expect("Allow commands to change Confluence?"));
  term.answer("");
  ASSERT_TRUE(term.expect("Verifying credentials... \u2714 Connected"));
  ASSERT_TRUE(term.expect("Saved profile `default`"));
  ASSERT_TRUE(term.expect("Credential storage: operating-system keychain"));
  ASSERT_TRUE(term.expect("Access: read-only"));
  // Every recommended command is one the parser accepts.
  ASSERT_TRUE(term.expect("velmora page list KEY         # list pages"));
  EXPECT_EQ(term.finish(), 0) << term.output();

  auto pat = fake.requests_to("/rest/pat/latest/tokens");
  ASSERT_EQ(pat.size(), 1u);
  EXPECT_EQ(pat[0].body, R"({"expirationDuration":30,"name":"velmora-cli / default"})");
  std::size_t content_types = 0;
  for (const auto& [name, value] : pat[0].headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      ++content_types;
      EXPECT_EQ(value, "application/json");
    }
  }
  EXPECT_EQ(content_types, 1u);
  // No header of the program's own beside what the body needs.
  EXPECT_FALSE(pat[0].header("User-Agent").has_value());
  EXPECT_NE(pat[0].header("Accept"), "application/json");
  EXPECT_EQ(last_authorization(fake, "/rest/api/space"), "Bearer created-pat-0123456789");

  nlohmann::json config = read_config_json(home_);
  EXPECT_EQ(config["active_profile"], "default");
  const nlohmann::json& p = config["profiles"]["default"];
  EXPECT_EQ(p["provider"], "data_center");
  EXPECT_EQ(p["base_url"], fake.url());
  EXPECT_EQ(p["api_path"], "/rest/api");
  EXPECT_EQ(p["auth"], (nlohmann::json{{"type", "bearer"}}));  // no token in the file
  EXPECT_EQ(p["credential_store"], "keyring");
  EXPECT_EQ(p["token_kind"], "classic");
  EXPECT_EQ(p["expires_at"], velmora::token_expiry_date(30));
  EXPECT_EQ(p["read_only"], true);
  EXPECT_EQ(read_keychain_report(home_), (std::map<std::string, std::string>{{"default", "created-pat-0123456789"}}));

  EXPECT_EQ(term.output().find("hunter2-pass"), std::string::npos);
  EXPECT_EQ(term.output().find("created-pat-0123456789"), std::string::npos);
}

TEST_F(WizardTest, RefusedCreationFallsBackToPasting) {
  FakeConfluence fake(open_fake());
  FakeSetup setup(fake);
  auto state = setup.state();
  state.refuse_pat = true;
  setup.set_state(state);

  ChildSetup s = child("work");
  s.report_names = {"work"};
  Terminal term(s);
  ASSERT_TRUE(term.expect("Confluence URL"));
  term.answer(fake.url());
  ASSERT_TRUE(term.expect("PAT setup"));
  term.answer("cr");
  ASSERT_TRUE(term.expect("Authenticate once using"));
  term.answer("existing");
  ASSERT_TRUE(term.expect("Existing PAT"));
  term.answer_secret("old-pat-for-login");
  ASSERT_TRUE(term.expect("Dedicated PAT lifetime"));
  term.answer("");
  ASSERT_TRUE(term.expect("Creating dedicated PAT... \u2716 PAT creation failed with HTTP 403 Forbidden"));
  ASSERT_TRUE(term.expect("Could not create a PAT automatically. Paste one instead."));
  ASSERT_TRUE(term.expect("/plugins/personalaccesstokens/usertokens.action"));
  ASSERT_TRUE(term.expect("Personal access token"));
  term.answer_secret("pasted-pat-secret");
  ASSERT_TRUE(term.expect("Allow commands to change Confluence?"));
  term.answer("y");
  ASSERT_TRUE(term.expect("Connected"));
  ASSERT_TRUE(term.expect("Saved profile `work`"));
  EXPECT_EQ(term.finish(), 0) << term.output();

  auto pat = fake.requests_to("/rest/pat/latest/tokens");
  ASSERT_EQ(pat.size(), 1u);
  EXPECT_EQ(pat[0].header("Authorization").value_or(""), "Bearer old-pat-for-login");
  EXPECT_EQ(pat[0].body, R"({"expirationDuration":90,"name":"velmora-cli / work"})");
  EXPECT_EQ(last_authorization(fake, "/rest/api/space"), "Bearer pasted-pat-secret");

  const nlohmann::json p = read_config_json(home_)["profiles"]["work"];
  EXPECT_TRUE(p["expires_at"].is_null());
  EXPECT_EQ(p["read_only"], false);
  EXPECT_EQ(read_keychain_report(home_), (std::map<std::string, std::string>{{"work", "pasted-pat-secret"}}));
  for (const char* secret : {"old-pat-for-login", "pasted-pat-secret"}) {
    EXPECT_EQ(term.output().find(secret), std::string::npos) << secret;
  }
}

TEST_F(WizardTest, CloudScopedTokenDiscoversCloudId) {
  // A stored classic Cloud profile at the fake site, reconfigured to a
  // scoped token: the edition stays Cloud because the URL is unchanged.
  // The scoped profile's requests go through the gateway, here the fake.
  FakeConfluence fake(velmora::testing::cloud_options(velmora::testing::gateway_root("cloud-1234"), ""));
  fake.add_space("ENG", "Engineering");
  FakeSetup setup(fake);
  write_config({{"active_profile", nullptr},
                {"profiles",
                 {{"site",
                   {{"provider", "cloud"},
                    {"base_url", fake.url()},
                    {"api_path", "/wiki/rest/api"},
                    {"auth", {{"type", "basic"}, {"username", "old@example.com"}}},
                    {"credential_store", "keyring"},
                    {"cloud_id", "stale-id"},
                    {"token_kind", "classic"},
                    {"expires_at", "2030-01-01"},
                    {"read_only", false}}}}}});

  ChildSetup s = child();
  s.keychain = {{"site", "old-classic-token"}};
  s.report_names = {"site"};
  s.env = {{"VELMORA_API_GATEWAY", fake.url()}};
  Terminal term(s);
  ASSERT_TRUE(term.expect("site \u2014 " + fake.url()));
  ASSERT_TRUE(term.expect("What would you like to do?"));
  term.answer("reconfigure");
  ASSERT_TRUE(term.expect("Confluence URL"));
  term.answer("");
  ASSERT_TRUE(term.expect("Detected: Confluence Cloud"));
  ASSERT_TRUE(term.expect("Atlassian account email [old@example.com]"));
  term.answer("");
  ASSERT_TRUE(term.expect("API token type  [scoped/classic] [classic]"));
  term.answer("scoped");
  ASSERT_TRUE(term.expect("Discovering Cloud ID... \u2714"));
  ASSERT_TRUE(term.expect("Create an API token, then paste it below:"));
  ASSERT_TRUE(term.expect("/manage-profile/security/api-tokens"));
  ASSERT_TRUE(term.expect("API token  required"));
  term.answer_secret("scoped-secret-token");
  ASSERT_TRUE(term.expect("Allow commands to change Confluence?  [y/n] [y]"));
  term.answer("");
  // Whether the Cloud provider reaches the fake gateway or not, the profile
  // is saved the same way; only the path there differs.
  auto verified = term.expect_any({"Connected", "Save profile anyway?"});
  ASSERT_TRUE(verified);
  if (*verified == 1) term.answer("y");
  ASSERT_TRUE(term.expect("Saved profile `site`"));
  EXPECT_EQ(term.finish(), 0) << term.output();

  auto tenant = fake.requests_to("/_edge/tenant_info");
  ASSERT_EQ(tenant.size(), 1u);
  EXPECT_FALSE(tenant[0].header("Authorization").has_value());
  for (const char* own : {"User-Agent", "Content-Type"}) EXPECT_FALSE(tenant[0].header(own).has_value()) << own;
  EXPECT_NE(tenant[0].header("Accept"), "application/json");

  nlohmann::json config = read_config_json(home_);
  EXPECT_EQ(config["active_profile"], "site");
  const nlohmann::json& p = config["profiles"]["site"];
  EXPECT_EQ(p["provider"], "cloud");
  EXPECT_EQ(p["api_path"], "/wiki/rest/api");
  EXPECT_EQ(p["auth"], (nlohmann::json{{"type", "basic"}, {"username", "old@example.com"}}));
  EXPECT_EQ(p["cloud_id"], "cloud-1234");
  EXPECT_EQ(p["token_kind"], "scoped");
  EXPECT_TRUE(p["expires_at"].is_null());  // a new token clears the old date
  EXPECT_EQ(read_keychain_report(home_), (std::map<std::string, std::string>{{"site", "scoped-secret-token"}}));
  EXPECT_EQ(term.output().find("scoped-secret-token"), std::string::npos);
  EXPECT_EQ(term.output().find("old-classic-token"), std::string::npos);
}

TEST_F(WizardTest, RefreshKeepsEverythingButAskedCredential) {
  FakeOptions options = open_fake();
  options.api_prefix = "/custom/rest/api";
  FakeConfluence fake(options);
  fake.add_space("ENG", "Engineering");
  // A stored URL that normalizing would change keeps its API path too.
  for (const std::string& base_url : {fake.url(), fake.url() + "/"}) {
    SCOPED_TRACE(base_url);
    fake.clear_requests();
    const nlohmann::json stored = {{"provider", "data_center"},
                                   {"base_url", base_url},
                                   {"api_path", "/custom/rest/api"},
                                   {"auth", {{"type", "bearer"}}},
                                   {"credential_store", "keyring"},
                                   {"cloud_id", nullptr},
                                   {"token_kind", "classic"},
                                   {"expires_at", "2031-02-03"},
                                   {"read_only", true}};
    write_config({{"active_profile", "other"},
                  {"profiles",
                   {{"prod", stored},
                    {"other", {{"provider", "cloud"}, {"base_url", "https://x.atlassian.net"},
                               {"api_path", "/wiki/rest/api"}, {"auth", {{"type", "bearer"}, {"token", "t"}}},
                               {"credential_store", "file"}}}}}});
    ChildSetup s = child("prod");
    s.keychain = {{"prod", "kept-pat-secret"}};
    s.report_names = {"prod"};
    Terminal term(s);
    ASSERT_TRUE(term.expect("Refreshing profile `prod`"));
    ASSERT_TRUE(term.expect("New personal access token  Enter to keep the current token: "));
    term.answer_secret("");
    ASSERT_TRUE(term.expect("Connected"));
    ASSERT_TRUE(term.expect("Saved profile `prod`"));
    EXPECT_EQ(term.finish(), 0) << term.output();
    EXPECT_EQ(term.output().find("Allow commands"), std::string::npos);  // a refresh keeps the access level
    EXPECT_EQ(term.output().find("kept-pat-secret"), std::string::npos);
    EXPECT_EQ(last_authorization(fake, "/custom/rest/api/space"), "Bearer kept-pat-secret");

    nlohmann::json config = read_config_json(home_);
    EXPECT_EQ(config["active_profile"], "prod");
    EXPECT_EQ(config["profiles"]["prod"], stored);
    EXPECT_EQ(read_keychain_report(home_), (std::map<std::string, std::string>{{"prod", "kept-pat-secret"}}));
  }
}

TEST_F(WizardTest, TenantRecordNotFoundIsAnApiError) {
  FakeConfluence fake(open_fake());
  FakeSetup setup(fake);
  fake.add_fault("GET", "/_edge/tenant_info", {FaultStep::status_only(404, R"({"message":"no tenant"})")});
  write_config({{"active_profile", "site"},
                {"profiles",
                 {{"site",
                   {{"provider", "cloud"},
                    {"base_url", fake.url()},
                    {"api_path", "/wiki/rest/api"},
                    {"auth", {{"type", "basic"}, {"username", "me@example.com"}, {"token", "old"}}},
                    {"credential_store", "file"},
                    {"token_kind", "classic"}}}}}});
  ChildSetup s = child();
  Terminal term(s);
  ASSERT_TRUE(term.expect("What would you like to do?"));
  term.answer("reconfigure");
  ASSERT_TRUE(term.expect("Confluence URL"));
  term.answer("");
  ASSERT_TRUE(term.expect("Atlassian account email"));
  term.answer("");
  ASSERT_TRUE(term.expect("API token type"));
  term.answer("scoped");
  ASSERT_TRUE(term.expect("Discovering Cloud ID..."));
  ASSERT_TRUE(term.expect("error: request to " + fake.url() + "/_edge/tenant_info failed with HTTP 404 Not Found"));
  ASSERT_TRUE(term.expect("kind: api_error"));
  EXPECT_EQ(term.finish(), 1) << term.output();
  EXPECT_EQ(read_config_json(home_)["profiles"]["site"]["token_kind"], "classic");  // nothing saved
}

TEST_F(WizardTest, AddFromTheMenuAsksTheNameLast) {
  FakeConfluence fake(open_fake());
  fake.add_space("ENG", "Engineering");
  FakeSetup setup(fake);
  auto state = setup.state();
  state.expected_pat_authorization = "Basic " + base64("bob:pw");
  setup.set_state(state);
  const nlohmann::json other = {{"provider", "data_center"}, {"base_url", "https://wiki.example.com"},
                                {"api_path", "/rest/api"},     {"auth", {{"type", "bearer"}, {"token", "t"}}},
                                {"credential_store", "file"}};
  write_config({{"active_profile", "new"}, {"profiles", {{"new", other}, {"new-2", other}}}});

  ChildSetup s = child();
  s.report_names = {"new-3"};
  Terminal term(s);
  ASSERT_TRUE(term.expect("* new \u2014 https://wiki.example.com"));
  ASSERT_TRUE(term.expect("What would you like to do?"));
  term.answer("add");
  ASSERT_TRUE(term.expect("Confluence URL  e.g. https://your-team.atlassian.net: "));
  term.answer(fake.url());
  ASSERT_TRUE(term.expect("PAT setup"));
  term.answer("create");
  ASSERT_TRUE(term.expect("Authenticate once using"));
  term.answer("password");
  ASSERT_TRUE(term.expect("Username"));
  term.answer("bob");
  ASSERT_TRUE(term.expect("Password"));
  term.answer_secret("pw");
  ASSERT_TRUE(term.expect("Dedicated PAT lifetime"));
  term.answer("7");
  ASSERT_TRUE(term.expect("Allow commands to change Confluence?"));
  term.answer("n");
  ASSERT_TRUE(term.expect("Connected"));
  ASSERT_TRUE(term.expect("Profile name [new-3]: "));
  term.answer("new");
  ASSERT_TRUE(term.expect("Profile `new` already exists"));
  ASSERT_TRUE(term.expect("Profile name [new-3]: "));
  term.answer("");
  ASSERT_TRUE(term.expect("Saved profile `new-3`"));
  EXPECT_EQ(term.finish(), 0) << term.output();

  auto pat = fake.requests_to("/rest/pat/latest/tokens");
  ASSERT_EQ(pat.size(), 1u);
  EXPECT_EQ(pat[0].body, R"({"expirationDuration":7,"name":"velmora-cli / velmora-cli"})");
  nlohmann::json config = read_config_json(home_);
  EXPECT_EQ(config["active_profile"], "new-3");
  EXPECT_EQ(config["profiles"]["new"]["auth"]["token"], "t");  // the other profiles stay as they were
  EXPECT_EQ(config["profiles"]["new-3"]["expires_at"], velmora::token_expiry_date(7));
  EXPECT_EQ(read_keychain_report(home_), (std::map<std::string, std::string>{{"new-3", "created-pat-0123456789"}}));
}

// A site address holding user information is refused before any request
// or save; one saved earlier is listed without it and cannot be refreshed.
TEST_F(WizardTest, SiteAddressWithUserInformationIsRefused) {
  FakeConfluence fake(open_fake());
  FakeSetup setup(fake);
  const std::string host = fake.url().substr(std::string("http://").size());
  {
    Terminal term(child());
    ASSERT_TRUE(term.expect("Confluence URL"));
    term.answer("http://alice:typed-pw@" + host);
    ASSERT_TRUE(term.expect("error: the site address from the Confluence URL answer holds a user name or password: `" +
                            fake.url() + "`"));
    ASSERT_TRUE(term.expect("kind: invalid_input"));
    EXPECT_EQ(term.finish(), 1) << term.output();
    EXPECT_EQ(read_config_json(home_), nullptr);
  }
  const nlohmann::json stored = {{"provider", "data_center"}, {"base_url", "http://alice:saved-pw@" + host},
                                 {"api_path", "/rest/api"},     {"auth", {{"type", "bearer"}, {"token", "t"}}},
                                 {"credential_store", "file"}};
  write_config({{"active_profile", "old"}, {"profiles", {{"old", stored}}}});
  for (bool from_menu : {true, false}) {
    Terminal term(child(from_menu ? std::nullopt : std::optional<std::string>("old")));
    if (from_menu) {
      ASSERT_TRUE(term.expect("* old \u2014 " + fake.url() + "\r\n"));
      ASSERT_TRUE(term.expect("What would you like to do?"));
      term.answer("refresh");
    }
    ASSERT_TRUE(term.expect("error: the site address of profile `old` holds a user name or password: `" +
                            fake.url() + "`"));
    EXPECT_EQ(term.finish(), 1) << term.output();
    EXPECT_EQ(term.output().find("saved-pw"), std::string::npos) << term.output();
    EXPECT_EQ(term.output().find("Refreshing"), std::string::npos) << term.output();
  }
  {
    // Reconfiguring offers the address without it.
    Terminal term(child());
    ASSERT_TRUE(term.expect("What would you like to do?"));
    term.answer("reconfigure");
    ASSERT_TRUE(term.expect("Confluence URL"));
    ASSERT_TRUE(term.expect("[" + fake.url() + "]"));
  }
  EXPECT_EQ(read_config_json(home_)["profiles"]["old"], stored);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(WizardTest, FailedVerificationDeclinedSavesNothing) {
  struct Case {
    std::vector<FaultStep> steps;  // on the space listing: the connection check, then list_spaces
    std::string failure_line;
  };
  const std::vector<Case> cases = {
      {{FaultStep::status_only(401, R"({"message":"bad token"})")}, "Verifying credentials... \u2716 request to"},
      {{FaultStep::pass(), FaultStep::status_only(403, R"({"message":"no spaces for you"})")},
       "Verifying credentials... \u2716 Authentication failed: request to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure_line);
    FakeConfluence fake(open_fake());
    fake.add_space("ENG", "Engineering");
    fake.add_fault("GET", "/rest/api/space", c.steps);
    ChildSetup s = child();
    s.report_names = {"default"};
    Terminal term(s);
    ASSERT_TRUE(term.expect("Confluence URL"));
    term.answer(fake.url());
    ASSERT_TRUE(term.expect("PAT setup"));
    term.answer("");
    ASSERT_TRUE(term.expect("Personal access token"));
    term.answer_secret("rejected-token-value");
    ASSERT_TRUE(term.expect("Allow commands to change Confluence?"));
    term.answer("n");
    ASSERT_TRUE(term.expect(c.failure_line));
    ASSERT_TRUE(term.expect("Save profile anyway?  [y/n] [n]"));
    term.answer("");
    EXPECT_EQ(term.finish(), 0) << term.output();
    EXPECT_EQ(term.output().find("Saved profile"), std::string::npos);
    EXPECT_EQ(term.output().find("rejected-token-value"), std::string::npos);
    EXPECT_FALSE(fs::exists(home_ / "velmora-cli" / "config.json"));
    EXPECT_TRUE(read_keychain_report(home_).empty());
  }
}

TEST_F(WizardTest, SaveFailureRestoresTheKeychain) {
  // A regular file where the configuration directory belongs: reading
  // finds no configuration, saving cannot create the directory.
  for (std::optional<std::string> previous : {std::optional<std::string>("old-secret"), std::optional<std::string>()}) {
    SCOPED_TRACE(previous.value_or("no previous entry"));
    fs::remove_all(home_ / "velmora-cli");
    std::ofstream(home_ / "velmora-cli") << "not a directory";
    FakeConfluence fake(open_fake());
    fake.add_space("ENG", "Engineering");
    ChildSetup s = child("prod");
    if (previous) s.keychain = {{"prod", *previous}};
    s.report_names = {"prod"};
    Terminal term(s);
    ASSERT_TRUE(term.expect("Confluence URL"));
    term.answer(fake.url());
    ASSERT_TRUE(term.expect("PAT setup"));
    term.answer("paste");
    ASSERT_TRUE(term.expect("Personal access token"));
    term.answer_secret("new-secret-value");
    ASSERT_TRUE(term.expect("Allow commands to change Confluence?"));
    term.answer("");
    ASSERT_TRUE(term.expect("Connected"));
    ASSERT_TRUE(term.expect("error: "));
    EXPECT_EQ(term.finish(), 1) << term.output();
    EXPECT_EQ(term.output().find("Saved profile"), std::string::npos);
    EXPECT_EQ(term.output().find("new-secret-value"), std::string::npos);
    std::map<std::string, std::string> expected;
    if (previous) expected["prod"] = *previous;
    EXPECT_EQ(read_keychain_report(home_), expected);
  }
}

}  // namespace
