// The snapshot writer: what a pulled page directory holds, and that a failed
// pull leaves neither its staging nor a changed destination behind.
#include <gtest/gtest.h>

#include "pull_fixture.h"
#include "markdown/pull/storage_to_markdown.h"
#include "records/sidecar.h"
#include "sync/apply.h"
#include "sync/fault_point.h"
#include "sync/page_dir.h"
#include "sync/plan.h"
#include "sync/pull.h"
#include "sync/tree.h"

namespace velmora::testing {
namespace {

// Adds to the pull fixture a reader for page directories, a check for staging residue and an
// occupied destination. The tests put content into site_, pull it through provider_ and then
// compare what lies under root_.
class WriterTest : public PullTest {
 public:
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
  // read the test goes on with an empty document, so the field checks that follow may fail too;
  // the first failure is the one to look at.
  LocalDocument read(const fs::path& dir) {
    auto doc = read_page_dir(dir);
    EXPECT_TRUE(doc.ok()) << doc.error().display();
    return doc.ok() ? *doc : LocalDocument{};
  }
  std::vector<std::string> staging() const { return leftovers(root_, ".velmora-pull-"); }
  // A destination holding an old file, to see that a failed pull keeps it.
  // An earlier pull with a stray file: only --force replaces it.
  fs::path old_destination() {
    const fs::path dest = root_ / "dest";
    // The two top-level names made here, keep.txt and old--1, are what a listing of dest must
    // still show after a failed pull.
    spit(dest / "keep.txt", "old");
    spit(dest / "old--1" / "index.md", "---\ntitle: Old\n---\n");
    spit(dest / "old--1" / ".velmora.json", "{}");
    return dest;
  }
};

// The pulled page has a parent outside the pull and a child inside it, so both ways of writing a
// parent show up: the ID for a parent left out, the title for one pulled along.
TEST_F(WriterTest, TreePullWritesNestedPageDirectories) {
  const std::string outside = site_.add_page("DEV", "Outside");
  // The blanks inside the paragraph let the hash check below tell the raw storage from a trimmed
  // or converted form.
  const std::string home = site_.add_page("DEV", "Home", "<p>  Welcome  </p>", outside);
  const std::string child = site_.add_page("DEV", "Setup Guide", "", home);
  site_.add_attachment(child, "notes.txt", "hello", "text/plain");
  site_.add_label(home, "docs");
  site_.set_property(home, "owner", nlohmann::json{{"team", "a"}});

  const fs::path dest = root_ / "out" / "deeper" / "site";  // parents created on the way
  // The first flag takes the children along, the second is force. The destination doesn't exist
  // yet, so force isn't needed.
  auto pulled = pull_content_tree(*provider_, home, dest, true, false);
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  // A directory is named by the lower-case title with dashes, two more dashes and the ID, so
  // "Setup Guide" becomes setup-guide--<id>. A child's directory lies inside its parent's.
  const fs::path home_dir = dest / ("home--" + home);
  const fs::path child_dir = home_dir / ("setup-guide--" + child);
  // The parent comes before its child in the result; the link test below relies on this when it
  // takes pages by index.
  EXPECT_EQ(*pulled, (std::vector<fs::path>{home_dir, child_dir}));
  EXPECT_TRUE(staging().empty());
  // dest lies two levels below root_, so its own parent is searched too, with the shorter prefix
  // that also covers .velmora-pull- names.
  EXPECT_TRUE(leftovers(dest.parent_path(), ".velmora-").empty());

  const LocalDocument h = read(home_dir);
  EXPECT_EQ(h.frontmatter.title, "Home");
  EXPECT_EQ(h.frontmatter.type, "page");
  EXPECT_EQ(h.frontmatter.parent, outside);  // the parent was not pulled
  EXPECT_EQ(h.frontmatter.labels, std::vector<std::string>{"docs"});
  EXPECT_EQ(h.frontmatter.properties.at("owner"), (nlohmann::json{{"team", "a"}}));
  EXPECT_EQ(h.sidecar.content_id, home);
  EXPECT_EQ(h.sidecar.space_key, "DEV");
  EXPECT_EQ(h.sidecar.provider, ProviderKind::DataCenter);
  // The empty prefix is stored as a value and not left unset. The difference matters to
  // document_web_path_prefix, which falls back to the edition only when nothing is stored.
  EXPECT_EQ(h.sidecar.web_path_prefix, "");
  EXPECT_EQ(h.sidecar.remote_version, 1u);
  EXPECT_EQ(h.sidecar.remote_parent_id, outside);
  // Two different texts are hashed: here the storage as the server holds it, on the next line the
  // Markdown body as read back from disk.
  EXPECT_EQ(h.sidecar.remote_storage_hash, sha256_hex("<p>  Welcome  </p>"));
  EXPECT_EQ(h.sidecar.last_pulled_hash, sha256_hex(h.body));
  ASSERT_TRUE(h.sidecar.storage_hash.has_value());
  EXPECT_EQ(h.sidecar.last_pulled_title, "Home");
  EXPECT_EQ(h.sidecar.last_pulled_status, "current");
  EXPECT_EQ(h.sidecar.last_pulled_properties_hash, properties_hash(h.frontmatter.properties));
  EXPECT_EQ(h.sidecar.last_pulled_parent, parent_recorded(outside));
  EXPECT_TRUE(h.sidecar.last_sync_at.has_value());
  // A page without attachments still gets the directory, just with nothing in it.
  EXPECT_TRUE(fs::is_directory(home_dir / "attachments"));
  EXPECT_TRUE(fs::is_empty(home_dir / "attachments"));

  const LocalDocument c = read(child_dir);
  EXPECT_EQ(c.frontmatter.parent, "Home");  // the pulled parent's title
  EXPECT_EQ(c.body, "");
  // An empty body is hashed like any other text, so the sidecar holds the hash of zero bytes and
  // not a blank field.
  EXPECT_EQ(c.sidecar.remote_storage_hash, sha256_hex(""));
  EXPECT_EQ(slurp(child_dir / "attachments" / "notes.txt"), "hello");
  // Asserted first because at() throws when the key is absent.
  ASSERT_EQ(c.sidecar.attachment_map.count("notes.txt"), 1u);
  const AttachmentState& a = c.sidecar.attachment_map.at("notes.txt");
  EXPECT_EQ(a.file_name, "notes.txt");
  EXPECT_EQ(a.sha256, sha256_hex("hello"));
  EXPECT_EQ(a.media_type, "text/plain");
  EXPECT_EQ(a.remote_version, 1u);

  // Nothing to do locally after a fresh pull.
  auto plan = build_local_plan(dest, false, true, false);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  // Two pages give one item: when nothing has to change, the plan is a single Noop for the whole
  // tree.
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ((*plan)[0].action, PlanAction::Noop);
}

TEST_F(WriterTest, LinksBetweenPulledPagesBecomeRelativeAndPlanClean) {
  const std::string home = site_.add_page("DEV", "Home");
  const std::string guide = site_.add_page("DEV", "Guide", "", home);
  site_.add_attachment(guide, "d.png", "png", "image/png");
  site_.edit([&](std::map<std::string, FakeContent>& contents, std::vector<FakeSpace>&) {
    // Home links down to its child with its own link text, while Guide links up without any and
    // also shows its own attachment. The storage names pages by title and space key only, so the
    // pull has to match these to the directories it writes.
    contents[home].body =
        "<p>See <ac:link><ri:page ri:content-title=\"Guide\" ri:space-key=\"DEV\"/>"
        "<ac:plain-text-link-body><![CDATA[the guide]]></ac:plain-text-link-body></ac:link></p>";
    contents[guide].body =
        "<p>Back to <ac:link><ri:page ri:content-title=\"Home\" ri:space-key=\"DEV\"/></ac:link></p>"
        "<p><ac:image><ri:attachment ri:filename=\"d.png\"/></ac:image></p>";
  });
  const fs::path dest = root_ / "site";
  auto pulled = pull_content_tree(*provider_, home, dest, true, false);
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  const LocalDocument h = read((*pulled)[0]);
  const LocalDocument g = read((*pulled)[1]);
  // Links are relative to the directory that holds the linking index.md: from Home down into
  // guide--<id>, and from Guide one level up.
  EXPECT_NE(h.body.find("(guide--" + guide + "/index.md)"), std::string::npos) << h.body;
  EXPECT_NE(g.body.find("(../index.md)"), std::string::npos) << g.body;
  EXPECT_NE(g.body.find("attachments/d.png"), std::string::npos) << g.body;

  // The storage hashes were taken in the staging directory; the installed
  // tree must still convert to the same storage.
  auto plan = build_local_plan(dest, false, true, false);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ((*plan)[0].action, PlanAction::Noop) << (*plan)[0].details;
}

TEST_F(WriterTest, SidecarRemembersTheConvertedBodyAndItsHash) {
  const std::string storage = "<p>Text</p><ul><li>one</li></ul>";
  // The storage holds no links or images, so converting it alone, without knowing of other pages,
  // gives the text that the pull must write.
  const std::string converted = storage_to_markdown(storage);
  const std::string id = site_.add_page("DEV", "Body", storage);
  auto pulled = pull_content_tree(*provider_, id, root_ / "dest", false, false);
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  const LocalDocument d = read((*pulled)[0]);
  // The sidecar keeps the full converted text besides its hash, and both must agree with the body
  // in index.md.
  EXPECT_EQ(d.sidecar.last_pulled_body_markdown, converted);
  EXPECT_EQ(d.sidecar.last_pulled_hash, markdown_hash(converted));
  EXPECT_EQ(d.body, converted);
  EXPECT_EQ(d.sidecar.remote_storage_hash, sha256_hex(storage));
}

TEST_F(WriterTest, SpacePullPlacesBlogPostsAndOrdersByIdText) {
  // The contents are entered by hand because the test needs the exact IDs 99 and 100. Compared as
  // text, "100" comes before "99", since '1' is less than '9'; compared as numbers they would be
  // the other way round.
  site_.edit([](std::map<std::string, FakeContent>& contents, std::vector<FakeSpace>&) {
    FakeContent a;
    a.id = "99";
    a.title = "Ninety Nine";
    a.space_key = "DEV";
    contents["99"] = a;
    FakeContent b = a;
    b.id = "100";
    b.title = "Hundred";
    b.type = "blogpost";
    contents["100"] = b;
  });
  auto pages = provider_->list_space_content(ContentKind::Page, "DEV");
  auto blogs = provider_->list_space_content(ContentKind::BlogPost, "DEV");
  ASSERT_TRUE(pages.ok() && blogs.ok());
  // Pages go in first, so 99 stands ahead of 100 in the input and the result can't simply repeat
  // the input order.
  std::vector<ContentRecord> records = *pages;
  records.insert(records.end(), blogs->begin(), blogs->end());
  auto pulled = write_pull_snapshot(records, *provider_, root_ / "space");
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  // Blog posts are gathered under blog-posts, while pages without a pulled parent lie directly in
  // the destination.
  EXPECT_EQ(*pulled, (std::vector<fs::path>{root_ / "space" / "blog-posts" / "hundred--100",
                                            root_ / "space" / "ninety-nine--99"}));
  // The server's type "blogpost" is written as "blog" in the front matter.
  EXPECT_EQ(read((*pulled)[0]).frontmatter.type, "blog");
}

TEST_F(WriterTest, RepeatedIdKeepsTheLaterRecord) {
  const std::string id = site_.add_page("DEV", "Real");
  auto record = provider_->get_content(ContentKind::Page, id, true);
  ASSERT_TRUE(record.ok());
  // Both records share one ID and differ in the title, so the directory name tells which of them
  // was written.
  ContentRecord earlier = *record;
  earlier.title = "Earlier";
  auto pulled = write_pull_snapshot({earlier, *record}, *provider_, root_ / "dest");
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  EXPECT_EQ(*pulled, std::vector<fs::path>{root_ / "dest" / ("real--" + id)});
  // Looks at the disk as well as the returned list, since a leftover earlier--<id> directory would
  // show only here.
  EXPECT_EQ(names_in(root_ / "dest"), std::vector<std::string>{"real--" + id});
}

// An empty record list is no error: the destination is still created, and the staging is gone
// afterwards.
TEST_F(WriterTest, EmptyPullInstallsAnEmptyDirectory) {
  auto pulled = write_pull_snapshot({}, *provider_, root_ / "dest");
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  EXPECT_TRUE(pulled->empty());
  EXPECT_TRUE(fs::is_directory(root_ / "dest"));
  EXPECT_TRUE(fs::is_empty(root_ / "dest"));
  EXPECT_TRUE(staging().empty());
}

TEST_F(WriterTest, FailuresLeaveTheDestinationAndNoStaging) {
  struct Case {
    const char* name;
    std::function<std::string(WriterTest&)> setup;  // returns the page ID to pull
    std::string message;                             // a part of the error text
    CliErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"unsafe attachment name",
       [](WriterTest& t) {
         const std::string id = t.site_.add_page("DEV", "Page");
         t.site_.add_attachment(id, "ok.txt", "fine");
         // CON is a device name on Windows even with an extension, so the name is refused on other
         // platforms as well. The harmless ok.txt beside it shows that one bad name fails the
         // whole pull.
         t.site_.add_attachment(id, "con.txt", "device");
         return id;
       },
       "remote attachment name `con.txt` is not a safe file name", CliErrorKind::Api},
      {"download failing half-way",
       [](WriterTest& t) {
         const std::string id = t.site_.add_page("DEV", "Page");
         t.site_.add_attachment(id, "a.txt", "first");
         t.site_.add_attachment(id, "b.txt", "second");
         // Only b.txt is answered with 404, so a.txt may already be in the staging when the pull
         // fails.
         t.site_.add_fault("GET", "/download/attachments/" + id + "/b.txt", {FaultStep::status_only(404)});
         return id;
       },
       "/download/attachments/", CliErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root_, because the last check lists everything in it.
    fs::remove_all(root_);
    fs::create_directories(root_);
    const std::string id = c.setup(*this);
    const fs::path dest = old_destination();
    // Force is on, so the occupied destination is no reason to refuse and the error has to come
    // from the case itself.
    auto pulled = pull_content_tree(*provider_, id, dest, false, true);
    ASSERT_FALSE(pulled.ok());
    EXPECT_NE(pulled.error().display().find(c.message), std::string::npos) << pulled.error().display();
    const CliError* e = pulled.error().find_cli_error();
    // An error that carries no CliError counts as Unexpected, which no case asks for, so the check
    // fails cleanly instead of following a null pointer.
    EXPECT_EQ(e ? e->kind : CliErrorKind::Unexpected, c.kind) << pulled.error().display();
    EXPECT_EQ(names_in(dest), (std::vector<std::string>{"keep.txt", "old--1"}));
    // Staging left beside dest would show up here under whatever name it had.
    EXPECT_EQ(names_in(root_), std::vector<std::string>{"dest"});
  }
}

// Attachments named like sync files would make "attachments/" a page
// directory tracking someone else's content; they are never written, never
// read as pages and never counted as local or removed attachments.
TEST_F(WriterTest, ReservedAttachmentNamesNeverActAsPages) {
  site_.add_space("OPS", "Operations");
  const std::string other = site_.add_blog_post("OPS", "Other team", "<p>Theirs</p>");
  Sidecar hostile;
  // The sidecar points at the blog post in OPS. If attachments/ were taken for a page directory,
  // an apply could send the text of index.md to that post.
  hostile.content_id = other;
  hostile.space_key = "OPS";
  const std::string hostile_json = *write_sidecar(hostile);
  const std::string evil_index = "---\ntitle: Evil\ntype: blog\n---\n\n<b>overwritten</b>";
  const std::string page = site_.add_page("DEV", "Page", "<p>Mine</p>");
  // Three names are reserved here: the page file, the sidecar and one with the .velmora- prefix.
  // ok.txt is the ordinary one that must still arrive.
  site_.add_attachment(page, "index.md", "not front matter");
  site_.add_attachment(page, ".velmora.json", hostile_json);
  site_.add_attachment(page, ".velmora-backup-x", "x");
  site_.add_attachment(page, "ok.txt", "fine");

  const fs::path dest = root_ / "site";
  auto pulled = pull_content_tree(*provider_, page, dest, false, false);
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  const fs::path dir = dest / ("page--" + page);
  EXPECT_EQ(names_in(dir / "attachments"), std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(read(dir).sidecar.attachment_map.size(), 1u);
  auto plan = build_local_plan(dest, false, true, false);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ(plan->front().action, PlanAction::Noop);

  // The same files left in the folder by an older pull change nothing either.
  spit(dir / "attachments" / "index.md", evil_index);
  spit(dir / "attachments" / ".velmora.json", hostile_json);
  auto entries = scan_sync_tree(dest);
  ASSERT_TRUE(entries.ok()) << entries.error().display();
  // The single entry is the page itself; attachments/ adds none, although it now holds both an
  // index.md and a sidecar.
  EXPECT_EQ(entries->size(), 1u);
  plan = build_local_plan(dest, false, true, false);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  EXPECT_EQ(plan->front().action, PlanAction::Noop);
  auto tree = load_apply_tree(dest);
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  // Applies with the same flags as the plans above, remote deletion among them, so attachments
  // missing locally could be deleted if they were counted as removed.
  auto applied = apply_sync_plan(*provider_, dest, std::move(*tree), false, true, false);
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  auto theirs = provider_->get_content(ContentKind::BlogPost, other, true);
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ(theirs->body_storage, "<p>Theirs</p>");
  // The version is checked besides the body, so that a write of the same text would be noticed
  // too.
  EXPECT_EQ(theirs->version, 1u);
  auto remote = provider_->list_attachments(page);
  ASSERT_TRUE(remote.ok());
  // The four are ok.txt and the three with reserved names.
  EXPECT_EQ(remote->size(), 4u) << "--delete-remote keeps the attachments pull skipped";
}

// A file saved or added in the destination while the pull runs is never
// swapped away: the pull refuses, saying the destination changed meanwhile.
TEST_F(WriterTest, EditsSavedDuringThePullAreNeverSwappedAway) {
  const std::string page = site_.add_page("DEV", "Page", "<p>Remote</p>");
  const fs::path dest = root_ / "site";
  ASSERT_TRUE(pull_content_tree(*provider_, page, dest, false, false).ok());
  const fs::path index = dest / ("page--" + page) / "index.md";
  const std::string edited = slurp(index) + "\n\nSaved during the pull.";
  // The unforced round goes first, while the tree is still as pulled. The forced round starts with
  // the first round's edits in place and must still get as far as the swap.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    int reached = 0;
    // The hook is called from inside the pull with the name of each step it passes and acts on one
    // of them. In the second round the files already hold these bytes, so writing them again must
    // count as a change too.
    set_fault_hook([&](std::string_view step) {
      if (step != "pull:before-swap") return;
      ++reached;
      spit(index, edited);
      spit(dest / "added.txt", "new");
    });
    auto pulled = pull_content_tree(*provider_, page, dest, false, force);
    // Cleared before any assertion: the hook refers to locals of this round, and an ASSERT that
    // returns early would leave it set for later tests.
    set_fault_hook({});
    EXPECT_EQ(reached, 1);
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error().find_cli_error()->kind, CliErrorKind::Conflict);
    // Not "local changes": the tree may as well have been replaced by another pull.
    EXPECT_EQ(pulled.error().find_cli_error()->message,
              "pull destination `" + dest.string() + "` changed while this pull ran; nothing in it was replaced");
    EXPECT_EQ(slurp(index), edited);
    EXPECT_EQ(slurp(dest / "added.txt"), "new");
    EXPECT_TRUE(staging().empty());
    EXPECT_TRUE(leftovers(root_, ".velmora-").empty());
  }
}

TEST_F(WriterTest, SecondAttachmentOfOneTitleIsLeftOnTheServer) {
  const std::string page = site_.add_page("DEV", "Page", "<p>Mine</p>");
  const std::string first = site_.add_attachment(page, "a.txt", "one");
  site_.add_attachment(page, "a.txt", "two");
  const fs::path dest = root_ / "site";
  ASSERT_TRUE(pull_content_tree(*provider_, page, dest, false, false).ok());
  const fs::path dir = dest / ("page--" + page);
  EXPECT_EQ(slurp(dir / "attachments" / "a.txt"), "one");
  const LocalDocument doc = read(dir);
  ASSERT_EQ(doc.sidecar.attachment_map.size(), 1u);
  // The entry belongs to the attachment added first and is flagged as sharing its title; the
  // second one has no entry, as the map has a single key for both.
  EXPECT_EQ(doc.sidecar.attachment_map.at("a.txt").id, first);
  EXPECT_EQ(doc.sidecar.attachment_map.at("a.txt").shared_title, true);
}

// Goes through the order of precedence: an explicit override wins, then a prefix stored in the
// sidecar, then the default of the edition.
TEST(DocumentWebPathPrefix, OverrideThenSidecarThenEdition) {
  LocalDocument d;
  EXPECT_EQ(document_web_path_prefix(d, std::nullopt), "");
  d.sidecar.provider = ProviderKind::Cloud;
  EXPECT_EQ(document_web_path_prefix(d, std::nullopt), "/wiki");
  // A stored empty prefix is an answer of its own and beats the "/wiki" of Cloud.
  d.sidecar.web_path_prefix = "";
  EXPECT_EQ(document_web_path_prefix(d, std::nullopt), "");
  EXPECT_EQ(document_web_path_prefix(d, std::string("/x")), "/x");
}

}  // namespace
}  // namespace velmora::testing
