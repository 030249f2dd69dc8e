// The auth, profile, config and init commands of the real binary, with
// config.json in a private directory.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/keychain.h"
#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string slurp(std::FILE* f) {
  std::string data;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  return data;
}

// Waits for `pid` for at most 30 s: a hung child fails the test in seconds
// instead of holding ctest until its time-out.
int wait_exit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "velmora did not end within 30 s";
  return status;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-e2e-config-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path config_file() const { return root_ / "velmora-cli" / "config.json"; }
  std::string config_text() const {
    std::ifstream in(config_file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
          const std::map<std::string, std::string>& env = {}) {
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::fileno(in), 0);
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(err), 2);
      for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.rfind("VELMORA_", 0) == 0 && kv.rfind("VELMORA_TEST", 0) != 0) {
          unsetenv(kv.substr(0, kv.find('=')).c_str());
          e = environ - 1;
        }
      }
      setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VELMORA_BINARY));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(VELMORA_BINARY, argv.data());
      _exit(127);
    }
    const int status = wait_exit(pid);
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    all_output_ += r.out + r.err;
    return r;
  }

  fs::path root_;
  std::string all_output_;
};

constexpr const char* kToken = "Tk-9f3b-SECRET-e2e-7781";

bool keyring_available() { return std::getenv("VELMORA_TEST_KEYRING") != nullptr; }

// Every command of the group, on success and on failure, with one known
// token: it must show up nowhere in what the program prints.
TEST_F(CommandsTest, SecretNeverAppearsInAnyOutput) {
  testing::FakeOptions opts;
  opts.expected_authorization = std::string("Bearer ") + kToken;
  testing::FakeConfluence server(opts);

  Outcome add = run({"profile", "add", "--name", "work", "--domain", server.url() + "/", "--token-stdin",
                 "--non-interactive", "--insecure-storage", "-o", "json"},
                std::string(kToken) + "\r\n");
  ASSERT_EQ(add.code, 0) << add.err;
  auto added = nlohmann::json::parse(add.out);
  EXPECT_EQ(added["auth"]["token"], "***");
  EXPECT_EQ(added["credential_store"], "config-file");
  EXPECT_EQ(added["base_url"], server.url());
  struct stat st{};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(config_text().find(kToken), std::string::npos);  // --insecure-storage keeps it inline

  for (const char* fmt : {"json", "text"}) {
    EXPECT_EQ(run({"profile", "list", "-o", fmt}).code, 0);
    EXPECT_EQ(run({"config", "show", "-o", fmt}).code, 0);
    EXPECT_EQ(run({"config", "path", "-o", fmt}).code, 0);
    EXPECT_EQ(run({"auth", "status", "--offline", "-o", fmt}).code, 0);
    EXPECT_EQ(run({"auth", "status", "-o", fmt}).code, 0);
    EXPECT_EQ(run({"config", "show", "-o", fmt}, "", {{"VELMORA_API_TOKEN", kToken}}).code, 0);
  }
  Outcome online = run({"auth", "status", "-o", "json"});
  auto st_json = nlohmann::json::parse(online.out);
  EXPECT_EQ(st_json["verified"], true);
  EXPECT_EQ(st_json["auth"]["token"], "***");

  Outcome login = run({"auth", "login", "--name", "second", "--domain", "127.0.0.1:1", "--token", kToken,
                   "--non-interactive", "--insecure-storage", "-o", "text"});
  EXPECT_EQ(login.code, 0) << login.err;
  EXPECT_NE(run({"auth", "status", "-o", "json"}).code, 0);  // unreachable site
  EXPECT_NE(run({"auth", "migrate", "-o", "json"}).code, 0);
  EXPECT_EQ(run({"profile", "use", "work"}).code, 0);
  Outcome migrate = run({"auth", "migrate", "-o", "json"});
  if (keyring_available()) {
    EXPECT_EQ(migrate.code, 0) << migrate.err;
    auto cfg = nlohmann::json::parse(config_text());
    EXPECT_FALSE(cfg["profiles"]["work"]["auth"].contains("token"));
    EXPECT_EQ(cfg["profiles"]["work"]["credential_store"], "keyring");
    EXPECT_EQ(run({"auth", "status", "-o", "text"}).code, 0);  // reads the keychain
  } else {
    EXPECT_NE(migrate.code, 0);
  }
  EXPECT_EQ(run({"init", "-o", "json"}).code, 0);
  EXPECT_NE(run({"profile", "add", "--name", "x", "--token", kToken, "--non-interactive",
                 "--insecure-storage"}).code, 0);  // no domain
  EXPECT_NE(run({"profile", "add", "--name", "x", "--domain", "h", "--token", kToken,
                 "--non-interactive", "--token-kind", "scoped"}).code, 0);
  EXPECT_EQ(run({"auth", "logout", "--yes", "-o", "text"}).code, 0);
  EXPECT_EQ(run({"profile", "remove", "second", "--yes", "-o", "json"}).code, 0);
  EXPECT_EQ(run({"profile", "remove", "work", "--yes"}).code, 0);

  EXPECT_EQ(all_output_.find(kToken), std::string::npos) << all_output_;
  EXPECT_NE(all_output_.find("***"), std::string::npos);
}

TEST_F(CommandsTest, ProfileListingUseAndRemove) {
  Outcome empty = run({"profile", "list", "-o", "json"});
  EXPECT_EQ(nlohmann::json::parse(empty.out),
            nlohmann::json::parse(R"({"items":[],"limit":0,"offset":0,"total":0})"));
  for (const char* name : {"b", "a", "c"}) {
    ASSERT_EQ(run({"profile", "add", "--name", name, "--domain", "wiki.example.com", "--token", "t",
                   "--non-interactive", "--insecure-storage"}).code, 0);
  }
  auto listed = nlohmann::json::parse(run({"profile", "list", "-o", "json", "--limit", "10"}).out);
  EXPECT_EQ(listed["limit"], 10);
  ASSERT_EQ(listed["items"].size(), 3u);
  EXPECT_EQ(listed["items"][0]["name"], "a");
  EXPECT_EQ(listed["items"][2]["active"], true);  // the last one added
  EXPECT_EQ(listed["items"][0]["credential_store"], "file");
  auto skipped = nlohmann::json::parse(run({"profile", "list", "-o", "json", "--offset", "5"}).out);
  EXPECT_EQ(skipped["total"], 3);
  EXPECT_EQ(skipped["limit"], 0);
  EXPECT_TRUE(skipped["items"].empty());

  Outcome use = run({"profile", "use", "a", "-o", "text"});
  EXPECT_EQ(use.out, "Active profile set to `a`\n");
  Outcome unknown = run({"profile", "use", "zz", "-o", "json"});
  EXPECT_EQ(unknown.code, 4);

  // Without --yes and without a terminal nothing is removed.
  Outcome refused = run({"profile", "remove", "a", "-o", "json"}, "y\n");
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("confirmation_required"), std::string::npos);
  EXPECT_NE(config_text().find("\"a\""), std::string::npos);
  Outcome removed = run({"profile", "remove", "a", "--yes", "-o", "text"});
  EXPECT_EQ(removed.out, "Removed profile `a`\n");
  auto after = nlohmann::json::parse(config_text());
  EXPECT_EQ(after["active_profile"], "b");
  EXPECT_FALSE(after["profiles"].contains("a"));

  Outcome text_show = run({"config", "show", "-o", "text"});
  EXPECT_NE(text_show.out.find(" - "), std::string::npos);  // no expires_at
  Outcome path = run({"config", "path", "-o", "text"});
  EXPECT_EQ(path.out, (root_ / "velmora-cli" / "config.json").string() + "\n");
}

TEST_F(CommandsTest, KeychainProfileKeepsTheTokenOutOfTheFile) {
  if (!keyring_available()) GTEST_SKIP() << "no private Secret Service session";
  const std::string name = "e2e-kc-" + std::to_string(::getpid());
  Outcome add = run({"profile", "add", "--name", name, "--domain", "https://team.atlassian.net/",
                 "--username", "me@example.com", "--token-stdin", "--non-interactive", "-o", "text"},
                std::string(kToken) + "\n");
  ASSERT_EQ(add.code, 0) << add.err;
  EXPECT_NE(add.err.find("Stored profile `" + name + "`"), std::string::npos);
  auto cfg = nlohmann::json::parse(config_text());
  const auto& p = cfg["profiles"][name];
  EXPECT_EQ(p["credential_store"], "keyring");
  EXPECT_EQ(p["provider"], "cloud");
  EXPECT_EQ(p["api_path"], "/wiki/rest/api");
  EXPECT_EQ(p["auth"]["type"], "basic");
  EXPECT_FALSE(p["auth"].contains("token"));
  EXPECT_EQ(*require_keychain_credential(name), kToken);
  auto show = nlohmann::json::parse(run({"config", "show", "-o", "json"}).out);
  EXPECT_EQ(show["credential_store"], "os-keychain");
  EXPECT_EQ(run({"profile", "remove", name, "--yes"}).code, 0);
  EXPECT_FALSE(read_keychain_credential(name)->has_value());
  EXPECT_EQ(all_output_.find(kToken), std::string::npos);
}

TEST_F(CommandsTest, LoginWithoutOptionsAndInit) {
  Outcome guided = run({"auth", "login", "-o", "json"});
  EXPECT_EQ(guided.code, 2);
  EXPECT_NE(guided.err.find("guided authentication requires an interactive terminal"), std::string::npos);
  Outcome init_text = run({"init", "-o", "text"});
  EXPECT_EQ(init_text.code, 2);
  EXPECT_NE(init_text.err.find("interactive setup requires a terminal"), std::string::npos);

  Outcome doc = run({"init", "-o", "json"}, "", {{"VELMORA_DOMAIN", "https://secret-site.example"}});
  ASSERT_EQ(doc.code, 0);
  auto j = nlohmann::json::parse(doc.out);
  EXPECT_EQ(j["configExists"], false);
  EXPECT_EQ(j["configPath"], (root_ / "velmora-cli" / "config.json").string());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cloudTokenUrl", "configExists", "configPath", "dcPatDocs",
                                            "envVars", "example"}));
  EXPECT_EQ(j["example"]["profiles"]["datacenter"]["auth"], nlohmann::json({{"type", "bearer"}}));
  EXPECT_FALSE(j["example"]["profiles"]["datacenter"].contains("cloud_id"));
  EXPECT_EQ(doc.out.find("secret-site"), std::string::npos);
  fs::create_directories(config_file().parent_path());
  std::ofstream(config_file()) << "not json";
  EXPECT_EQ(nlohmann::json::parse(run({"init", "-o", "json"}).out)["configExists"], true);
}

// A password typed into the site address would travel in every error and
// sit in config.json: such an address is refused wherever it comes from,
// before any request or save, and one saved earlier is shown without it.
TEST_F(CommandsTest, SiteAddressWithUserInformationIsRefusedAndNeverShown) {
  constexpr const char* kPassword = "pw-SECRET-5521";
  // The JSON report is the last line of standard error.
  auto report = [](const Outcome& o) {
    std::string text = o.err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return nlohmann::json::parse(text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1))["error"];
  };
  testing::FakeOptions opts;
  opts.expected_authorization = "";
  testing::FakeConfluence server(opts);
  server.add_space("ENG", "Engineering");
  const std::string host = server.url().substr(std::string("http://").size());  // 127.0.0.1:port
  const std::vector<std::string> addresses = {"http://alice:" + std::string(kPassword) + "@" + host,
                                              "alice:" + std::string(kPassword) + "@" + host + "/wiki",
                                              "http://alice@" + host + "/"};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    for (const char* command : {"auth", "profile"}) {
      std::vector<std::string> args = command == std::string("auth")
                                          ? std::vector<std::string>{"auth", "login", "--name", "p"}
                                          : std::vector<std::string>{"profile", "add", "--name", "p"};
      for (const char* a : {"--domain", "", "--token", "t", "--non-interactive", "--insecure-storage", "-o", "json"})
        args.push_back(*a ? a : address);
      Outcome refused = run(args);
      EXPECT_EQ(refused.code, 2) << refused.err;
      auto error = report(refused);
      EXPECT_EQ(error["kind"], "invalid_input");
      EXPECT_NE(error["message"].get<std::string>().find("--domain holds a user name or password"),
                std::string::npos);
      EXPECT_NE(error["hint"].get<std::string>().find("--username"), std::string::npos);
      EXPECT_FALSE(fs::exists(config_file()));
    }
    Outcome from_env = run({"space", "list", "-o", "json"}, "",
                           {{"VELMORA_DOMAIN", address}, {"VELMORA_API_TOKEN", "t"}});
    EXPECT_EQ(from_env.code, 2) << from_env.err;
    EXPECT_NE(from_env.err.find("VELMORA_DOMAIN holds a user name or password"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());

  // Saved by an older version: refused for use, listed and shown clean.
  const std::string saved = "http://alice:" + std::string(kPassword) + "@" + host;
  fs::create_directories(config_file().parent_path());
  std::ofstream(config_file()) << nlohmann::json{
      {"active_profile", "old"},
      {"profiles",
       {{"old",
         {{"provider", "data_center"}, {"base_url", saved}, {"api_path", "/rest/api"},
          {"auth", {{"type", "bearer"}, {"token", "t"}}}, {"credential_store", "file"}}}}}}.dump();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"space", "list", "-o", "json"},
                                               std::vector<std::string>{"auth", "status", "-o", "json"}}) {
    Outcome refused = run(args);
    EXPECT_EQ(refused.code, 3) << refused.err;
    auto error = report(refused);
    EXPECT_EQ(error["message"], "the site address of profile `old` holds a user name or password: `" +
                                    server.url() + "`");
    EXPECT_NE(error["hint"].get<std::string>().find("velmora auth login --profile old"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
  Outcome shown = run({"config", "show", "-o", "json"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(nlohmann::json::parse(shown.out)["base_url"], server.url());
  Outcome listed = run({"profile", "list", "-o", "json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out)["items"][0]["base_url"], server.url());
  for (const char* command : {"config", "profile"}) {
    Outcome text = run({command, command == std::string("config") ? "show" : "list", "-o", "text"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find(server.url()), std::string::npos) << text.out;
  }
  EXPECT_EQ(all_output_.find(kPassword), std::string::npos) << all_output_;
  EXPECT_EQ(all_output_.find("alice"), std::string::npos) << all_output_;
}

// Without a terminal, init points at the options that set a profile up, and
// those options, filled in, do.
TEST_F(CommandsTest, InitWithoutATerminalPointsAtOptionsThatWork) {
  Outcome init = run({"init", "-o", "text"});
  EXPECT_EQ(init.code, 2);
  std::ifstream golden(fs::path(VELMORA_SOURCE_DIR) / "tests/e2e/config/golden/init-without-terminal.txt");
  EXPECT_EQ(init.err, std::string(std::istreambuf_iterator<char>(golden), {}));
  testing::FakeConfluence server;
  Outcome bearer = run({"auth", "login", "--non-interactive", "--domain", server.url(), "--auth-type", "bearer",
                        "--token-stdin", "--insecure-storage", "-o", "json"},
                       "test-token\n");
  EXPECT_EQ(bearer.code, 0) << bearer.err;
  Outcome basic = run({"auth", "login", "--name", "b", "--non-interactive", "--domain", server.url(), "--auth-type",
                       "basic", "--username", "alice", "--token-stdin", "--insecure-storage", "-o", "json"},
                      "pw\n");
  EXPECT_EQ(basic.code, 0) << basic.err;
  EXPECT_EQ(nlohmann::json::parse(basic.out)["auth"]["type"], "basic");
}

// Options that answer every question, the token from standard input: no
// question is asked, and without a keychain the failure names the way on.
TEST_F(CommandsTest, LoginByOptionsFromAPipeAsksNothing) {
  testing::FakeConfluence server;
  const std::map<std::string, std::string> no_keychain = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  const std::vector<std::string> login = {"auth", "login", "--domain", server.url(), "--auth-type", "bearer",
                                          "--token-stdin", "-o", "json"};
  Outcome refused = run(login, "test-token\n", no_keychain);
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_EQ(refused.err.find("read-only mode?"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("fallback instead?"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("; pass --insecure-storage to use the protected config file"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(config_file()));

  std::vector<std::string> insecure = login;
  insecure.push_back("--insecure-storage");
  Outcome stored = run(insecure, "test-token\n", no_keychain);
  EXPECT_EQ(stored.code, 0) << stored.err;
  EXPECT_EQ(stored.err, "");
  EXPECT_EQ(nlohmann::json::parse(stored.out)["read_only"], false);
}

// A profile named twice in config.json: the later one is used, and the
// user hears once that the next save drops the earlier one.
TEST_F(CommandsTest, AProfileNamedTwiceIsWarnedAboutOnce) {
  fs::create_directories(config_file().parent_path());
  std::ofstream(config_file()) << R"({"active_profile": "work", "profiles": {
    "work": {"provider": "data_center", "base_url": "https://old.example.com", "api_path": "/rest/api",
             "auth": {"type": "bearer", "token": "old-token"}},
    "home": {"provider": "data_center", "base_url": "https://home.example.com", "api_path": "/rest/api",
             "auth": {"type": "bearer", "token": "t"}},
    "work": {"provider": "data_center", "base_url": "https://new.example.com", "api_path": "/rest/api",
             "auth": {"type": "bearer", "token": "new-token"}}}})";
  const std::string warning = "warning: " + config_file().string() +
                              " names profile `work` twice; the later one is used, and the next save of the "
                              "configuration drops the earlier one and its token\n";
  Outcome listed = run({"profile", "list", "-o", "json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.err, warning);
  EXPECT_EQ(nlohmann::json::parse(listed.out)["items"][1]["base_url"], "https://new.example.com");
  // A command that reads the configuration more than once warns once too.
  Outcome login = run({"auth", "login", "--name", "other", "--domain", "wiki.example.com", "--token", "t",
                       "--non-interactive", "--insecure-storage", "-o", "json"});
  ASSERT_EQ(login.code, 0) << login.err;
  EXPECT_EQ(login.err, warning);
  EXPECT_EQ(run({"profile", "list", "-o", "json"}).err, "") << "the save kept only the later one";
}

// After a logout the profile holds no token: it is listed as having none.
TEST_F(CommandsTest, ALoggedOutProfileListsNoCredentialStore) {
  ASSERT_EQ(run({"profile", "add", "--name", "p", "--domain", "wiki.example.com", "--token", "t",
                 "--non-interactive", "--insecure-storage"}).code, 0);
  ASSERT_EQ(run({"auth", "logout", "--yes"}).code, 0);
  Outcome json_list = run({"profile", "list", "-o", "json"});
  EXPECT_EQ(nlohmann::json::parse(json_list.out)["items"][0]["credential_store"], "none");
  Outcome text_list = run({"profile", "list", "-o", "text"});
  EXPECT_NE(text_list.out.find(" none "), std::string::npos) << text_list.out;
  EXPECT_EQ(text_list.out.find("legacy-config"), std::string::npos) << text_list.out;
  // An older profile with its token inline and no store recorded stays so.
  fs::create_directories(config_file().parent_path());
  std::ofstream(config_file()) << R"({"profiles": {"old": {"provider": "data_center",
    "base_url": "https://old.example.com", "api_path": "/rest/api", "auth": {"type": "bearer", "token": "t"}}}})";
  EXPECT_EQ(nlohmann::json::parse(run({"profile", "list", "-o", "json"}).out)["items"][0]["credential_store"],
            "legacy-config");
}

// The wizard sets a new Data Center profile up with a token; a site that
// takes only basic authentication refuses it, and the wizard names the
// command that sets such a site up.
TEST_F(CommandsTest, InitAtABasicAuthenticationSitePointsAtBasicLogin) {
  testing::FakeOptions opts;
  opts.expected_authorization = "Basic YWxpY2U6cHc=";
  testing::FakeConfluence server(opts);
  testing::RunOptions options;
  options.env = testing::base_env(root_, root_);
  options.env["NO_COLOR"] = "1";
  options.scratch = root_;
  // The site, "paste" (the default), the token, read-only, and no to saving.
  options.tty_input = server.url() + "\n\npasted-token\n\n\n";
  const auto r = testing::run_binary(VELMORA_BINARY, {"init", "-o", "text"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Verifying credentials... \u2716"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  If this site takes basic authentication, `velmora auth login --domain " + server.url() +
                       " --auth-type basic --username NAME` sets it up.\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(config_file()));
}

// The secret prompt through a real terminal: nothing typed is echoed, and
// Ctrl-C ends the process with the terminal's echo back on.
class SecretPromptTest : public CommandsTest {
 protected:
  // Starts `profile add` on a fresh pseudo-terminal and waits for the
  // secret question.
  pid_t start(int& master, int& slave) {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::close(master);
      setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
      unsetenv("VELMORA_API_TOKEN");
      unsetenv("VELMORA_TOKEN");
      unsetenv("VELMORA_PASSWORD");
      unsetenv("VELMORA_BEARER_TOKEN");
      ::execl(VELMORA_BINARY, VELMORA_BINARY, "profile", "add", "--name", "p", "--domain",
              "https://wiki.example.com", "--insecure-storage", "--no-color", static_cast<char*>(nullptr));
      _exit(127);
    }
    wait_for(master, "API token or password: ");
    return pid;
  }
  bool wait_for(int master, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen_.find(text) != std::string::npos) return true;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[1024];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return false;
        screen_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return screen_.find(text) != std::string::npos;
  }
  std::string screen_;
};

TEST_F(SecretPromptTest, TypedSecretIsNotEchoed) {
  int master = -1, slave = -1;
  pid_t pid = start(master, slave);
  ASSERT_NE(screen_.find("API token or password: "), std::string::npos) << screen_;
  // Echo is off before the prompt shows, so typing at once echoes nothing.
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  const std::string secret = "typed-SECRET-42";
  ASSERT_GT(::write(master, (secret + "\n").data(), secret.size() + 1), 0);
  ASSERT_TRUE(wait_for(master, "Enable read-only mode?")) << screen_;
  ASSERT_GT(::write(master, "n\n", 2), 0);
  int status = wait_exit(pid);
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
    char buf[1024];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen_.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen_;
  EXPECT_EQ(screen_.find(secret), std::string::npos) << screen_;
  EXPECT_EQ(screen_.find("\x1b["), std::string::npos);  // --no-color, even on a terminal
  EXPECT_NE(config_text().find(secret), std::string::npos);
  ::close(master);
  ::close(slave);
}

TEST_F(SecretPromptTest, CtrlCRestoresEchoAndEndsTheProcess) {
  int master = -1, slave = -1;
  pid_t pid = start(master, slave);
  ASSERT_NE(screen_.find("API token or password: "), std::string::npos) << screen_;
  ASSERT_GT(::write(master, "half", 4), 0);
  ::usleep(100000);
  ASSERT_GT(::write(master, "\x03", 1), 0);
  int status = wait_exit(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_FALSE(fs::exists(config_file()));
  ::close(master);
  ::close(slave);
}

TEST_F(SecretPromptTest, EndOfInputAtTheSecretPromptFailsInsteadOfAskingAgain) {
  int master = -1, slave = -1;
  pid_t pid = start(master, slave);
  ASSERT_NE(screen_.find("API token or password: "), std::string::npos) << screen_;
  ASSERT_GT(::write(master, "\x04", 1), 0);  // Ctrl-D
  int status = wait_exit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_FALSE(fs::exists(config_file()));
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace velmora
