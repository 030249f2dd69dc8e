// A pull into an existing folder replaces the entries in it, never the
// folder: a shell or an editor in it stays in it. Killed at each step of the
// swap, the real binary leaves a tree the next plan, pull or doctor carries
// on to the new pull, never a mix, with nothing of the user's lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeConfluence;
using testing::FaultStep;
using testing::RunResult;

std::string names_joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

struct stat entry_stat(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Every entry below `dir`, with a file's bytes; sidecars by name only, as
// they record when they were written.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const bool shown = e.is_regular_file() && e.path().filename() != ".velmora.json";
    out[fs::relative(e.path(), dir).string()] = shown ? testing::read_text(e.path()) : "";
  }
  return out;
}

class InPlaceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-in-place");
    fs::create_directories(home_ / "config");
    fs::create_directories(work());
    site_.add_space("DEV", "Development");
    alpha_ = site_.add_page("DEV", "Alpha", "<p>one</p>");
    site_.add_attachment(alpha_, "a.txt", "alpha", "text/plain");
    child_ = site_.add_page("DEV", "Alpha Child", "<p>one</p>", alpha_);
    beta_ = site_.add_page("DEV", "Beta", "<p>one</p>");
    gamma_ = site_.add_page("DEV", "Gamma", "<p>one</p>");
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path work() const { return home_ / "work"; }
  fs::path docs() const { return work() / "docs"; }

  RunResult run(const std::vector<std::string>& args, const std::string& fault_at = {},
                const std::optional<fs::path>& cwd = std::nullopt) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    if (!fault_at.empty()) options.env["VELMORA_FAULT_AT"] = fault_at;
    options.scratch = home_;
    options.cwd = cwd.value_or(work());
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // The site as the next pull finds it: every page edited, Gamma gone, a
  // new page Delta.
  void edit_site() {
    site_.edit([&](std::map<std::string, testing::FakeContent>& contents, std::vector<testing::FakeSpace>&) {
      for (const auto& id : {alpha_, child_, beta_}) {
        contents[id].body = "<p>two</p>";
        contents[id].version += 1;
      }
      contents.erase(gamma_);
    });
    delta_ = site_.add_page("DEV", "Delta", "<p>two</p>");
  }

  // The new pull as it must stand in the folder: its pages, each saying
  // "two", and the user's files beside them.
  void expect_new_tree() {
    std::vector<std::string> pages, bodies;
    for (const auto& [path, bytes] : files_below(docs())) {
      if (!path.ends_with("index.md")) continue;
      pages.push_back(fs::path(path).parent_path().string());
      if (bytes.find("two") == std::string::npos) bodies.push_back(path);
    }
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (std::vector<std::string>{"alpha--" + alpha_, "alpha--" + alpha_ + "/alpha-child--" + child_,
                                               "beta--" + beta_, "delta--" + delta_}));
    EXPECT_TRUE(bodies.empty()) << "pages of the old pull: " << names_joined(bodies);
    EXPECT_EQ(testing::read_text(docs() / ("alpha--" + alpha_) / "attachments" / "a.txt"), "alpha");
    EXPECT_EQ(testing::read_text(docs() / "NOTES.txt"), "mine");
    EXPECT_EQ(testing::read_text(docs() / ".git" / "HEAD"), "ref: refs/heads/main\n");
  }

  // Plan finds nothing to do.
  void expect_clean_plan() {
    auto plan = run({"-o", "json", "plan", "docs"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    const json items = json::parse(plan.out)["items"];
    ASSERT_EQ(items.size(), 1u) << plan.out;
    EXPECT_EQ(items[0]["action"], "noop");
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(work()))
      if (e.path().filename().string().starts_with(".velmora-")) out.push_back(e.path().filename().string());
    return out;
  }

  FakeConfluence site_;
  fs::path home_;
  std::string alpha_, child_, beta_, gamma_, delta_;
};

// Same inode, same mode, after a pull into an empty folder, over a pulled
// tree, and with --force over one holding local edits and a file of the
// user's.
TEST_F(InPlaceE2E, APullIntoAnExistingFolderKeepsTheFolder) {
  fs::create_directories(docs());
  ::chmod(docs().c_str(), 0750);
  const struct stat folder = entry_stat(docs());
  auto first = run({"pull", "space", "DEV", "docs"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(entry_stat(docs()).st_ino, folder.st_ino) << "an empty folder too";
  EXPECT_EQ(entry_stat(docs()).st_mode, folder.st_mode);

  edit_site();
  auto second = run({"pull", "space", "DEV", "docs"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(entry_stat(docs()).st_ino, folder.st_ino);
  EXPECT_EQ(entry_stat(docs()).st_mode, folder.st_mode);
  EXPECT_FALSE(fs::exists(docs() / ("gamma--" + gamma_)));

  const fs::path index = docs() / ("beta--" + beta_) / "index.md";
  testing::write_text(index, testing::read_text(index) + "\nLocal edit.\n");
  testing::write_text(docs() / "NOTES.txt", "mine");
  fs::create_directories(docs() / ".git");
  testing::write_text(docs() / ".git" / "HEAD", "ref: refs/heads/main\n");
  const auto notes = entry_stat(docs() / "NOTES.txt").st_ino;
  auto forced = run({"pull", "space", "DEV", "docs", "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(entry_stat(docs()).st_ino, folder.st_ino);
  EXPECT_EQ(entry_stat(docs()).st_mode, folder.st_mode);
  EXPECT_EQ(entry_stat(docs() / "NOTES.txt").st_ino, notes) << "left where it was, not linked anew";
  expect_new_tree();
  EXPECT_TRUE(leftovers().empty());
}

// `cd docs && velmora pull space DEV . && ls && velmora plan .` in one
// shell: the shell's folder is the pulled one, first into an empty folder,
// then over the pull.
TEST_F(InPlaceE2E, APullRunFromInsideTheDestinationLeavesTheShellInIt) {
  fs::create_directories(docs());
  testing::RunOptions sh;
  sh.env = testing::profile_env(home_, home_ / "config", site_.url());
  sh.env["VELMORA"] = VELMORA_BINARY;
  sh.scratch = home_;
  sh.cwd = docs();
  const std::string script = "\"$VELMORA\" -o text pull space DEV . >/dev/null && ls && \"$VELMORA\" -o json plan .";
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "over the pull" : "into an empty folder");
    if (again) edit_site();
    auto r = testing::run_binary("/bin/sh", {"-c", script}, sh);
    ASSERT_EQ(r.code, 0) << r.err;
    // `ls`, then the plan.
    ASSERT_NE(r.out.find("beta--" + beta_ + "\n"), std::string::npos) << r.out;
    const json items = json::parse(r.out.substr(r.out.find('{')))["items"];
    ASSERT_EQ(items.size(), 1u) << r.out;
    EXPECT_EQ(items[0]["action"], "noop");
    EXPECT_EQ(r.err, "");
  }
  // Killed halfway from inside: `plan .` from inside finds the swap beside
  // the folder and carries it on.
  site_.edit([&](std::map<std::string, testing::FakeContent>& contents, std::vector<testing::FakeSpace>&) {
    contents[alpha_].body = contents[beta_].body = "<p>three</p>";
    contents[alpha_].version += 1;
    contents[beta_].version += 1;
  });
  auto r = testing::run_binary(
      "/bin/sh", {"-c", "VELMORA_FAULT_AT=pull:entry-in#2 \"$VELMORA\" pull space DEV .; \"$VELMORA\" -o json plan ."},
      sh);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("\nnote: finished a pull into `.` that was stopped while it replaced its entries; `.` holds "
                       "the new pull\n"),
            std::string::npos)
      << r.err;  // after the shell's word on the kill
  const json items = json::parse(r.out)["items"];
  ASSERT_EQ(items.size(), 1u) << r.out;
  EXPECT_EQ(items[0]["action"], "noop");
  EXPECT_NE(testing::read_text(docs() / ("beta--" + beta_) / "index.md").find("three"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

// A pull refused because the folder changed while it ran leaves it as the
// user left it: same folder, same files.
TEST_F(InPlaceE2E, APullRefusedMidwayChangesNothing) {
  ASSERT_EQ(run({"pull", "space", "DEV", "docs"}).code, 0);
  const auto folder = entry_stat(docs()).st_ino;
  edit_site();
  site_.add_fault("GET", "/download/*", {FaultStep::delayed(std::chrono::milliseconds(1500))});
  RunResult refused;
  std::thread pulling([&] { refused = run({"-o", "json", "pull", "space", "DEV", "docs"}); });
  for (int i = 0; i < 1000 && leftovers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const fs::path index = docs() / ("beta--" + beta_) / "index.md";
  testing::write_text(index, testing::read_text(index) + "\nSaved while it ran.\n");
  const auto edited = files_below(docs());
  pulling.join();
  EXPECT_EQ(refused.code, 7) << refused.err;
  EXPECT_EQ(json::parse(refused.err)["error"]["message"],
            "pull destination `docs` changed while this pull ran; nothing in it was replaced");
  EXPECT_EQ(files_below(docs()), edited);
  EXPECT_EQ(entry_stat(docs()).st_ino, folder);
  EXPECT_TRUE(leftovers().empty());
}

// A page edited after the kill, before the next command, is still old: the
// swap carried on replaces it, and what it held stays in the backup, which
// the next pull will not pass until the user has dealt with it.
TEST_F(InPlaceE2E, AnEditMadeAfterTheKillIsKeptWhenTheSwapIsCarriedOn) {
  ASSERT_EQ(run({"pull", "space", "DEV", "docs"}).code, 0);
  edit_site();
  ASSERT_EQ(run({"pull", "space", "DEV", "docs"}, "pull:entry-in").code, -1);  // alpha swapped, beta not yet
  const fs::path beta = docs() / ("beta--" + beta_);
  testing::write_text(beta / "index.md", testing::read_text(beta / "index.md") + "\nWritten after the kill.\n");

  auto plan = run({"-o", "json", "plan", "docs"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  std::string backup;
  for (const auto& name : leftovers())
    if (name.starts_with(".velmora-backup-")) backup = name;
  ASSERT_FALSE(backup.empty());
  const std::string kept = "./" + backup + "/previous/beta--" + beta_;
  EXPECT_NE(plan.err.find("warning: `docs/beta--" + beta_ + "` changed while a pull replaced it; what it held is "
                          "kept in `" + kept + "`\n"),
            std::string::npos)
      << plan.err;
  EXPECT_NE(testing::read_text(work() / kept / "index.md").find("Written after the kill."), std::string::npos);
  EXPECT_NE(testing::read_text(beta / "index.md").find("two"), std::string::npos);
  auto refused = run({"-o", "json", "pull", "space", "DEV", "docs"});
  EXPECT_EQ(refused.code, 7) << refused.err;
  EXPECT_NE(json::parse(refused.err)["error"]["hint"].get<std::string>().find("changed while a pull replaced them"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::exists(work() / kept / "index.md"));
}

// Killed at one step of the swap, then plan, pull or doctor: the folder
// holds the new pull whole, in the same folder, with the user's files.
class SwapKillE2E : public InPlaceE2E,
                    public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(SwapKillE2E, TheNextCommandCarriesTheSwapOnToTheNewPull) {
  const std::string step = std::get<0>(GetParam());
  const std::string next = std::get<1>(GetParam());
  const std::map<std::string, std::vector<std::string>> commands = {
      {"plan", {"plan", "docs"}},
      {"pull", {"pull", "space", "DEV", "docs", "--force"}},
      {"doctor", {"-o", "json", "doctor", "--offline", "--path", "docs"}},
  };
  ASSERT_EQ(run({"pull", "space", "DEV", "docs"}).code, 0);
  testing::write_text(docs() / "NOTES.txt", "mine");
  fs::create_directories(docs() / ".git");
  testing::write_text(docs() / ".git" / "HEAD", "ref: refs/heads/main\n");
  ::chmod(docs().c_str(), 0750);
  const struct stat folder = entry_stat(docs());
  edit_site();

  auto killed = run({"pull", "space", "DEV", "docs", "--force"}, step);
  ASSERT_EQ(killed.code, -1) << killed.err;
  auto carried = run(commands.at(next));
  if (next == "doctor") {
    bool passed = false;
    const json report = json::parse(carried.out);
    for (const auto& check : report["checks"])
      if (check["name"] == "sync_path") passed = check["status"] == "pass";
    EXPECT_TRUE(passed) << carried.out;
  } else {
    EXPECT_EQ(carried.code, 0) << carried.err;
  }
  const bool noted = carried.err.find("note: finished a pull into `docs` that was stopped while it replaced its "
                                      "entries; `docs` holds the new pull\n") != std::string::npos;
  EXPECT_EQ(noted, step != "pull:journal-removed") << carried.err;
  expect_new_tree();
  EXPECT_EQ(entry_stat(docs()).st_ino, folder.st_ino);
  EXPECT_EQ(entry_stat(docs()).st_mode, folder.st_mode);
  expect_clean_plan();
  // Whatever is left goes with the next pull.
  auto again = run({"pull", "space", "DEV", "docs", "--force"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(leftovers().empty()) << names_joined(leftovers());
  expect_new_tree();
}

// The entries are swapped in name order: alpha and beta (old and new),
// delta (new only), gamma (old only).
INSTANTIATE_TEST_SUITE_P(EveryStep, SwapKillE2E,
                         ::testing::Combine(::testing::Values("pull:swap-recorded", "pull:entry-aside",
                                                              "pull:entry-in", "pull:entry-aside#2", "pull:entry-in#2",
                                                              "pull:entry-in#3", "pull:entry-aside#3",
                                                              "pull:entries-moved", "pull:swap-done",
                                                              "pull:journal-removed"),
                                            ::testing::Values("plan", "pull", "doctor")),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param);
                           name = name.substr(name.find(':') + 1) + "_then_" + std::get<1>(info.param);
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
}  // namespace velmora
