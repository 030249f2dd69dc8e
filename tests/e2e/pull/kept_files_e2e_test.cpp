// What pull did not write stays: a pulled folder kept in git (real `git`
// runs beside the real binary) keeps its repository through pull, pull
// --force and a pull killed at the swap; --force keeps the user's own files
// while it discards edits to pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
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

class KeptFilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-kept");
    fs::create_directories(home_ / "config");
    fs::create_directories(work());
    site_.add_space("DEV", "Development");
    page_ = site_.add_page("DEV", "Home", "<p>Remote</p>");
    site_.add_attachment(page_, "a.txt", "alpha", "text/plain");
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path work() const { return home_ / "work"; }
  fs::path docs() const { return work() / "docs"; }
  fs::path page_dir() const { return docs() / ("home--" + page_); }

  RunResult run(const std::vector<std::string>& args, const std::string& fault_at = {}) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    if (!fault_at.empty()) options.env["VELMORA_FAULT_AT"] = fault_at;
    options.scratch = home_;
    options.cwd = work();
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // Real git, in `dir`, with a fixed identity and no user or system
  // configuration.
  RunResult git(const std::vector<std::string>& args, const fs::path& dir) {
    testing::RunOptions options;
    options.env = testing::base_env(home_, home_ / "config");
    options.env["GIT_CONFIG_NOSYSTEM"] = "1";
    options.env["GIT_AUTHOR_NAME"] = options.env["GIT_COMMITTER_NAME"] = "Tester";
    options.env["GIT_AUTHOR_EMAIL"] = options.env["GIT_COMMITTER_EMAIL"] = "tester@example.com";
    options.scratch = home_;
    options.cwd = dir;
    std::vector<std::string> all = {"-c", "init.defaultBranch=main", "-c", "core.autocrlf=false"};
    all.insert(all.end(), args.begin(), args.end());
    return testing::run_binary("/usr/bin/git", all, options);
  }

  // Pulls the page and commits the pulled folder with a .gitignore and a
  // .gitattributes beside it.
  void pull_into_git() {
    ASSERT_EQ(run({"pull", "page", page_, "docs"}).code, 0);
    ASSERT_EQ(git({"init", "-q"}, docs()).code, 0);
    testing::write_text(docs() / ".gitignore", "*.tmp\n");
    testing::write_text(docs() / ".gitattributes", "*.md text eol=lf\n");
    ASSERT_EQ(git({"add", "-A"}, docs()).code, 0);
    auto committed = git({"commit", "-q", "-m", "pulled"}, docs());
    ASSERT_EQ(committed.code, 0) << committed.err;
  }

  void edit_remotely(const std::string& body) {
    site_.edit([&](std::map<std::string, testing::FakeContent>& contents, std::vector<testing::FakeSpace>&) {
      contents[page_].body = body;
      contents[page_].version += 1;
    });
  }

  // The repository's history, one subject a line.
  std::string history() {
    auto log = git({"log", "--format=%s"}, docs());
    EXPECT_EQ(log.code, 0) << log.err;
    return log.out;
  }

  FakeConfluence site_;
  fs::path home_;
  std::string page_;
};

TEST_F(KeptFilesE2E, PullAndForcedPullKeepTheRepositoryAndForceKeepsTheUsersFiles) {
  pull_into_git();
  edit_remotely("<p>Second</p>");
  auto plain = run({"pull", "page", page_, "docs"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "") << "version control files are kept without a word";
  EXPECT_EQ(history(), "pulled\n");
  EXPECT_EQ(testing::read_text(docs() / ".gitignore"), "*.tmp\n");
  EXPECT_EQ(testing::read_text(docs() / ".gitattributes"), "*.md text eol=lf\n");
  // The repository sees the new pull as a change of the page it tracks.
  EXPECT_EQ(git({"status", "--porcelain"}, docs()).out,
            " M home--" + page_ + "/.velmora.json\n M home--" + page_ + "/index.md\n");
  ASSERT_EQ(git({"commit", "-q", "-am", "second"}, docs()).code, 0);

  // Edits to the page, attachments added and removed, files of the user's.
  const fs::path index = page_dir() / "index.md";
  testing::write_text(index, testing::read_text(index) + "\nLocal edit.\n");
  testing::write_text(page_dir() / "attachments" / "b.txt", "added");
  fs::remove(page_dir() / "attachments" / "a.txt");
  testing::write_text(docs() / "NOTES.txt", "my notes");
  testing::write_text(page_dir() / "draft.txt", "my draft");
  testing::write_text(docs() / "scratch" / "deep" / "x.txt", "x");
  auto refused = run({"pull", "page", page_, "docs"});
  EXPECT_EQ(refused.code, 7) << refused.err;
  EXPECT_NE(refused.err.find("--force to replace the pages with the server's (files pull did not write are kept)"),
            std::string::npos)
      << refused.err;

  edit_remotely("<p>Third</p>");
  auto forced = run({"pull", "page", page_, "docs", "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(forced.err, "warning: pull kept 3 file(s) or folder(s) in `docs` that it did not write: docs/NOTES.txt, "
                        "docs/home--" + page_ + "/draft.txt, docs/scratch\n");
  const std::string pulled = testing::read_text(index);
  EXPECT_EQ(pulled.find("Local edit."), std::string::npos) << pulled;
  EXPECT_NE(pulled.find("Third"), std::string::npos) << pulled;
  EXPECT_EQ(testing::read_text(page_dir() / "attachments" / "a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(page_dir() / "attachments" / "b.txt"));
  EXPECT_EQ(testing::read_text(docs() / "NOTES.txt"), "my notes");
  EXPECT_EQ(testing::read_text(page_dir() / "draft.txt"), "my draft");
  EXPECT_EQ(testing::read_text(docs() / "scratch" / "deep" / "x.txt"), "x");
  EXPECT_EQ(history(), "second\npulled\n");
  auto fsck = git({"fsck", "--no-progress"}, docs());
  EXPECT_EQ(fsck.code, 0) << fsck.err;
  for (const auto& e : fs::directory_iterator(work()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".velmora-")) << e.path();
}

// A ".git" file (a worktree's or a submodule's) and a ".git" link to a
// repository elsewhere are kept as they are: the link is never followed,
// so what it points at is neither copied nor touched.
TEST_F(KeptFilesE2E, AGitFileOrLinkIsKeptNeverFollowed) {
  ASSERT_EQ(run({"pull", "page", page_, "docs"}).code, 0);
  const fs::path store = home_ / "store";
  ASSERT_EQ(git({"init", "-q", "--separate-git-dir", store.string(), docs().string()}, work()).code, 0);
  ASSERT_EQ(git({"add", "-A"}, docs()).code, 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "pulled"}, docs()).code, 0);
  const std::string gitfile = testing::read_text(docs() / ".git");
  ASSERT_EQ(gitfile.rfind("gitdir: ", 0), 0u) << gitfile;

  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "link" : "file");
    if (as_link) {
      fs::remove(docs() / ".git");
      fs::create_directory_symlink(store, docs() / ".git");
    }
    testing::write_text(docs() / "NOTES.txt", "mine");
    for (const bool force : {false, true}) {
      SCOPED_TRACE(force ? "--force" : "plain");
      edit_remotely(force ? "<p>Forced</p>" : "<p>Plain</p>");
      std::vector<std::string> args = {"pull", "page", page_, "docs"};
      if (force) args.push_back("--force");
      auto r = run(args);
      if (!force) {
        // A file of the user's: only --force replaces the pages around it.
        EXPECT_EQ(r.code, 7) << r.err;
        continue;
      }
      ASSERT_EQ(r.code, 0) << r.err;
      if (as_link) {
        EXPECT_TRUE(fs::is_symlink(docs() / ".git"));
        EXPECT_EQ(fs::read_symlink(docs() / ".git"), store);
      } else {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(docs() / ".git")));
        EXPECT_EQ(testing::read_text(docs() / ".git"), gitfile);
      }
      EXPECT_EQ(history(), "pulled\n");
      EXPECT_EQ(testing::read_text(docs() / "NOTES.txt"), "mine");
      EXPECT_TRUE(fs::exists(store / "HEAD"));
    }
    fs::remove(docs() / "NOTES.txt");
    edit_remotely("<p>Clean</p>");
    auto clean = run({"pull", "page", page_, "docs"});
    ASSERT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(history(), "pulled\n");
  }
}

// Killed at each step around the swap: the repository never moves, so git
// works in the folder as the kill left it; the user's files are never lost,
// and the next pull ends with all of them in place.
TEST_F(KeptFilesE2E, APullKilledAtTheSwapKeepsTheRepository) {
  pull_into_git();
  testing::write_text(docs() / "NOTES.txt", "mine");
  // Linked into the new page directory before the swap.
  testing::write_text(page_dir() / "draft.txt", "my draft");
  for (const std::string step : {"pull:after-keep", "pull:entry-aside", "pull:entry-in", "pull:swap-done"}) {
    SCOPED_TRACE(step);
    edit_remotely("<p>" + step + "</p>");
    auto killed = run({"pull", "page", page_, "docs", "--force"}, step);
    ASSERT_EQ(killed.code, -1) << killed.err;
    EXPECT_EQ(history(), "pulled\n");
    EXPECT_EQ(testing::read_text(docs() / "NOTES.txt"), "mine");
    auto next = run({"pull", "page", page_, "docs", "--force"});
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(history(), "pulled\n");
    EXPECT_EQ(testing::read_text(docs() / "NOTES.txt"), "mine");
    EXPECT_EQ(testing::read_text(page_dir() / "draft.txt"), "my draft");
    EXPECT_NE(testing::read_text(page_dir() / "index.md").find(step), std::string::npos);
    EXPECT_EQ(git({"fsck", "--no-progress"}, docs()).code, 0);
  }
}

}  // namespace
}  // namespace velmora
