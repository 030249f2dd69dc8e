// `velmora doctor` as the real binary against the fake site: passing,
// warning and failing checks, --offline, the exit code of the first failing
// kind, and the JSON and text reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeConfluence;
using testing::RunResult;

constexpr const char* kToken = "Dr-7c1e-SECRET-4410";

// The UTC date `days` from today, "%Y-%m-%d".
std::string date_in_days(int days) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

testing::FakeOptions site_options() {
  testing::FakeOptions o;
  o.expected_authorization = std::string("Bearer ") + kToken;
  return o;
}

class DoctorE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-doctor-e2e");
    fs::create_directories(home_ / "config" / "velmora-cli");
    site_.add_space("DEV", "Development");
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path config_file() const { return home_ / "config" / "velmora-cli" / "config.json"; }

  // One stored profile "work" on the fake site with its token kept inline.
  void write_profile(const std::optional<std::string>& expires_at = std::nullopt,
                     const std::string& base_url = "", const std::string& token = kToken) {
    json profile = {{"provider", "data_center"},
                    {"base_url", base_url.empty() ? site_.url() : base_url},
                    {"api_path", "/rest/api"},
                    {"auth", {{"type", "bearer"}, {"token", token}}},
                    {"credential_store", "file"},
                    {"read_only", false}};
    if (expires_at) profile["expires_at"] = *expires_at;
    testing::write_config(home_ / "config", {{"active_profile", "work"}, {"profiles", {{"work", profile}}}});
  }

  // Runs velmora with a private configuration directory and standard input
  // from /dev/null; both outputs go to files, so standard output is not a
  // terminal. Killed and failed after 30 s.
  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_extra = {}) {
    testing::RunOptions options;
    options.env = testing::base_env(home_, home_ / "config");
    options.scratch = home_;
    options.cwd = home_;
    for (const auto& [k, v] : env_extra) options.env[k] = v;
    RunResult r = testing::run_binary(VELMORA_BINARY, args, options);
    EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    return r;
  }

  // A pulled, unchanged sync tree of one page.
  fs::path pulled_tree() {
    const std::string id = site_.add_page("DEV", "Release Notes", "<p>notes</p>");
    auto pulled = run({"-o", "json", "pull", "page", id, "tree"});
    EXPECT_EQ(pulled.code, 0) << pulled.err;
    return home_ / "tree";
  }

  FakeConfluence site_{site_options()};
  fs::path home_;
};

// name -> [status, details] of a JSON report, in order.
std::vector<std::vector<std::string>> checks_of(const json& report) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : report["checks"]) out.push_back({c["name"], c["status"], c["details"]});
  return out;
}

void expect_failure(const RunResult& r, int code, const std::string& kind, const std::string& message) {
  EXPECT_EQ(r.code, code) << r.out << r.err;
  const json e = r.err_json();
  EXPECT_EQ(e["error"]["kind"], kind) << r.err;
  EXPECT_EQ(e["error"]["message"], message) << r.err;
  EXPECT_EQ(e["error"]["exit_code"], code);
  EXPECT_FALSE(e["error"].contains("hint")) << r.err;
}

TEST_F(DoctorE2E, EveryCheckPasses) {
  write_profile(date_in_days(400));
  const fs::path tree = pulled_tree();
  site_.clear_requests();

  auto r = run({"doctor", "--space", "DEV", "--path", tree.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json report = r.out_json();
  EXPECT_EQ(report["config_path"], config_file().string());
  EXPECT_EQ(report["config_exists"], true);
  EXPECT_EQ(report["active_profile"], "work");
  EXPECT_EQ(report["stored_profiles"], 1);
  EXPECT_EQ(report["resolved_profile"]["name"], "work");
  EXPECT_EQ(report["resolved_profile"]["auth"]["token"], "***");
  const std::vector<std::vector<std::string>> expected = {
      {"config_file", "pass", "config file found at " + config_file().string()},
      {"profile_store", "pass", "1 stored profile(s)"},
      {"profile_resolution", "pass", "resolved profile `work`"},
      {"base_url", "pass", "using host 127.0.0.1"},
      {"auth", "pass", "bearer auth configured with a 19-character secret"},
      {"token_expiration", "pass", "token expires " + date_in_days(400)},
      {"connectivity", "pass", "data_center API reachable at " + site_.url()},
      {"space_access", "pass", "resolved space `DEV` (Development)"},
      {"sync_path", "pass", "local sync tree parsed successfully (1 planned item(s))"}};
  EXPECT_EQ(checks_of(report), expected);
  EXPECT_EQ(report["summary"], json::parse(R"({"passed":9,"warned":0,"failed":0})"));
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 7u);
  EXPECT_FALSE(site_.requests().empty());
  for (const auto& req : site_.requests()) EXPECT_EQ(req.method, "GET") << req.target;

  auto text = run({"-o", "text", "doctor", "--space", "DEV"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Configuration:\n  path: ", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("\n  exists: yes\n  active profile: work\n  stored profiles: 1\n\nResolved profile:\n"
                          "  name: work\n  provider: data_center\n  base URL: " + site_.url() +
                          "\n  API path: /rest/api\n  auth: bearer\n  read only: false\n\nChecks:\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n  pass space_access: resolved space `DEV` (Development)\n"), std::string::npos);
  EXPECT_TRUE(text.out.ends_with("\n\nDoctor summary: 8 passed, 0 warned, 0 failed\n")) << text.out;
}

TEST_F(DoctorE2E, OfflineWarnsAndLeavesTheSiteAlone) {
  write_profile(date_in_days(10));
  auto r = run({"doctor", "--offline", "--space", "DEV"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto checks = checks_of(r.out_json());
  std::vector<std::string> names;
  for (const auto& c : checks) names.push_back(c[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"config_file", "profile_store", "profile_resolution", "base_url",
                                             "auth", "token_expiration", "connectivity"}));
  EXPECT_EQ(checks[5], (std::vector<std::string>{"token_expiration", "warn",
                                                 "token expires soon (" + date_in_days(10) + ")"}));
  EXPECT_EQ(checks[6], (std::vector<std::string>{"connectivity", "warn", "network checks skipped"}));
  EXPECT_EQ(r.out_json()["summary"], json::parse(R"({"passed":5,"warned":2,"failed":0})"));
  EXPECT_TRUE(site_.requests().empty());

  auto text = run({"-o", "text", "doctor", "--offline"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("\n  warn connectivity: network checks skipped\n"), std::string::npos) << text.out;
  EXPECT_TRUE(text.out.ends_with("Doctor summary: 5 passed, 2 warned, 0 failed\n")) << text.out;
}

TEST_F(DoctorE2E, FailingChecksRunOnAndTheFirstKindSetsTheExitCode) {
  // An expired token fails before the network checks; the later failures
  // do not change the kind.
  write_profile(date_in_days(-3));
  auto expired = run({"doctor", "--space", "NOPE", "--path", "missing"});
  expect_failure(expired, 3, "auth", "doctor found 3 failing check(s)");
  auto checks = checks_of(expired.out_json());
  ASSERT_EQ(checks.size(), 9u);
  EXPECT_EQ(checks[5], (std::vector<std::string>{"token_expiration", "fail",
                                                 "token expired " + date_in_days(-3) + "; run `velmora auth login`"}));
  EXPECT_EQ(checks[6][1], "pass");
  EXPECT_EQ(checks[7], (std::vector<std::string>{"space_access", "fail",
                                                 "failed to access space `NOPE`: space `NOPE` not found"}));
  EXPECT_EQ(checks[8], (std::vector<std::string>{"sync_path", "fail", "path `missing` does not exist"}));

  write_profile();
  expect_failure(run({"doctor", "--space", "NOPE"}), 4, "not_found", "doctor found 1 failing check(s)");
  expect_failure(run({"doctor", "--path", "missing"}), 4, "not_found", "doctor found 1 failing check(s)");

  // A tree without any index.md: the planner's refusal is the check's.
  fs::create_directories(home_ / "empty");
  auto empty = run({"doctor", "--offline", "--path", "empty"});
  expect_failure(empty, 2, "invalid_input", "doctor found 1 failing check(s)");
  EXPECT_EQ(checks_of(empty.out_json()).back(),
            (std::vector<std::string>{"sync_path", "fail",
                                      "failed to inspect `empty`: sync path `empty` contains no index.md documents"}));
  EXPECT_EQ(empty.out_json()["summary"], json::parse(R"({"passed":6,"warned":1,"failed":1})"));
}

// The sync path check says what plan says with the doctor's profile: a
// tree apply would refuse before any request fails it, with that refusal.
TEST_F(DoctorE2E, SyncPathFailsOverWhatApplyWouldRefuse) {
  write_profile();
  const fs::path tree = pulled_tree();
  fs::path page;
  for (const auto& entry : fs::directory_iterator(tree)) page = entry.path();
  std::ofstream(page / "index.md", std::ios::app) << "\nSee [gone](../gone--99/index.md).\n";
  // The path as the doctor was given it.
  const std::string refusal = "document " + (fs::path("tree") / page.filename() / "index.md").string() +
                              " links to `../gone--99/index.md`, which is no page directory of the sync tree";

  auto r = run({"doctor", "--offline", "--path", "tree"});
  expect_failure(r, 2, "invalid_input", "doctor found 1 failing check(s)");
  EXPECT_EQ(checks_of(r.out_json()).back(),
            (std::vector<std::string>{"sync_path", "fail", "failed to inspect `tree`: " + refusal}));

  // Another site in the profile: the tree's site is refused first, as plan
  // and apply refuse it.
  write_profile(std::nullopt, "http://127.0.0.1:9/other");
  r = run({"doctor", "--offline", "--path", "tree"});
  EXPECT_EQ(r.code, 2) << r.err;
  const std::string details = checks_of(r.out_json()).back()[2];
  EXPECT_NE(details.find("was pulled from " + site_.url() + ", but the profile's site is http://127.0.0.1:9/other"),
            std::string::npos)
      << details;
}

TEST_F(DoctorE2E, BlankSecretFailsAuth) {
  write_profile(std::nullopt, "", "   ");
  auto r = run({"doctor", "--offline"});
  expect_failure(r, 3, "auth", "doctor found 1 failing check(s)");
  const auto checks = checks_of(r.out_json());
  ASSERT_EQ(checks.size(), 7u);
  EXPECT_EQ(checks[4], (std::vector<std::string>{"auth", "fail", "bearer auth configured with a 3-character secret"}));
  EXPECT_EQ(checks[5], (std::vector<std::string>{"token_expiration", "pass",
                                                 "token expiry is not recorded (optional metadata)"}));
}

TEST_F(DoctorE2E, ConnectionFailuresAreClassified) {
  // A token the site refuses: both network checks fail, kind auth.
  write_profile();
  auto refused = run({"doctor", "--space", "DEV"}, {{"VELMORA_TOKEN", "wrong"}});
  expect_failure(refused, 3, "auth", "doctor found 2 failing check(s)");
  const auto checks = checks_of(refused.out_json());
  ASSERT_EQ(checks.size(), 8u);
  EXPECT_EQ(checks[6][0], "connectivity");
  EXPECT_EQ(checks[6][1], "fail");
  EXPECT_EQ(checks[7][0], "space_access");
  EXPECT_EQ(checks[7][1], "fail");

  // Nothing listens: network, exit 5, in text mode too.
  write_profile(std::nullopt, "http://127.0.0.1:1");
  auto down = run({"doctor"});
  expect_failure(down, 5, "network", "doctor found 1 failing check(s)");
  EXPECT_EQ(checks_of(down.out_json())[6][1], "fail");
  auto down_text = run({"-o", "text", "doctor"});
  EXPECT_EQ(down_text.code, 5);
  EXPECT_NE(down_text.out.find("\n  fail connectivity: "), std::string::npos) << down_text.out;
  EXPECT_EQ(down_text.err, "error: doctor found 1 failing check(s)\n");
}

TEST_F(DoctorE2E, InvalidBaseUrlFailsButConnectivityStillRuns) {
  write_profile(std::nullopt, "http://[broken");
  auto r = run({"doctor"});
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_EQ(r.err_json()["error"]["kind"], "invalid_input");
  const auto checks = checks_of(r.out_json());
  ASSERT_EQ(checks.size(), 7u);
  EXPECT_EQ(checks[3][0], "base_url");
  EXPECT_EQ(checks[3][1], "fail");
  EXPECT_EQ(checks[3][2].rfind("invalid base URL `http://[broken", 0), 0u) << checks[3][2];
  EXPECT_EQ(checks[6][0], "connectivity");
}

TEST_F(DoctorE2E, UnreadableConfigurationStopsAfterTheLoad) {
  std::ofstream(config_file()) << "{ not json";
  auto r = run({"doctor", "--space", "DEV"});
  const json report = r.out_json();
  EXPECT_EQ(report["active_profile"], nullptr);
  EXPECT_EQ(report["stored_profiles"], 0);
  EXPECT_EQ(report["resolved_profile"], nullptr);
  const auto checks = checks_of(report);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0][1], "pass");
  EXPECT_EQ(checks[1][0], "config_load");
  EXPECT_EQ(checks[1][1], "fail");
  EXPECT_EQ(report["summary"], json::parse(R"({"passed":1,"warned":0,"failed":1})"));
  const json e = r.err_json();
  const std::string message = e["error"]["message"];
  // The check holds the outermost message, the final error the whole chain.
  EXPECT_EQ(message.rfind("doctor found 1 failing check(s): " + checks[1][2] + ": ", 0), 0u) << message;
  EXPECT_EQ(r.code, e["error"]["exit_code"].get<int>());
  EXPECT_TRUE(site_.requests().empty());

  auto text = run({"-o", "text", "doctor"});
  // (The long temporary path wraps onto a second line.)
  EXPECT_EQ(text.out.rfind("Configuration:\n  path: ", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("\n  exists: yes\n  active profile: -\n  stored profiles: 0\n\nChecks:\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("Resolved profile:"), std::string::npos);
  EXPECT_TRUE(text.out.ends_with("\n\nDoctor summary: 1 passed, 0 warned, 1 failed\n")) << text.out;
}

TEST_F(DoctorE2E, MissingConfigurationUsesTheEnvironment) {
  // No file and no variables: resolution fails and ends the checks.
  auto none = run({"doctor"});
  const auto stopped = checks_of(none.out_json());
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(stopped[0][0], "config_file");
  EXPECT_EQ(stopped[0][1], "warn");
  EXPECT_EQ(stopped[1], (std::vector<std::string>{"profile_store", "pass", "0 stored profile(s)"}));
  EXPECT_EQ(stopped[2][0], "profile_resolution");
  EXPECT_EQ(stopped[2][1], "fail");
  const std::string message = none.err_json()["error"]["message"];
  EXPECT_EQ(message.rfind("doctor found 1 failing check(s): " + stopped[2][2], 0), 0u) << message;
  EXPECT_NE(none.code, 0);

  // The variables alone make a working profile.
  auto env = run({"doctor"}, {{"VELMORA_DOMAIN", site_.url()},
                              {"VELMORA_PROVIDER", "data-center"},
                              {"VELMORA_AUTH_TYPE", "bearer"},
                              {"VELMORA_TOKEN", kToken}});
  ASSERT_EQ(env.code, 0) << env.err;
  const json report = env.out_json();
  EXPECT_EQ(report["config_exists"], false);
  EXPECT_EQ(report["summary"], json::parse(R"({"passed":6,"warned":1,"failed":0})"));
}

}  // namespace
}  // namespace velmora
