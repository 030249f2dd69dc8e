/*
 * Exercises the local planner, which compares a tree of page directories on disk with the state
 * recorded in their sidecars and lists what apply would do. The tests on the fixture build a
 * freshly pulled tree, edit documents, files or directories, save them, and then check the items
 * returned or the error that refuses the whole tree. Saving has to come before planning, because
 * the planner reads the disk and not the in-memory documents. The remaining tests call the line
 * diff, the hashing and formatting helpers and the plan summary text directly, without a tree.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/frontends/plan_summary.h"
#include "records/error_kinds.h"
#include "sync/plan.h"
#include "test_util.h"

namespace velmora {
namespace {

using sync_test::TempTree;
namespace fs = std::filesystem;

// Shared setup for the tests that need a tree on disk under root_. In the calls to pulled below,
// the arguments are the directory, title, body, page ID and, for a child page, the parent's ID.
class Plan : public TempTree {
 protected:
  // Plans the tree and unwraps the result, for tests that expect planning to succeed. A failed
  // plan is reported here and comes back as an empty list, so a caller should check the size
  // before indexing. Tests of refused trees call build_local_plan themselves to get at the error.
  std::vector<PlanItem> plan(bool delete_remote = false, bool with_diff = false) {
    auto items = build_local_plan(root_, false, delete_remote, with_diff);
    EXPECT_TRUE(items.ok()) << items.error().display();
    return items.ok() ? *items : std::vector<PlanItem>{};
  }
  // Gives the document as it stands on disk after a save. The result is dereferenced unchecked, so
  // the directory must hold a readable page.
  LocalDocument reread(const LocalDocument& doc) { return *read_page_dir(doc.dir); }
  // Takes a copy, so the caller's document stays usable for further edits and saves. A failed
  // ASSERT leaves only this helper, and the calling test carries on.
  void save(LocalDocument doc) { ASSERT_TRUE(write_page_dir(doc).ok()); }
  // Keeps the order of the items, so a comparison of the result also checks the plan's order.
  static std::vector<std::string> details(const std::vector<PlanItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.details);
    return out;
  }
};

// With nothing to do, the plan is not empty: it holds one Noop that speaks for the whole tree, so
// its title and path are the root and it has no content ID. Deletions and diffs are asked for here
// to show that they add nothing to an unchanged tree.
TEST_F(Plan, UnchangedTreeIsOneNoop) {
  pulled("home--1", "Home", "Hello *world*", "1");
  pulled("home--1/child--2", "Child", "Text", "2", "1");
  auto items = plan(true, true);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].action, PlanAction::Noop);
  EXPECT_EQ(items[0].title, root_.string());
  EXPECT_EQ(items[0].path, root_);
  EXPECT_EQ(items[0].details, "no changes detected");
  EXPECT_EQ(items[0].content_id, std::nullopt);

  // The same tree named with a trailing separator or through "./" still
  // finds the child under its parent.
  for (const fs::path& spelled : {fs::path(root_.string() + "/"), root_ / "." / "home--1" / ".."}) {
    auto again = build_local_plan(spelled, false, false, false);
    ASSERT_TRUE(again.ok()) << again.error().display();
    ASSERT_EQ(again->size(), 1u) << spelled << ": " << (*again)[0].details;
    EXPECT_EQ((*again)[0].action, PlanAction::Noop);
  }
}

// Pages apply writes again only for their links are items with their
// reason, in path order; an edited page keeps its one item.
TEST_F(Plan, PagesWrittenForTheirLinksAreItemsWithTheirReason) {
  // The title change further down is what turns links to this page into a reason to write the
  // pages holding them.
  LocalDocument target = pulled("target--1", "Target", "target", "1");
  pulled("a-linking--2", "Linking", "See [t](../target--1/index.md).", "2");
  LocalDocument edited = pulled("b-edited--3", "Edited", "[t](../target--1/index.md)", "3");
  restamp_in_tree(edited);
  // The link points at a directory that does not exist yet; it is written a few lines below as a
  // page still to be created.
  pulled("c-to-new--4", "To New", "[n](../new/index.md)", "4");
  pulled("d-files--5", "Files", "[t](../target--1/index.md)", "5");
  pulled("e-plain--6", "Plain", "no links", "6");
  // An upload must not hide the link reason of its page: d-files--5 yields one item for the page
  // and then one for f.txt.
  write_file(root_ / "d-files--5" / "attachments" / "f.txt", "f");
  // The front matter carries no page ID and there is no sidecar, so this is planned as a page to
  // create.
  write_file(root_ / "new" / "index.md",
             "---\ntitle: New\ntype: page\nproperties:\n  space_key: DEV\n---\n\nnew");
  // This page also links to the renamed target, but its own edit already causes a write, so only
  // the edit is expected as its reason.
  edited.body += " edited";
  save(edited);
  target.frontmatter.title = "Target Renamed";
  save(target);

  std::vector<std::pair<std::string, std::string>> got;
  // An attachment item's path is the file itself, so it shows up as f.txt. It sorts directly after
  // its page because the full path lies beneath d-files--5. The page without links, e-plain--6, is
  // missing from the expected list.
  for (const auto& item : plan()) got.emplace_back(item.path.filename().string(), item.details);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a-linking--2", "links to a renamed page"},
                     {"b-edited--3", "changed: body, markdown"},
                     {"c-to-new--4", "links to a new page"},
                     {"d-files--5", "links to a renamed page"},
                     {"f.txt", "new or changed local attachment"},
                     {"new", "new local document"},
                     {"target--1", "changed: title"},
                 }));
}

// A page created, or one retitled, alone in the tree still has the unedited
// pages that link to it planned for their links; an unedited page that
// links to neither stays out of the plan, as does its untouched body when
// its labels change.
TEST_F(Plan, ACreatedOrRetitledPageAloneStillRelinksUneditedPages) {
  const struct {
    const char* name;
    bool create;
    const char* reason;
  } cases[] = {{"created", true, "links to a new page"}, {"retitled", false, "links to a renamed page"}};
  for (const auto& c : cases) {
    // Each case needs an empty tree; the new page left from the first case would otherwise be
    // planned again in the second.
    fs::remove_all(root_);
    fs::create_directories(root_);
    LocalDocument target = pulled("target--1", "Target", "target", "1");
    pulled("linking--2", "Linking", c.create ? "[n](../new/index.md)" : "[t](../target--1/index.md)", "2");
    LocalDocument labelled = pulled("labelled--3", "Labelled", "no links", "3");
    // A label edit gives the tree an update that no link depends on, so the link reason can only
    // come from the created or retitled page.
    labelled.frontmatter.labels.push_back("c");
    save(labelled);
    if (c.create) {
      write_file(root_ / "new" / "index.md", "---\ntitle: New\ntype: page\nproperties:\n  space_key: DEV\n---\n\nnew");
    } else {
      target.frontmatter.title = "Target Renamed";
      save(target);
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& item : plan()) got.emplace_back(item.path.filename().string(), item.details);
    std::vector<std::pair<std::string, std::string>> expected = {{"labelled--3", "changed: labels"},
                                                                 {"linking--2", c.reason}};
    // Both names, new and target--1, sort after labelled--3 and linking--2, so the last expected
    // item can be appended in either case.
    expected.emplace_back(c.create ? "new" : "target--1", c.create ? "new local document" : "changed: title");
    EXPECT_EQ(got, expected) << c.name;
  }

  // With neither, the unedited pages are read once and planned as unedited.
  fs::remove_all(root_);
  fs::create_directories(root_);
  pulled("target--1", "Target", "target", "1");
  pulled("linking--2", "Linking", "[t](../target--1/index.md)", "2");
  LocalDocument labelled = pulled("labelled--3", "Labelled", "no links", "3");
  labelled.frontmatter.labels.push_back("c");
  save(labelled);
  // The linking page drops out because its target is neither new nor renamed; a label change
  // elsewhere is no reason to write it.
  EXPECT_EQ(details(plan()), std::vector<std::string>{"changed: labels"});
}

// A copied page directory would otherwise plan as a move and an update of
// the one page; apply refuses such a tree, and so does the plan.
TEST_F(Plan, TwoDirectoriesTrackingOnePageAreRefused) {
  // Both directories are given page ID 1, although only one has the ID in its name, so the clash
  // is found through the tracked ID and not through the directory name.
  pulled("home--1", "Home", "Text", "1");
  pulled("copy", "Home", "Text", "1");
  auto items = build_local_plan(root_, false, false, false);
  ASSERT_FALSE(items.ok());
  // The message names the two directories in path order, copy before home--1, and not in the order
  // they were written.
  EXPECT_EQ(items.error().outer_message(), "documents " + (root_ / "copy").string() + " and " +
                                               (root_ / "home--1").string() + " both track remote content 1");
  EXPECT_EQ(classify_error_chain(items.error()).kind, CliErrorKind::InvalidInput);
}

// Each case edits one freshly pulled page and checks which fields the update names. The names come
// in a fixed order: body, markdown, title, labels, status, properties. An edited body gives two of
// them, body and markdown.
TEST_F(Plan, FieldChangesAreNamedInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; one that captures
    // would not convert.
    void (*edit)(LocalDocument&);
    const char* expected;  // nullptr: no change
  };
  const Case cases[] = {
      {"title", [](LocalDocument& d) { d.frontmatter.title = "Renamed"; }, "changed: title"},
      {"body", [](LocalDocument& d) { d.body = "Other text"; }, "changed: body, markdown"},
      {"label order", [](LocalDocument& d) { d.frontmatter.labels = {"a", "b"}; }, nullptr},
      {"label twice", [](LocalDocument& d) { d.frontmatter.labels = {"a", "b", "b"}; }, "changed: labels"},
      {"status", [](LocalDocument& d) { d.frontmatter.status = "draft"; }, "changed: status"},
      {"empty status is current", [](LocalDocument& d) { d.frontmatter.status = ""; }, nullptr},
      {"empty status after draft",
       [](LocalDocument& d) {
         // An empty status counts as current. That is no change for a page pulled as current, but
         // it is one here, where the page was last pulled as a draft.
         d.frontmatter.status = "";
         d.sidecar.last_pulled_status = "draft";
       },
       "changed: status"},
      {"properties", [](LocalDocument& d) { d.frontmatter.properties["k"] = 1; }, "changed: properties"},
      {"blank lines", [](LocalDocument& d) { d.body = "\n\n" + d.body + "\n\n"; }, nullptr},
      {"no last title",
       [](LocalDocument& d) {
         // Without a recorded last title the label edit on the next line goes unreported, and the
         // page is planned as unchanged.
         d.sidecar.last_pulled_title.reset();
         d.frontmatter.labels = {"z"};
       },
       nullptr},
      {"all",
       [](LocalDocument& d) {
         d.body = "new";
         d.frontmatter.title = "X";
         d.frontmatter.labels = {"c"};
         d.frontmatter.status = "draft";
         d.frontmatter.properties["p"] = "v";
       },
       "changed: body, markdown, title, labels, status, properties"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's page, so that none of its edits or sidecar values reach this
    // one.
    fs::remove_all(root_ / "p--1");
    LocalDocument doc = pulled("p--1", "Page", "Some body", "1");
    c.edit(doc);
    save(doc);
    auto items = plan();
    // Guards the indexing below, since a failed plan comes back as an empty list.
    ASSERT_FALSE(items.empty()) << c.name;
    if (c.expected == nullptr) {
      EXPECT_EQ(items[0].action, PlanAction::Noop) << c.name << ": " << items[0].details;
    } else {
      // One item for the page however many fields changed; the case that edits everything still
      // gives a single update.
      ASSERT_EQ(items.size(), 1u) << c.name;
      EXPECT_EQ(items[0].action, PlanAction::UpdateContent) << c.name;
      EXPECT_EQ(items[0].details, c.expected) << c.name;
      EXPECT_EQ(items[0].content_id, "1");
      EXPECT_EQ(items[0].path, root_ / "p--1");
      EXPECT_EQ(items[0].diff, std::nullopt) << "no diff without with_diff";
    }
  }
}

TEST_F(Plan, BodyHashRules) {
  // Markdown as pulled but converting to other storage (as a newer way of
  // converting may): unchanged, since nobody edited it.
  LocalDocument doc = pulled("p--1", "Page", "Text", "1");
  // Only the length matches a SHA-256 digest in hex; the point is that the recorded value differs
  // from what the Markdown converts to now.
  doc.sidecar.storage_hash = std::string(64, '0');
  save(doc);
  EXPECT_EQ(plan()[0].action, PlanAction::Noop);

  // An older sidecar without remote_storage_hash is judged by the Markdown.
  doc.sidecar.remote_storage_hash.reset();
  save(doc);
  EXPECT_EQ(plan()[0].action, PlanAction::Noop);

  // Storage equal, the recorded Markdown digest different but the body the
  // Markdown recorded as pulled: no change at all.
  LocalDocument other = pulled("p--1", "Page", "Text", "1");
  other.sidecar.last_pulled_hash = std::string(64, '1');
  save(other);
  EXPECT_EQ(plan()[0].action, PlanAction::Noop);
}

// Only an edited body whose Markdown as pulled does not convert to the
// body pulled is checked by apply against the server; plan says so.
TEST_F(Plan, EditedBodyNamesTheServerCheckWhereLocalFilesProveNothing) {
  const std::string note = "; apply checks it against the server";
  const struct {
    const char* name;
    void (*edit)(LocalDocument&);
    std::string expected;
  } cases[] = {
      {"proven offline", [](LocalDocument& d) { d.body = "Edited"; }, "changed: body, markdown"},
      {"pulled body not what its Markdown converts to",
       [](LocalDocument& d) {
         // The recorded hash of the pulled body no longer matches what the pulled Markdown
         // converts to, so local files cannot prove what the server holds.
         d.sidecar.remote_storage_hash = std::string(64, '0');
         d.body = "Edited";
       },
       "changed: body, markdown" + note},
      {"no Markdown as pulled",
       [](LocalDocument& d) {
         d.sidecar.remote_storage_hash = std::string(64, '0');
         // Without the Markdown as pulled there is nothing to convert and compare, so no note is
         // added even though the hash differs.
         d.sidecar.last_pulled_body_markdown.reset();
         d.body = "Edited";
       },
       "changed: body, markdown"},
      {"body not edited",
       [](LocalDocument& d) {
         // The hash mismatch alone adds no note: only the title is edited, so the body is not in
         // question.
         d.sidecar.remote_storage_hash = std::string(64, '0');
         d.frontmatter.title = "Renamed";
       },
       "changed: title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "p--1");
    LocalDocument doc = pulled("p--1", "Page", "Some body", "1");
    c.edit(doc);
    save(doc);
    auto items = plan();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].details, c.expected);
  }
}

// The profile's site is checked when plan has one, as apply checks it.
TEST_F(Plan, SiteIsCheckedAgainstTheProfileOnlyWhenThereIsOne) {
  LocalDocument doc = pulled("p--1", "Page", "Some body", "1");
  doc.sidecar.site_url = "https://wiki.example.com";
  // The edit gives the plan a real update to make, so the cases differ only in the profile's site.
  doc.body = "Edited";
  save(doc);
  for (const auto& [target, refused] : std::vector<std::pair<std::optional<ProfileTarget>, bool>>{
           {std::nullopt, false},
           {ProfileTarget{"https://wiki.example.com", ProviderKind::DataCenter}, false},
           {ProfileTarget{"https://staging.example.com", ProviderKind::DataCenter}, true},
       }) {
    SCOPED_TRACE(target ? target->site_url : "no profile");
    LocalPlanOptions options;
    options.target = target;
    // Uses the overload that takes options, because the one with separate flags is not given a
    // target. A site mismatch fails the whole plan and not just this page's item.
    auto items = build_local_plan(root_, options);
    ASSERT_EQ(items.ok(), !refused);
    if (refused)
      EXPECT_EQ(items.error().find_cli_error()->message,
                "document " + doc.dir.string() +
                    " was pulled from https://wiki.example.com, but the profile's site is https://staging.example.com");
  }
}

// An attachment an edit shows or links to must be a file of its page's
// folder or on its page, or Confluence stores a reference to nothing; one
// the body as pulled named already never blocks.
TEST_F(Plan, AnAttachmentNoPageHoldsIsRefused) {
  // The image ghost.png has no file and no entry in the attachment map. Naming it again in an edit
  // is accepted only because this pulled body named it already.
  const std::string pulled_body = "Intro\n\n![](attachments/ghost.png)\n";
  struct Case {
    std::string added;
    bool delete_remote;
    std::optional<std::string> refused;  // the end of the message
  };
  const fs::path home = root_ / "home--1";
  const std::vector<Case> cases = {
      {"![](attachments/local.png)", false, std::nullopt},
      {"![](attachments/on-page.png)", false, std::nullopt},
      {"![](attachments/ghost.png) again", false, std::nullopt},
      {"[n](guide--2/attachments/notes.txt)", false, std::nullopt},
      {"[n](guide--2/attachments/remote.txt)", false, std::nullopt},
      {"![](attachments/nosuch.png)", false,
       "the attachment `nosuch.png` is neither a file in " + (home / "attachments").string() + "/ nor on the page"},
      // Apply would take it off the page, its file gone.
      {"![](attachments/on-page.png)", true,
       "the attachment `on-page.png` is neither a file in " + (home / "attachments").string() + "/ nor on the page"},
      {"[n](guide--2/attachments/nosuch.txt)", false,
       "the attachment `nosuch.txt` of page `Guide` is neither a file in " +
           (home / "guide--2" / "attachments").string() + "/ nor on that page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added + (c.delete_remote ? " (delete remote)" : ""));
    fs::remove_all(root_);
    LocalDocument doc = pulled("home--1", "Home", pulled_body, "1");
    // Known to be on the page but without a local file. A link to it holds while remote
    // attachments are kept, and is refused when deletions are asked for.
    doc.sidecar.attachment_map["on-page.png"] = AttachmentState{"a1", "on-page.png"};
    // The opposite case: a file in the folder that the page does not have yet, which is enough
    // because it would be uploaded.
    write_file(home / "attachments" / "local.png", "l");
    LocalDocument guide = pulled("home--1/guide--2", "Guide", "Guide", "2", "1");
    guide.sidecar.attachment_map["remote.txt"] = AttachmentState{"a2", "remote.txt"};
    save(guide);
    // The child page gets the same pair, a file on disk and a remote entry, because links may also
    // point into another page's folder.
    write_file(guide.dir / "attachments" / "notes.txt", "n");
    doc.body = pulled_body + "\n" + c.added + "\n";
    save(doc);
    auto items = build_local_plan(root_, false, c.delete_remote, false);
    ASSERT_EQ(items.ok(), !c.refused) << (items.ok() ? "" : items.error().display());
    // An accepted case ends here, as there is no error to look at.
    if (!c.refused) continue;
    const CliError* error = items.error().find_cli_error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, CliErrorKind::InvalidInput);
    // The line is counted in the file, not in the body. The added text is the fifth body line
    // (Intro, blank, image, blank, added), so 5 goes on top of the lines taken up before the body.
    // That offset is read from the saved file.
    EXPECT_EQ(error->message, fmt::format("document {} (line {}): {}", doc.index_path.string(),
                                          body_line_offset(reread(doc)) + 5, *c.refused));
    EXPECT_TRUE(error->hint && error->hint->starts_with("put the file in ")) << error->hint.value_or("");
  }
}

TEST_F(Plan, DiffOnlyForBodyChanges) {
  LocalDocument doc = pulled("p--1", "Page", "a\nb\n", "1");
  doc.body = "a\nc\n";
  save(doc);
  auto items = plan(false, true);
  ASSERT_EQ(items.size(), 1u);
  // The unchanged line a is kept as context with a leading space, then b is removed and c added.
  EXPECT_EQ(items[0].diff, " a\n-b\n+c\n");

  LocalDocument meta = pulled("p--1", "Page", "a\nb\n", "1");
  meta.frontmatter.title = "New";
  save(meta);
  items = plan(false, true);
  ASSERT_EQ(items.size(), 1u);
  // A title change is still an update, but it carries no diff even though diffs were asked for.
  EXPECT_EQ(items[0].diff, std::nullopt);
}

// The body diff reads as a unified diff: in each changed run the removed
// lines come before the added ones, and a last line with or without its
// line feed is the same line.
TEST(BodyLineDiff, RemovedBeforeAddedAndLineEndsIgnored) {
  const struct {
    // An empty text has no lines, so going from nothing to x gives just the added line and no
    // removed blank one. The expected output ends each line with a line feed, whether or not the
    // input did.
    std::string_view before, after, diff;
  } cases[] = {
      {"", "x", "+x\n"},
      {"x\ny", "x\ny", " x\n y\n"},
      {"x\ny", "x\ny\n", " x\n y\n"},
      {"Welcome.", "Welcome.\n\nA paragraph.", " Welcome.\n+\n+A paragraph.\n"},
      {"a\nold\nz", "a\nnew 1\nnew 2\nz", " a\n-old\n+new 1\n+new 2\n z\n"},
      {"one", "two\nthree", "-one\n+two\n+three\n"},
      {"one\ntwo\nthree", "four", "-one\n-two\n-three\n+four\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_line_diff(c.before, c.after), c.diff) << c.before << " -> " << c.after;
}

TEST_F(Plan, NewDocumentWithAttachments) {
  write_file(root_ / "new" / "index.md",
             "---\ntitle: Fresh\ntype: page\nlabels: []\nstatus: current\nparent: null\nproperties:\n  space_key: DEV\n---\n\nBody");
  // Written in reverse order, so that the sorted uploads checked below cannot come from the order
  // of creation.
  write_file(root_ / "new" / "attachments" / "b.txt", "b");
  write_file(root_ / "new" / "attachments" / "a.txt", "a");
  auto items = plan(true);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].action, PlanAction::CreateContent);
  EXPECT_EQ(items[0].title, "Fresh");
  EXPECT_EQ(items[0].details, "new local document");
  // The page has no ID until it is created, so neither its item nor its uploads can carry one.
  EXPECT_EQ(items[0].content_id, std::nullopt);
  EXPECT_EQ(items[1].action, PlanAction::UploadAttachment);
  EXPECT_EQ(items[1].title, "a.txt");
  EXPECT_EQ(items[1].path, root_ / "new" / "attachments" / "a.txt");
  EXPECT_EQ(items[1].content_id, std::nullopt);
  EXPECT_EQ(items[2].title, "b.txt");
}

// Covers the ways a file can compare with the attachment map: equal hash, different hash, no
// recorded hash, no entry, and an entry without a file. A file is uploaded unless its recorded
// hash matches, so nohash.png goes up although nothing proves it changed.
TEST_F(Plan, AttachmentUploadsAndDeletions) {
  LocalDocument doc = pulled("p--1", "Page", "Text", "1");
  write_file(doc.dir / "attachments" / "same.png", "same");
  write_file(doc.dir / "attachments" / "changed.png", "new bytes");
  write_file(doc.dir / "attachments" / "added.png", "added");
  doc.sidecar.attachment_map["same.png"] = AttachmentState{"att-1", "same.png", 1, std::nullopt, sha256_hex("same")};
  doc.sidecar.attachment_map["changed.png"] =
      AttachmentState{"att-2", "changed.png", 1, std::nullopt, sha256_hex("old bytes")};
  doc.sidecar.attachment_map["gone.png"] = AttachmentState{"att-3", "gone.png", 1, std::nullopt, sha256_hex("x")};
  doc.sidecar.attachment_map["nohash.png"] = AttachmentState{"att-4", "nohash.png", 1, std::nullopt, std::nullopt};
  write_file(doc.dir / "attachments" / "nohash.png", "n");
  save(doc);

  auto without_delete = plan(false);
  std::vector<std::string> titles;
  for (const auto& item : without_delete) titles.push_back(item.title);
  // The page itself is unedited and has no item. Neither same.png nor gone.png appears, since the
  // first is unchanged and deletions were not asked for.
  EXPECT_EQ(titles, (std::vector<std::string>{"added.png", "changed.png", "nohash.png"}));
  for (const auto& item : without_delete) {
    EXPECT_EQ(item.action, PlanAction::UploadAttachment);
    EXPECT_EQ(item.content_id, "1");
    EXPECT_EQ(item.details, "new or changed local attachment");
  }

  auto with_delete = plan(true);
  ASSERT_EQ(with_delete.size(), 4u);
  // The deletion follows the three uploads. It carries the attachment's own ID, where uploads
  // carry the page's, and its path is the folder because the file no longer exists.
  const PlanItem& gone = with_delete.back();
  EXPECT_EQ(gone.action, PlanAction::DeleteAttachment);
  EXPECT_EQ(gone.title, "gone.png");
  EXPECT_EQ(gone.content_id, "att-3");
  EXPECT_EQ(gone.path, doc.dir / "attachments");
  EXPECT_EQ(gone.details, "attachment removed locally");
}

// Apply uploads nothing over a title two remote attachments share; plan
// says so instead of listing an upload.
TEST_F(Plan, ChangedFileOfASharedTitleIsNoUpload) {
  LocalDocument doc = pulled("p--1", "Page", "Text", "1");
  AttachmentState shared{"att-1", "a.png", 1, std::nullopt, sha256_hex("a")};
  shared.shared_title = true;
  doc.sidecar.attachment_map["a.png"] = shared;
  write_file(doc.dir / "attachments" / "a.png", "a");
  save(doc);
  // While the file still matches its recorded hash there is nothing to explain, so the shared name
  // is not mentioned.
  ASSERT_EQ(details(plan()), std::vector<std::string>{"no changes detected"});

  write_file(doc.dir / "attachments" / "a.png", "changed");
  // This Noop belongs to one file and carries its path and the page's ID. It takes the place of
  // both the upload and the general item for an unchanged tree.
  const PlanItem why{PlanAction::Noop, "a.png", "1", doc.dir / "attachments" / "a.png",
                     "attachments of the page share this name, so the local file is not uploaded", std::nullopt};
  EXPECT_EQ(plan(), (std::vector<PlanItem>{why}));
}

TEST_F(Plan, MissingAttachmentsFolderPlansNoDeletionAndSaysWhy) {
  LocalDocument doc = pulled("p--1", "Page", "Text", "1");
  doc.sidecar.attachment_map["a.png"] = AttachmentState{"att-1", "a.png", 1, std::nullopt, sha256_hex("a")};
  save(doc);
  // The whole folder goes, not just the file. A missing folder is not read as a wish to delete
  // each attachment it held; only a file missing from an existing folder is.
  fs::remove_all(doc.dir / "attachments");

  const PlanItem why{PlanAction::Noop, "Page", "1", doc.dir / "attachments",
                     "attachments folder is missing, so no remote attachment is deleted", std::nullopt};
  EXPECT_EQ(plan(true), (std::vector<PlanItem>{why}));
  // Without deletions asked for, nothing is left to say.
  ASSERT_EQ(plan(false).size(), 1u);
  EXPECT_EQ(plan(false)[0].details, "no changes detected");
}

// The parent follows from where the directory lies, not from an edit in the front matter. Moving a
// page gives two items with the same cause: first the move, then an update naming the parent.
TEST_F(Plan, MovingADirectoryIsAParentChange) {
  pulled("a--111", "A", "a", "111");
  pulled("b--222", "B", "b", "222");
  pulled("a--111/c--333", "C", "c", "333", "111");
  fs::rename(root_ / "a--111" / "c--333", root_ / "b--222" / "c--333");
  auto items = plan();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].action, PlanAction::MoveContent);
  EXPECT_EQ(items[0].details, "parent changed from Some(\"111\") to Some(\"222\")");
  EXPECT_EQ(items[0].content_id, "333");
  EXPECT_EQ(items[1].action, PlanAction::UpdateContent);
  EXPECT_EQ(items[1].details, "changed: parent");

  // Out to the root or under a directory without an ID: not a move.
  fs::rename(root_ / "b--222" / "c--333", root_ / "c--333");
  // At the root there is no parent page to move to, so the recorded parent 111 is not compared
  // with anything.
  EXPECT_EQ(plan()[0].action, PlanAction::Noop);
  fs::create_directories(root_ / "plain");
  fs::rename(root_ / "c--333", root_ / "plain" / "c--333");
  EXPECT_EQ(plan()[0].action, PlanAction::Noop);
}

TEST_F(Plan, EditedFrontMatterParentFailsThePlan) {
  LocalDocument doc = pulled("a--111", "A", "a", "111");
  LocalDocument child = pulled("a--111/c--333", "C", "c", "333", "111");
  // The page directory stays where it was, beneath a--111, so only the front matter value
  // disagrees with the pulled parent.
  child.frontmatter.parent = "999";
  save(child);
  auto items = build_local_plan(root_, false, false, false);
  ASSERT_FALSE(items.ok());
  const CliError* cli = items.error().find_cli_error();
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(cli->message, "frontmatter parent is informational and was edited in " + child.index_path.string());
  EXPECT_EQ(cli->hint,
            "restore the pulled parent value and move the page directory beneath its desired local parent before "
            "applying");
  // Removing the value is an edit too, and is refused like a changed one.
  child.frontmatter.parent.reset();
  save(child);
  EXPECT_FALSE(build_local_plan(root_, false, false, false).ok());
}

TEST(PlanHelpers, PropertiesHashAndLabels) {
  EXPECT_EQ(properties_hash({}), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(properties_hash({{"a", 1}}), sha256_hex("{\"a\":1}"));
  // Keys are hashed in sorted order at both levels, as compact JSON, so writing the same
  // properties in another order does not count as a change.
  EXPECT_EQ(properties_hash({{"b", {{"y", 1}, {"x", 2}}}, {"a", "t"}}),
            sha256_hex("{\"a\":\"t\",\"b\":{\"x\":2,\"y\":1}}"));
  EXPECT_EQ(sorted_labels({"b", "a", "b"}), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(sorted_labels({}).empty());
  EXPECT_EQ(optional_id_text(std::nullopt), "None");
  // Quotes and backslashes are escaped inside the quoted text. This is the form the move item uses
  // for its old and new parent.
  EXPECT_EQ(optional_id_text("a\"b\\c"), "Some(\"a\\\"b\\\\c\")");

  Sidecar s;
  // The prefix depends on the provider unless the sidecar sets one: empty by default, /wiki for
  // Cloud, and an explicit value wins over both.
  EXPECT_EQ(sidecar_web_path_prefix(s), "");
  s.provider = ProviderKind::Cloud;
  EXPECT_EQ(sidecar_web_path_prefix(s), "/wiki");
  s.web_path_prefix = "/custom";
  EXPECT_EQ(sidecar_web_path_prefix(s), "/custom");
}

TEST(PlanSummary, TextForm) {
  std::vector<PlanItem> items{
      {PlanAction::UpdateContent, "Page", std::string("1"), "t/p", "changed: body, markdown", std::string("-a\n+b\n")},
      {PlanAction::UploadAttachment, "f.png", std::nullopt, "t/p/attachments/f.png", "new", std::nullopt},
      {PlanAction::UploadAttachment, "g.png", std::nullopt, "t/p/attachments/g.png", "new", std::nullopt},
  };
  std::string text = render_plan_summary_text(items, true);
  // Items are counted per action, so the two uploads become one entry with the count 2.
  EXPECT_TRUE(text.starts_with("Plan summary: update=1, upload_attachment=2\n")) << text;
  EXPECT_NE(text.find("action"), std::string::npos);
  // Only the item that holds a diff gets a section, headed by its title; the uploads add none. The
  // next check shows that the flag alone turns the section off.
  EXPECT_TRUE(text.ends_with("\n--- diff: Page ---\n-a\n+b\n")) << text;
  EXPECT_EQ(render_plan_summary_text(items, false).find("--- diff"), std::string::npos);
  // An empty plan still prints the summary line, with no counts after the colon.
  EXPECT_TRUE(render_plan_summary_text({}, false).starts_with("Plan summary: \n"));
}

}  // namespace
}  // namespace velmora
