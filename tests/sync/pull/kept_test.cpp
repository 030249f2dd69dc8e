// Which entries of a destination pull did not write, and how they reach
// the new tree: linked, never moved or followed, never over a pulled file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "pull_fixture.h"
#include "sync/pull_destination.h"
#include "sync/pull_kept.h"

namespace velmora::testing {
namespace {

class KeptTest : public PullTest {
 public:
  // A page directory as pull writes it.
  void page(const fs::path& dir) {
    spit(dir / "index.md", "---\ntitle: P\n---\n");
    spit(dir / ".velmora.json", "{}");
    fs::create_directories(dir / "attachments");
  }

  std::vector<std::string> kept_names(const fs::path& dest) {
    auto kept = entries_pull_did_not_write(dest);
    EXPECT_TRUE(kept.ok()) << kept.error().display();
    std::vector<std::string> out;
    for (const auto& e : *kept) out.push_back(e.path.string() + (e.version_control ? " (vcs)" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(KeptTest, EverythingButThePagesIsKeptEachFolderWhole) {
  const fs::path d = root_ / "dest";
  page(d / "blog-posts" / "post--1");
  page(d / "home--2");
  page(d / "home--2" / "child--3");
  spit(d / "home--2" / "attachments" / "a.png", "a");
  spit(d / "home--2" / ".velmora-create.json", "{}");
  spit(d / ".git" / "HEAD", "ref: refs/heads/main\n");
  spit(d / ".gitignore", "x\n");
  spit(d / ".gitattributes", "x\n");
  spit(d / "NOTES.txt", "mine");
  spit(d / "home--2" / "draft.md", "mine");
  spit(d / "home--2" / ".gitignore", "not at the root");
  spit(d / "home--2" / "attachments" / "sub" / "b.png", "b");
  spit(d / "scratch" / "deep" / "c.txt", "c");
  // A page nobody pulled yet: the user's, whole.
  spit(d / "new-page" / "index.md", "---\ntitle: New\n---\n");
  fs::create_symlink("home--2/index.md", d / "alias.md");
  fs::create_directory_symlink(root_, d / "home--2" / "elsewhere");
  EXPECT_EQ(kept_names(d), (std::vector<std::string>{".git (vcs)", ".gitattributes (vcs)", ".gitignore (vcs)",
                                                     "NOTES.txt", "alias.md", "home--2/.gitignore",
                                                     "home--2/attachments/sub", "home--2/draft.md",
                                                     "home--2/elsewhere", "new-page", "scratch"}));
  EXPECT_TRUE(kept_names(root_ / "missing").empty());
  spit(root_ / "file", "x");
  EXPECT_TRUE(kept_names(root_ / "file").empty());
}

TEST_F(KeptTest, KeptEntriesAreLinkedIntoTheSnapshotAndTheDestinationStaysAsItWas) {
  const fs::path d = root_ / "dest";
  const fs::path s = root_ / "snapshot";
  page(d / "home--2");
  page(s / "home--2");
  spit(d / ".git" / "objects" / "ab" / "cdef", "object");
  ::chmod((d / ".git" / "objects" / "ab" / "cdef").c_str(), 0444);
  ::chmod((d / ".git" / "objects" / "ab").c_str(), 0555);
  fs::create_directory_symlink(root_ / "outside", d / ".git" / "link");
  spit(root_ / "outside" / "secret", "never copied");
  spit(d / "home--2" / "draft.md", "mine");
  // Its page is gone from the new pull: the folder is made for it.
  page(d / "old--4");
  spit(d / "old--4" / "kept.txt", "kept");
  auto kept = entries_pull_did_not_write(d);
  ASSERT_TRUE(kept.ok());
  auto s1 = keep_in_snapshot(d, s, *kept);
  ASSERT_TRUE(s1.ok()) << s1.error().display();

  struct stat a {}, b {};
  ASSERT_EQ(::lstat((d / ".git" / "objects" / "ab" / "cdef").c_str(), &a), 0);
  ASSERT_EQ(::lstat((s / ".git" / "objects" / "ab" / "cdef").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "a hard link, not a copy";
  ASSERT_EQ(::lstat((s / ".git" / "objects" / "ab").c_str(), &b), 0);
  EXPECT_EQ(b.st_mode & 07777, 0555u);
  EXPECT_TRUE(fs::is_symlink(s / ".git" / "link"));
  EXPECT_EQ(fs::read_symlink(s / ".git" / "link"), root_ / "outside");
  EXPECT_EQ(slurp(s / "home--2" / "draft.md"), "mine");
  EXPECT_EQ(slurp(s / "old--4" / "kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(s / "old--4" / "index.md")) << "only what pull did not write";
  EXPECT_EQ(slurp(d / "home--2" / "draft.md"), "mine");
  // Removing the snapshot (a stopped pull's leftover) takes nothing away.
  ::chmod((s / ".git" / "objects" / "ab").c_str(), 0755);
  fs::remove_all(s);
  EXPECT_EQ(slurp(d / ".git" / "objects" / "ab" / "cdef"), "object");
  EXPECT_EQ(slurp(root_ / "outside" / "secret"), "never copied");
  ::chmod((d / ".git" / "objects" / "ab").c_str(), 0755);
}

// The swap, done or rolled back, and the caller's removal of what it
// staged: the kept files are in the destination after each.
TEST_F(KeptTest, KeptFilesSurviveTheSwapAndItsRollback) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "rolled back" : "installed");
    const fs::path d = root_ / "dest";
    const fs::path s = root_ / ".velmora-pull-TESTED" / "snapshot";
    fs::remove_all(d);
    fs::remove_all(s.parent_path());
    page(d / "home--2");
    spit(d / ".git" / "HEAD", "ref: refs/heads/main\n");
    spit(d / "NOTES.txt", "mine");
    page(s / "home--2");
    auto kept = entries_pull_did_not_write(d);
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(keep_in_snapshot(d, s, *kept).ok());
    // The last move fails: every one before it is undone.
    const RenameFn rename_fn = [&](const fs::path& from, const fs::path& to) {
      if (fails && from == s / "home--2") return EIO;
      return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    EXPECT_EQ(install_pull_snapshot(s, d, SwapOptions{.written = std::nullopt, .rename = rename_fn}).ok(), !fails);
    fs::remove_all(s.parent_path());
    EXPECT_EQ(slurp(d / ".git" / "HEAD"), "ref: refs/heads/main\n");
    EXPECT_EQ(slurp(d / "NOTES.txt"), "mine");
    EXPECT_TRUE(leftovers(root_, ".velmora-backup-").empty());
  }
}

TEST_F(KeptTest, AKeptFileNeverReplacesAPulledOne) {
  const fs::path d = root_ / "dest";
  const fs::path s = root_ / "snapshot";
  // The user's page draft, and the server now has a page at that path.
  spit(d / "new--5" / "index.md", "---\ntitle: Mine\n---\n");
  page(s / "new--5");
  auto kept = entries_pull_did_not_write(d);
  ASSERT_TRUE(kept.ok());
  auto refused = keep_in_snapshot(d, s, *kept);
  ASSERT_FALSE(refused.ok());
  const CliError* e = refused.error().find_cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, CliErrorKind::Conflict);
  EXPECT_EQ(e->message, "pull cannot keep `" + (d / "new--5" / "index.md").string() +
                            "`: the pulled tree has a file of that name");
  EXPECT_EQ(slurp(d / "new--5" / "index.md"), "---\ntitle: Mine\n---\n");
}

}  // namespace
}  // namespace velmora::testing
