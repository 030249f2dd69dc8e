#include <gtest/gtest.h>

#include <algorithm>

#include "records/error_kinds.h"
#include "sync/folds.h"
#include "sync/sync_root.h"
#include "sync/tree.h"
#include "test_util.h"

namespace velmora {
namespace {

using sync_test::TempTree;
namespace fs = std::filesystem;

class Tree : public TempTree {
 protected:
  void page(const fs::path& rel, const std::string& type = "page", const std::string& title = "T") {
    write_file(root_ / rel / "index.md", "---\ntitle: " + title + "\ntype: " + type +
                                             "\nlabels: []\nstatus: current\nparent: null\nproperties: {}\n---\n\nbody");
  }
};

TEST_F(Tree, ScanOrdersByPathComponents) {
  page("a-b");
  page("a/child");
  page("a");
  page(".");
  page("a/attachments");     // nothing inside an attachments folder is a page
  page("a/attachments/deep");
  auto entries = scan_sync_tree(root_);
  ASSERT_TRUE(entries.ok()) << entries.error().display();
  std::vector<fs::path> dirs;
  for (const auto& e : *entries) dirs.push_back(e.dir);
  EXPECT_EQ(dirs, (std::vector<fs::path>{root_, root_ / "a", root_ / "a/child",
                                         root_ / "a-b"}));
  EXPECT_EQ((*entries)[1].parent_dir, root_);
  EXPECT_EQ((*entries)[1].index_path, root_ / "a" / "index.md");

  // Loaded, the documents and their digests come in the same order, each
  // handed to the caller once as it is read.
  std::vector<PageFileDigests> digests;
  std::vector<fs::path> handed;
  auto documents = load_local_documents(root_, &digests, [&](LocalDocument& d) { handed.push_back(d.dir); });
  ASSERT_TRUE(documents.ok()) << documents.error().display();
  std::vector<fs::path> loaded;
  for (const auto& d : *documents) loaded.push_back(d.dir);
  EXPECT_EQ(loaded, dirs);
  EXPECT_EQ((*documents)[2].index_path, root_ / "a" / "child" / "index.md");
  EXPECT_EQ((*documents)[2].sidecar_path, root_ / "a" / "child" / ".velmora.json");
  EXPECT_EQ(digests.size(), dirs.size());
  std::sort(handed.begin(), handed.end());
  std::vector<fs::path> sorted_dirs = dirs;
  std::sort(sorted_dirs.begin(), sorted_dirs.end());
  EXPECT_EQ(handed, sorted_dirs);
}

TEST_F(Tree, EverySpellingOfTheRootScansToItsNormalForm) {
  page("a");
  page("a/child");
  const fs::path relative = fs::relative(root_, fs::current_path());
  for (const fs::path& spelled :
       {fs::path(root_.string() + "/"), root_ / "." / "a" / "..", relative, fs::path("./") / relative,
        root_.parent_path() / ".." / root_.parent_path().filename() / root_.filename()}) {
    auto entries = scan_sync_tree(spelled);
    ASSERT_TRUE(entries.ok()) << entries.error().display();
    ASSERT_EQ(entries->size(), 2u) << spelled;
    EXPECT_EQ((*entries)[0].dir.native(), (root_ / "a").native()) << spelled;
    EXPECT_EQ((*entries)[1].index_path.native(), (root_ / "a" / "child" / "index.md").native()) << spelled;
  }
}

// Results and messages name a page's directory and index.md as the sync
// path was spelt, whether or not that spelling is the one read, and with or
// without the index.md path a caller may have let go.
TEST_F(Tree, DocumentsAreShownAsTheSyncPathIsSpelt) {
  page("a");
  page("a/child");
  const fs::path relative = fs::relative(root_, fs::current_path());
  for (const fs::path& spelled : {root_, fs::path(root_.string() + "/"), fs::path(root_.string() + "//"),
                                  root_ / "." / "a" / "..", relative, fs::path("./") / relative}) {
    auto documents = load_local_documents(spelled);
    ASSERT_TRUE(documents.ok()) << documents.error().display();
    spell_as_given(*documents, spelled);
    ASSERT_EQ(documents->size(), 2u) << spelled;
    const fs::path scope = normalize_sync_root(spelled);
    for (LocalDocument& doc : *documents) {
      const fs::path shown = as_given(doc.dir, scope, spelled);
      EXPECT_EQ(shown_dir(doc).native(), shown.native()) << spelled;
      EXPECT_EQ(shown_index_path(doc).native(), (shown / "index.md").native()) << spelled;
      fs::path().swap(doc.index_path);
      EXPECT_EQ(shown_index_path(doc).native(), (shown / "index.md").native()) << spelled;
    }
  }
}

TEST_F(Tree, ScanSkipsLinksAndOtherNames) {
  page("real");
  fs::create_directories(root_ / "other");
  write_file(root_ / "other" / "INDEX.md", "x");
  write_file(root_ / "other" / "index.markdown", "x");
  fs::create_directories(root_ / "linked");
  fs::create_symlink(root_ / "real" / "index.md", root_ / "linked" / "index.md");
  fs::create_directory_symlink(root_ / "real", root_ / "via-link");
  auto entries = scan_sync_tree(root_);
  ASSERT_TRUE(entries.ok()) << entries.error().display();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].dir, root_ / "real");
}

TEST_F(Tree, BlogTypesAndContentIds) {
  page("b1", "blog");
  page("b2", "blogpost");
  page("b3", "Blog");
  page("b4", "blog_post");
  write_file(root_ / "b1" / ".velmora.json", "{\"content_id\": \"77\"}");
  auto entries = scan_sync_tree(root_);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_TRUE((*entries)[0].is_blog);
  EXPECT_TRUE((*entries)[1].is_blog);
  EXPECT_FALSE((*entries)[2].is_blog);
  EXPECT_FALSE((*entries)[3].is_blog);
  EXPECT_EQ((*entries)[0].content_id, "77");
  EXPECT_EQ((*entries)[1].content_id, std::nullopt);
}

TEST_F(Tree, RootProblemsAreClassified) {
  auto missing = scan_sync_tree(root_ / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(classify_error_chain(missing.error()).kind, CliErrorKind::NotFound);
  EXPECT_EQ(missing.error().display(), "sync path `" + (root_ / "absent").string() + "` does not exist");

  write_file(root_ / "file", "x");
  auto file = scan_sync_tree(root_ / "file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(classify_error_chain(file.error()).kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(file.error().display(), "sync path `" + (root_ / "file").string() + "` is not a directory");

  fs::create_directories(root_ / "empty" / "sub");
  auto empty_scan = scan_sync_tree(root_ / "empty");
  ASSERT_TRUE(empty_scan.ok());
  EXPECT_TRUE(empty_scan->empty());
  auto empty_load = load_local_documents(root_ / "empty");
  ASSERT_FALSE(empty_load.ok());
  const CliError* cli = empty_load.error().find_cli_error();
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(cli->message, "sync path `" + (root_ / "empty").string() + "` contains no index.md documents");
  EXPECT_EQ(cli->hint, "run `velmora pull ...` first or point PATH at a pulled Markdown tree");

  write_file(root_ / "bad" / "x" / "index.md", "no front matter");
  EXPECT_EQ(scan_sync_tree(root_ / "bad").error().display(),
            "failed to parse " + (root_ / "bad" / "x" / "index.md").string() + ": missing YAML frontmatter");
  EXPECT_FALSE(validate_sync_tree(root_ / "bad").ok());
}

TEST_F(Tree, UnreadableDirectoryFailsTheScan) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  page("ok");
  fs::create_directories(root_ / "locked" / "inner");
  fs::permissions(root_ / "locked", fs::perms::none);
  auto entries = scan_sync_tree(root_);
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().outer_message(), "failed to scan `" + root_.string() + "`");
}

TEST_F(Tree, IndexKeepsTheLaterDocument) {
  LocalDocument a;
  a.dir = "x";
  a.index_path = "x/index.md";
  a.frontmatter.title = "first";
  LocalDocument b = a;
  b.frontmatter.title = "second";
  b.sidecar.content_id = "9";
  b.sidecar.space_key = "DEV";
  DocumentIndex index = index_documents({a, b});
  ASSERT_EQ(index.by_dir.size(), 1u);
  EXPECT_EQ(index.by_dir.at("x").title, "second");
  EXPECT_EQ(index.by_dir.at("x").space_key, "DEV");
  // The one entry answers to its index.md path too, and to no other file.
  EXPECT_EQ(index.find_index_path("x/index.md"), &index.by_dir.at("x"));
  for (const char* other : {"x", "x/other.md", "y/index.md", "index.md", "x/index.md/"})
    EXPECT_EQ(index.find_index_path(other), nullptr) << other;
}

// The hashed lookups answer as the map does: to any spelling equal as a
// path, in a copy of the index, and for an entry added to the map later.
TEST_F(Tree, IndexLookupsAnswerAsTheMapDoes) {
  LocalDocument a;
  a.dir = "s/a";
  a.frontmatter.title = "A";
  LocalDocument nested = a;
  nested.dir = "s/a/b";
  nested.frontmatter.title = "B";
  LocalDocument prefix = a;
  prefix.dir = "s/ab";
  prefix.frontmatter.title = "AB";
  const DocumentIndex index = index_documents({a, nested, prefix});
  struct Case {
    const char* dir;
    const char* title;  // none: not found
  };
  const Case cases[] = {{"s/a", "A"},  {"s//a", "A"},   {"s/a/b", "B"}, {"s/a//b", "B"}, {"s/ab", "AB"},
                        {"s/a/", nullptr}, {"s", nullptr}, {"s/a/c", nullptr}, {"s/./a", nullptr}, {"", nullptr}};
  auto title = [](const IndexedDocument* found) { return found ? found->title : std::string("(none)"); };
  const DocumentIndex copy = index;
  DocumentIndex grown = index;
  grown.by_dir.emplace("s/c", IndexedDocument{"s/c", "C", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt});
  for (const Case& c : cases) {
    const std::string want = c.title ? c.title : "(none)";
    EXPECT_EQ(title(index.find_dir(c.dir)), want) << c.dir;
    EXPECT_EQ(title(copy.find_dir(c.dir)), want) << c.dir;
    EXPECT_EQ(title(grown.find_dir(c.dir)), want) << c.dir;
    // An "index.md" path finds what the map holds under its parent.
    const fs::path index_md = std::string(c.dir) + "/index.md";
    const auto held = index.by_dir.find(index_md.parent_path());
    EXPECT_EQ(index.find_index_path(index_md), held == index.by_dir.end() ? nullptr : &held->second) << index_md;
  }
  // Each finds its own entries, never those of the index it was copied from.
  EXPECT_EQ(copy.find_dir("s/a"), &copy.by_dir.at("s/a"));
  EXPECT_EQ(grown.find_dir("s/a"), &grown.by_dir.at("s/a"));
  EXPECT_EQ(title(grown.find_dir("s/c")), "C");
  EXPECT_EQ(title(index.find_dir("s/c")), "(none)");
}

TEST_F(Tree, AttachmentsAreHashedInNameOrder) {
  page("p");
  // Whether the page has an attachments folder at all: an empty one is
  // every attachment removed.
  bool folder = true;
  EXPECT_TRUE(scan_local_attachments(root_ / "p", &folder)->empty());
  EXPECT_FALSE(folder);
  write_file(root_ / "p" / "attachments", "a regular file");
  EXPECT_TRUE(scan_local_attachments(root_ / "p", &folder)->empty());
  EXPECT_FALSE(folder);
  fs::remove(root_ / "p" / "attachments");
  fs::create_directories(root_ / "p" / "attachments");
  EXPECT_TRUE(scan_local_attachments(root_ / "p", &folder)->empty());
  EXPECT_TRUE(folder);
  fs::remove(root_ / "p" / "attachments");
  fs::create_directories(root_ / "empty");
  fs::create_directory_symlink(root_ / "empty", root_ / "p" / "attachments");
  EXPECT_FALSE(scan_local_attachments(root_ / "p", &folder).ok());
  fs::remove(root_ / "p" / "attachments");

  write_file(root_ / "p" / "attachments" / "b.png", "");
  write_file(root_ / "p" / "attachments" / "a.png", "abc");
  auto found = scan_local_attachments(root_ / "p");
  ASSERT_TRUE(found.ok()) << found.error().display();
  LocalAttachments expected{{"a.png", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                            {"b.png", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}};
  EXPECT_EQ(*found, expected);
}

TEST_F(Tree, AttachmentProblems) {
  for (std::string bad : {"CON.txt", "notes.", "a:b.png"}) {
    fs::remove_all(root_ / "p");
    write_file(root_ / "p" / "attachments" / bad, "x");
    auto found = scan_local_attachments(root_ / "p");
    ASSERT_FALSE(found.ok()) << bad;
    EXPECT_EQ(found.error().display(), "local attachment name `" + bad + "` is not a portable safe file name");
  }
  fs::remove_all(root_ / "p");
  fs::create_directories(root_ / "p" / "attachments" / "sub");
  auto sub = scan_local_attachments(root_ / "p");
  ASSERT_FALSE(sub.ok());
  const CliError* cli = sub.error().find_cli_error();
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->message, "attachment path `" + (root_ / "p/attachments/sub").string() + "` is not a regular file");
  EXPECT_EQ(cli->hint, "place attachment files directly in the page's attachments directory");

  fs::remove_all(root_ / "p");
  write_file(root_ / "target", "x");
  fs::create_directories(root_ / "p" / "attachments");
  fs::create_symlink(root_ / "target", root_ / "p" / "attachments" / "link.png");
  EXPECT_FALSE(scan_local_attachments(root_ / "p").ok());
}

TEST_F(Tree, ReadPageDirsStopsAtTheFirstFailure) {
  page("one");
  write_file(root_ / "two" / "index.md", "no front matter");
  std::vector<SyncTreeEntry> entries(3);
  entries[0].dir = root_ / "one";
  entries[1].dir = root_ / "two";
  entries[2].dir = root_ / "three-does-not-exist";
  auto docs = read_page_dirs(entries);
  ASSERT_FALSE(docs.ok());
  EXPECT_EQ(docs.error().display(),
            "failed to parse " + (root_ / "two" / "index.md").string() + ": missing YAML frontmatter");
  EXPECT_TRUE(read_page_dirs({})->empty());
}

TEST(StagedPaths, MapSnapshotPathsToTheDestination) {
  auto mapped = check_staged_paths({"/s/snap", "/s/snap/a/index.md", "/s/snap/b"}, "/s/snap", "/dest");
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(*mapped, (std::vector<fs::path>{"/dest", "/dest/a/index.md", "/dest/b"}));

  auto sibling = check_staged_paths({"/s/snap/a", "/s/snapshot-other/x"}, "/s/snap", "/dest");
  ASSERT_FALSE(sibling.ok());
  EXPECT_EQ(sibling.error().display(), "staged path /s/snapshot-other/x escaped snapshot /s/snap");

  // A ".." below the snapshot would land outside the destination.
  auto climbing = check_staged_paths({"/s/snap/../evil"}, "/s/snap", "/dest");
  ASSERT_FALSE(climbing.ok());
  EXPECT_EQ(climbing.error().display(), "staged path /s/snap/../evil escaped snapshot /s/snap");
}

}  // namespace
}  // namespace velmora
