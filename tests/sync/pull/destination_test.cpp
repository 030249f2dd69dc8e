// Which destinations a pull may replace.
#include <gtest/gtest.h>

#include <functional>

#include "pull_fixture.h"
#include "sync/failures.h"
#include "sync/page_dir.h"
#include "sync/pull.h"
#include "sync/pull_destination.h"

namespace velmora::testing {
namespace {

class DestinationTest : public PullTest {
 public:
  // A pulled tree: Home > Setup (with an attachment) > FAQ.
  fs::path pulled_tree() {
    if (home_.empty()) {
      home_ = site_.add_page("DEV", "Home", "<p>Welcome</p>");
      setup_ = site_.add_page("DEV", "Setup", "<p>Steps</p>", home_);
      site_.add_attachment(setup_, "a.txt", "alpha", "text/plain");
      faq_ = site_.add_page("DEV", "FAQ", "<p>Answers</p>", setup_);
    }
    const fs::path dest = root_ / "site";
    fs::remove_all(dest);
    auto pulled = pull_content_tree(*provider_, home_, dest, true, false);
    EXPECT_TRUE(pulled.ok()) << pulled.error().display();
    return dest;
  }
  fs::path home_dir(const fs::path& dest) const { return dest / ("home--" + home_); }
  fs::path setup_dir(const fs::path& dest) const { return home_dir(dest) / ("setup--" + setup_); }

  std::string home_, setup_, faq_;
};

CliErrorKind kind_of(const Status& s) {
  const CliError* c = s.error().find_cli_error();
  return c ? c->kind : CliErrorKind::Unexpected;
}

TEST_F(DestinationTest, MissingAndEmptyDestinationsPassBothChecks) {
  const fs::path missing = root_ / "nope";
  EXPECT_TRUE(check_pull_destination(missing, false).ok());
  EXPECT_TRUE(check_filtered_pull_destination(missing).ok());
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  EXPECT_TRUE(check_pull_destination(empty, false).ok());
  EXPECT_TRUE(check_filtered_pull_destination(empty).ok());
}

TEST_F(DestinationTest, SymbolicLinkIsRefusedEvenWithForce) {
  const fs::path tree = pulled_tree();
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(tree, link);
  for (bool force : {false, true}) {
    auto slash = check_pull_destination(link.string() + "/", force);
    ASSERT_FALSE(slash.ok());
    EXPECT_EQ(kind_of(slash), CliErrorKind::InvalidInput);
    auto s = check_pull_destination(link, force);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(kind_of(s), CliErrorKind::InvalidInput);
    EXPECT_EQ(s.error().display(), "pull destination `" + link.string() + "` is a symbolic link");
    EXPECT_EQ(s.error().find_cli_error()->hint, "use the link's real target path explicitly");
  }
}

// Pull never wrote a file there, so not even --force replaces one.
TEST_F(DestinationTest, RegularFileIsRefusedEvenWithForce) {
  const fs::path file = root_ / "file";
  spit(file, "x");
  for (bool force : {false, true}) {
    auto s = check_pull_destination(file, force);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(kind_of(s), CliErrorKind::InvalidInput);
    EXPECT_EQ(s.error().display(), "pull destination `" + file.string() + "` is not a directory");
  }
  // The filtered check cannot list a file.
  auto f = check_filtered_pull_destination(file);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().outer_message(), "failed to inspect filtered pull destination " + file.string());
}

TEST_F(DestinationTest, DirectoryWithoutPageDirectoriesIsDirty) {
  const fs::path dir = root_ / "stray";
  spit(dir / ".hidden", "x");
  auto s = check_pull_destination(dir, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(kind_of(s), CliErrorKind::Conflict);
  EXPECT_EQ(s.error().display(), "pull destination `" + dir.string() + "` contains local changes or unmanaged files");
  auto f = check_filtered_pull_destination(dir);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(kind_of(f), CliErrorKind::InvalidInput);
  EXPECT_EQ(f.error().display(), "filtered pull destination `" + dir.string() + "` is not empty");
}

// --force replaces a pulled tree, never a folder of other files: not a
// home directory, nor one whose only "page" is inside an attachments folder.
TEST_F(DestinationTest, ForceNeverReplacesAFolderWithoutPulledPages) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"hidden file", [](const fs::path& d) { spit(d / ".hidden", "x"); }},
      {"home folder",
       [](const fs::path& d) {
         spit(d / ".ssh" / "id_ed25519", "secret");
         spit(d / "Documents" / "notes.txt", "mine");
       }},
      {"index.md without sidecar", [](const fs::path& d) { spit(d / "a" / "index.md", "---\ntitle: A\n---\n"); }},
      {"page files inside attachments",
       [](const fs::path& d) {
         spit(d / "p" / "attachments" / "index.md", "x");
         spit(d / "p" / "attachments" / ".velmora.json", "{}");
       }},
      {"empty directory", [](const fs::path& d) { fs::create_directories(d / "empty"); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    const fs::path dir = root_ / "stray";
    fs::remove_all(dir);
    make(dir);
    auto s = check_pull_destination(dir, true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(kind_of(s), CliErrorKind::Conflict);
    EXPECT_EQ(s.error().display(),
              "pull destination `" + dir.string() + "` is not empty and holds no pulled page directory");
  }
  // A pulled tree with a damaged index.md and stray files is still replaced.
  const fs::path tree = pulled_tree();
  spit(home_dir(tree) / "index.md", "not front matter");
  spit(tree / "notes.txt", "x");
  EXPECT_TRUE(check_pull_destination(tree, true).ok());
}

// Version control at the root of a destination is kept by the pull, so
// it does not stand in its way; anywhere else it is a file like any other.
TEST_F(DestinationTest, VersionControlFilesAtTheRootAreNotUnmanaged) {
  const auto add_vcs = [](const fs::path& d) {
    spit(d / ".git" / "HEAD", "ref: refs/heads/main\n");
    spit(d / ".git" / "notes.txt", "x");
    spit(d / ".gitignore", "*.tmp\n");
    spit(d / ".gitattributes", "*.md text\n");
  };
  const fs::path tree = pulled_tree();
  add_vcs(tree);
  auto clean = check_pull_destination(tree, false);
  EXPECT_TRUE(clean.ok()) << clean.error().display();
  spit(home_dir(tree) / ".gitignore", "x");
  EXPECT_FALSE(check_pull_destination(tree, false).ok());

  const fs::path repo = root_ / "repo";
  add_vcs(repo);
  for (bool force : {false, true}) {
    auto s = check_pull_destination(repo, force);
    EXPECT_TRUE(s.ok()) << s.error().display();
  }
  spit(repo / "README", "x");
  EXPECT_FALSE(check_pull_destination(repo, false).ok());
  EXPECT_FALSE(check_pull_destination(repo, true).ok());
}

TEST_F(DestinationTest, FreshPullIsCleanAndNonEmptyForTheFilteredCheck) {
  const fs::path tree = pulled_tree();
  auto s = check_pull_destination(tree, false);
  EXPECT_TRUE(s.ok()) << s.error().display();
  EXPECT_FALSE(check_filtered_pull_destination(tree).ok());
}

TEST_F(DestinationTest, LocalChangesAndUnmanagedEntriesMakeTheTreeDirty) {
  struct Case {
    const char* name;
    std::function<void(DestinationTest&, const fs::path&)> change;
    // The planner refuses a non-file in "attachments" before the walk does.
    CliErrorKind kind = CliErrorKind::Conflict;
  };
  const std::vector<Case> cases = {
      {"stray file deep inside",
       [](DestinationTest& t, const fs::path& d) { spit(t.setup_dir(d) / ("faq--" + t.faq_) / "notes.txt", "x"); }},
      {"extra file in a page directory",
       [](DestinationTest& t, const fs::path& d) { spit(t.home_dir(d) / "draft.md", "x"); }},
      {"symbolic link inside",
       [](DestinationTest& t, const fs::path& d) { fs::create_symlink("index.md", t.home_dir(d) / "alias.md"); }},
      {"directory inside attachments",
       [](DestinationTest& t, const fs::path& d) { fs::create_directories(t.setup_dir(d) / "attachments" / "sub"); },
       CliErrorKind::InvalidInput},
      {"empty unmanaged directory",
       [](DestinationTest&, const fs::path& d) { fs::create_directories(d / "scratch"); }},
      {"body edit",
       [](DestinationTest& t, const fs::path& d) {
         const fs::path index = t.home_dir(d) / "index.md";
         spit(index, slurp(index) + "\n\nMore text.");
       }},
      {"title edit",
       [](DestinationTest& t, const fs::path& d) {
         const fs::path index = t.home_dir(d) / "index.md";
         std::string text = slurp(index);
         text.replace(text.find("Home"), 4, "Start");
         spit(index, text);
       }},
      {"changed attachment",
       [](DestinationTest& t, const fs::path& d) { spit(t.setup_dir(d) / "attachments" / "a.txt", "beta"); }},
      {"new attachment",
       [](DestinationTest& t, const fs::path& d) { spit(t.home_dir(d) / "attachments" / "b.txt", "new"); }},
      {"removed attachment",
       [](DestinationTest& t, const fs::path& d) { fs::remove(t.setup_dir(d) / "attachments" / "a.txt"); }},
      {"new page directory without a content ID",
       [](DestinationTest&, const fs::path& d) {
         spit(d / "new-page" / "index.md", "---\ntitle: New\ntype: page\n---\n\nHello");
       }},
      // Local edits, whether or not apply would take them.
      {"body edit with a link to no page directory",
       [](DestinationTest& t, const fs::path& d) {
         const fs::path index = t.home_dir(d) / "index.md";
         spit(index, slurp(index) + "\n\nSee [gone](../gone--99/index.md).");
       }},
      {"page moved under another page",
       [](DestinationTest& t, const fs::path& d) {
         const fs::path faq = t.setup_dir(d) / ("faq--" + t.faq_);
         fs::rename(faq, t.home_dir(d) / ("faq--" + t.faq_));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = pulled_tree();
    c.change(*this, tree);
    auto s = check_pull_destination(tree, false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(kind_of(s), c.kind) << s.error().display();
    EXPECT_TRUE(check_pull_destination(tree, true).ok());
  }
}

// The refusal says where: the first few changed pages, or the file no
// pull wrote, and how to see the changes.
TEST_F(DestinationTest, DirtyTreeRefusalNamesWhatChanged) {
  const fs::path tree = pulled_tree();
  const fs::path faq = setup_dir(tree) / ("faq--" + faq_);
  for (const fs::path& dir : {home_dir(tree), setup_dir(tree), faq}) spit(dir / "index.md", slurp(dir / "index.md") + "\n\nEdit.");
  spit(home_dir(tree) / "attachments" / "b.txt", "new");  // the home page, already named
  fs::remove(setup_dir(tree) / "attachments" / "a.txt");   // the setup page, likewise
  spit(tree / "new-page" / "index.md", "---\ntitle: New\ntype: page\n---\n\nHello");
  auto s = check_pull_destination(tree, false);
  ASSERT_FALSE(s.ok());
  const CliError* e = s.error().find_cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, CliErrorKind::Conflict);
  EXPECT_EQ(e->message, "pull destination `" + tree.string() + "` contains local changes or unmanaged files: " +
                            home_dir(tree).string() + ", " + setup_dir(tree).string() + ", " + faq.string() +
                            " and 1 more");
  EXPECT_EQ(e->hint, "run `velmora plan " + tree.string() + "` to see the changes; " +
                         std::string(kDirtyPullDestinationHint));

  const fs::path clean = pulled_tree();
  spit(setup_dir(clean) / "notes.txt", "mine");
  auto stray = check_pull_destination(clean, false);
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().find_cli_error()->message, "pull destination `" + clean.string() +
                                                         "` contains local changes or unmanaged files: " +
                                                         (setup_dir(clean) / "notes.txt").string());
  EXPECT_EQ(stray.error().find_cli_error()->hint, std::string(kDirtyPullDestinationHint));
}

TEST_F(DestinationTest, EditedFrontMatterParentFailsWithThePlannersError) {
  const fs::path tree = pulled_tree();
  const fs::path index = setup_dir(tree) / "index.md";
  std::string text = slurp(index);
  const auto pos = text.find("parent: Home");
  ASSERT_NE(pos, std::string::npos) << text;
  text.replace(pos, 12, "parent: Elsewhere");
  spit(index, text);
  auto s = check_pull_destination(tree, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(kind_of(s), CliErrorKind::InvalidInput);
  EXPECT_EQ(s.error().display(), "frontmatter parent is informational and was edited in " + index.string());
  EXPECT_TRUE(check_pull_destination(tree, true).ok());
}

TEST_F(DestinationTest, ChecksCreateNothing) {
  const fs::path tree = pulled_tree();
  const auto before = names_in(root_);
  EXPECT_TRUE(check_pull_destination(tree, false).ok());
  EXPECT_FALSE(check_filtered_pull_destination(tree).ok());
  EXPECT_EQ(names_in(root_), before);
}

}  // namespace
}  // namespace velmora::testing
