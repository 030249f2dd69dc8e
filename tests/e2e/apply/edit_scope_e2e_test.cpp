// `velmora apply` does what the edit needs: pages nobody edited are not
// converted, read back, refused or written, whatever their body or their
// remote state, and one edit costs its own requests in any tree size.
#include <gtest/gtest.h>

#include "markdown/measure/storage_measure.h"

#include <fstream>

#include <fmt/format.h>

#include "apply_fixture.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

using testing::RunResult;

// A page as the editors store it: a link, an include, a loose list and a
// macro, with their bookkeeping (macro IDs, schema versions).
const std::string kGuide =
    "<p>See the <ac:link><ri:page ri:content-title=\"Target\" /></ac:link> first.</p>"
    "<ac:structured-macro ac:name=\"include\" ac:schema-version=\"1\" ac:macro-id=\"4b1f0c2e\"><ac:parameter "
    "ac:name=\"\"><ac:link><ri:page ri:content-title=\"Snippet\" /></ac:link></ac:parameter></ac:structured-macro>"
    "<ul><li><p>First step</p></li><li><p>Second step</p></li></ul>"
    "<ac:structured-macro ac:name=\"info\" ac:schema-version=\"1\" ac:macro-id=\"9c2d7e1a\"><ac:rich-text-body>"
    "<p>Ask ops first.</p></ac:rich-text-body></ac:structured-macro>"
    "<p>Restore from the latest dump.</p>";

class EditScopeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-edit-scope");
    fs::create_directories(home_ / "config");
    root_ = home_ / "tree";
    fs::create_directories(root_);
    site_.add_space("DEV", "Development");
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args, const testing::Environment& extra = {}) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    options.env.insert(extra.begin(), extra.end());
    options.scratch = home_;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }
  // The space pulled into the tree by the real binary.
  void pull_tree() {
    auto pulled = run({"pull", "space", "DEV", root_.string()});
    ASSERT_EQ(pulled.code, 0) << pulled.err;
  }
  // The line (from 1) of a file that starts with `start`.
  static std::size_t line_of(const std::string& text, const std::string& start) {
    const std::size_t at = text.find("\n" + start);
    return at == std::string::npos ? 0 : 2 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  }
  // Each top-level block of a body, its bytes.
  static std::vector<std::string> blocks_of(const std::string& body) {
    std::vector<std::string> out;
    if (const auto spans = top_level_block_spans(body))
      for (const TopLevelBlock& block : *spans) out.emplace_back(block.bytes());
    return out;
  }

  // A pulled page; its directory name ends in its content ID, as pull names
  // it, and the site holds what its Markdown converts to.
  std::string pulled(const std::string& title, const std::string& body, const fs::path& under = {},
                     const std::optional<std::string>& parent = std::nullopt) {
    const std::string id = site_.add_page("DEV", title, "", parent);
    const fs::path dir = (under.empty() ? root_ : under) / fmt::format("{}--{}", slug(title), id);
    write_page(dir, {.title = title, .body = body, .content_id = id});
    const DocumentIndex one = index_documents({read_doc(dir)});
    index_.by_dir.insert(one.by_dir.begin(), one.by_dir.end());
    hold_as_converted(dir);
    return id;
  }
  // The site holds what the page's Markdown converts to among the pages
  // pulled so far.
  void hold_as_converted(const fs::path& dir) {
    const LocalDocument doc = read_doc(dir);
    auto storage = prepare_body_for_push(doc, index_, false, "");
    ASSERT_TRUE(storage.ok()) << storage.error().display();
    site_.edit([&](auto& contents, auto&) { contents[*doc.sidecar.content_id].body = *storage; });
  }
  static std::string slug(std::string title) {
    for (char& c : title) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return title;
  }
  fs::path dir_of(const std::string& id) const {
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_directory() && e.path().filename().string().ends_with("--" + id)) return e.path();
    return {};
  }
  void edit(const std::string& id, const std::function<void(LocalDocument&)>& change) {
    LocalDocument doc = read_doc(dir_of(id));
    change(doc);
    ASSERT_TRUE(write_page_dir(doc).ok());
  }
  std::vector<std::string> touched_contents() const {
    std::vector<std::string> out;
    for (const auto& r : site_.requests())
      if (r.path.starts_with("/rest/api/content/")) out.push_back(r.method + " " + r.path);
    return out;
  }
  // Requests to the content itself or anything below it.
  std::size_t requests_naming(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& r : site_.requests())
      if (r.path.find("/" + id) != std::string::npos) ++n;
    return n;
  }
  std::size_t writes() const { return site_.writes(); }
  static std::string message(const RunResult& r) { return r.error()["message"].get<std::string>(); }

  testing::FakeConfluence site_;
  fs::path home_;
  fs::path root_;
  DocumentIndex index_;  // of the pages pulled so far
};

// A legacy page whose raw block is not well-formed blocks nothing while
// untouched; once edited, plan and apply refuse it, naming file and line.
TEST_F(EditScopeE2E, UntouchedMalformedPageBlocksNothingAndAnEditIsMergedIntoTodaysPull) {
  const std::string legacy = pulled("Legacy", "Intro\n\n```velmora-storage\n<p>never closed\n```\n\nEnd");
  const std::string alpha = pulled("Alpha", "alpha");
  seal_as_pulled(root_, site_);
  site_.clear_requests();

  auto plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop") << plan.out;

  edit(alpha, [](LocalDocument& d) { d.body = "alpha edited"; });
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(applied.out_json()["items"].size(), 1u) << applied.out;
  EXPECT_EQ(requests_naming(legacy), 0u);
  EXPECT_EQ(site_.content(legacy)->version, 1u);

  // The unbalanced block came from the server as it is, not from the user:
  // an edit inside it conflicts with today's pull of the page and is refused
  // before any write; an edit beside it is merged into that pull.
  const std::string held = site_.content(legacy)->body;
  edit(legacy, [](LocalDocument& d) { d.body = "Intro\n\n```velmora-storage\n<p>never closed, ever\n```\n\nEnd"; });
  site_.clear_requests();
  auto conflict = run({"apply", root_.string()});
  EXPECT_EQ(conflict.code, 7) << conflict.err;
  EXPECT_EQ(conflict.error()["kind"], "conflict");
  EXPECT_EQ(site_.content(legacy)->body, held);

  edit(legacy, [](LocalDocument& d) { d.body = "Intro edited\n\n```velmora-storage\n<p>never closed\n```\n\nEnd"; });
  plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("apply checks it against the server"), std::string::npos) << plan.out;
  applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(normalized_storage(site_.content(legacy)->body),
            normalized_storage("<p>Intro edited</p><p>never closed</p><p>End</p>"));
  EXPECT_EQ(site_.content(legacy)->version, 2u);
}

// Markup typed into the Markdown that storage cannot hold as written is
// refused by plan and apply alike, naming the document and the line.
TEST_F(EditScopeE2E, TypedMarkupRefusalsNameTheDocumentAndItsLine) {
  const std::string page = pulled("Notes", "Intro\n\nEnd");
  pulled("Other", "other");
  seal_as_pulled(root_, site_);
  const fs::path index = dir_of(page) / "index.md";
  struct Case {
    const char* body;
    const char* marker;  // on the line the message names
    const char* format;
  };
  const Case cases[] = {
      {"Intro<br>\n\nline one <span>two\n\nEnd", "line one <span>",
       "document {} (inline HTML at line {}) does not convert to well-formed storage"},
      {"Intro\n\n<div>\n\nopen <b>bold</i> text\n\n</div>\n\nEnd", "open <b>",
       "document {} (inline HTML at line {}) does not convert to well-formed storage"},
      {"Intro\n\n`<ri:page/>` is fine in code\n\nSee <ri:page ri:content-title=\"X\"/> here\n\nEnd", "See <ri:",
       "document {} (line {}): raw Confluence XML was escaped during Markdown conversion"},
  };
  for (const auto& c : cases) {
    edit(page, [&](LocalDocument& d) { d.body = c.body; });
    const std::string text = read_file(index);
    const auto line = 1 + std::count(text.begin(), text.begin() + text.find(c.marker), '\n');
    site_.clear_requests();
    for (const auto& command : {"plan", "apply"}) {
      auto refused = run({command, root_.string()});
      EXPECT_EQ(refused.code, 2) << command << refused.err;
      EXPECT_EQ(message(refused), fmt::format(fmt::runtime(c.format), index.string(), line)) << command;
    }
    EXPECT_TRUE(site_.requests().empty());
  }
}

// A colleague's edit of another page is no conflict, and --force is not
// needed for the page the user edited; drift of the edited page still is.
TEST_F(EditScopeE2E, RemoteEditOfAnotherPageIsNoConflict) {
  const std::string mine = pulled("Mine", "mine");
  const std::string theirs = pulled("Theirs", "theirs");
  seal_as_pulled(root_, site_);
  site_.edit([&](auto& contents, auto&) {
    contents[theirs].version = 5;
    contents[theirs].labels = {"colleague"};
    contents[theirs].body = "<p>their edit</p>";
  });
  site_.clear_requests();
  edit(mine, [](LocalDocument& d) { d.body = "my edit"; });

  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(requests_naming(theirs), 0u);
  EXPECT_EQ(site_.content(theirs)->body, "<p>their edit</p>");
  EXPECT_NE(site_.content(mine)->body.find("my edit"), std::string::npos);

  site_.edit([&](auto& contents, auto&) { contents[mine].version = 9; });
  edit(mine, [](LocalDocument& d) { d.body = "my second edit"; });
  site_.clear_requests();
  auto drifted = run({"apply", root_.string()});
  EXPECT_EQ(drifted.code, 7) << drifted.err;
  EXPECT_EQ(writes(), 0u);
}

// One edit in a 1,000-page tree costs its own requests, over few connections.
TEST_F(EditScopeE2E, OneEditInALargeTreeCostsItsOwnRequests) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(pulled(fmt::format("Page {}", i), fmt::format("page {}", i)));
  seal_as_pulled(root_, site_);
  edit(ids[500], [](LocalDocument& d) { d.body = "edited once"; });
  site_.clear_requests();
  const std::size_t connections_before = site_.connections();

  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_LE(site_.requests().size(), 20u) << fmt::format("{}", fmt::join(touched_contents(), "\n"));
  EXPECT_LE(site_.connections() - connections_before, 8u);
  EXPECT_NE(site_.content(ids[500])->body.find("edited once"), std::string::npos);
}

// A page whose Markdown is as pulled is not written when a newer
// conversion would store it otherwise, unless a page it links to is renamed.
TEST_F(EditScopeE2E, UneditedPageIsNotRewrittenUnlessALinkedPageIsRenamed) {
  const std::string target = pulled("Target", "target");
  const std::string linking = pulled("Linking", "");
  const std::string stale = pulled("Stale", "stale text");
  edit(linking, [&](LocalDocument& d) { d.body = fmt::format("See [it](../target--{}/index.md).", target); });
  site_.edit([&](auto& contents, auto&) {
    contents[linking].body = R"(<p>See <ac:link><ri:page ri:content-title="Target" /></ac:link>.</p>)";
  });
  seal_as_pulled(root_, site_);
  // As an earlier version would have recorded other storage.
  for (const auto& id : {linking, stale})
    edit(id, [](LocalDocument& d) { d.sidecar.storage_hash = std::string(64, '0'); });
  site_.clear_requests();

  auto plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop") << plan.out;
  auto nothing = run({"apply", root_.string()});
  ASSERT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_TRUE(site_.requests().empty()) << fmt::format("{}", fmt::join(touched_contents(), "\n"));

  edit(target, [](LocalDocument& d) { d.frontmatter.title = "Target Renamed"; });
  auto renamed = run({"apply", root_.string()});
  ASSERT_EQ(renamed.code, 0) << renamed.err;
  EXPECT_EQ(site_.content(target)->title, "Target Renamed");
  EXPECT_NE(site_.content(linking)->body.find(R"(ri:content-title="Target Renamed")"), std::string::npos)
      << site_.content(linking)->body;
  EXPECT_EQ(site_.content(stale)->version, 1u);
  auto after = run({"plan", root_.string()});
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out_json()["items"][0]["action"], "noop") << after.out;
}

// A title only changes the title: the body goes back as the server holds it.
TEST_F(EditScopeE2E, RetitleSendsTheBodyTheServerHolds) {
  const std::string id = pulled("Page", "page");
  seal_as_pulled(root_, site_);
  site_.edit([&](auto& contents, auto&) { contents[id].body = R"(<p>kept <ac:emoticon ac:name="smile" /> as is</p>)"; });
  edit(id, [](LocalDocument& d) { d.frontmatter.title = "Page Renamed"; });
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(site_.content(id)->title, "Page Renamed");
  EXPECT_EQ(site_.content(id)->body, R"(<p>kept <ac:emoticon ac:name="smile" /> as is</p>)");
}

// Titles are unique in a space, ignoring case: a collision with another
// page of the tree or of the space is refused before any write.
TEST_F(EditScopeE2E, DuplicateTitleIsRefusedBeforeAnyWrite) {
  const std::string first = pulled("First", "first");
  const std::string second = pulled("Second", "second");
  site_.add_page("DEV", "Elsewhere", "<p>not pulled</p>");
  seal_as_pulled(root_, site_);
  struct Case {
    std::string name;
    std::string title;
    std::string holder;
  };
  for (const Case& c : std::vector<Case>{{"tree, other case", "FIRST", "page directory"},
                                         {"space", "Elsewhere", "content"}}) {
    SCOPED_TRACE(c.name);
    edit(first, [](LocalDocument& d) { d.body = "first edited"; });
    edit(second, [&](LocalDocument& d) { d.frontmatter.title = c.title; });
    site_.clear_requests();
    auto refused = run({"apply", root_.string()});
    EXPECT_EQ(refused.code, 7) << refused.err;
    EXPECT_NE(message(refused).find(c.holder), std::string::npos) << refused.err;
    EXPECT_EQ(writes(), 0u);
  }
  // A new page holding a title of the space is refused too.
  edit(second, [](LocalDocument& d) { d.frontmatter.title = "Second"; });
  write_page(root_ / "new", {.title = "Elsewhere", .body = "new", .properties = {{"space_key", "DEV"}}});
  site_.clear_requests();
  auto created = run({"apply", root_.string()});
  EXPECT_EQ(created.code, 7) << created.err;
  EXPECT_EQ(writes(), 0u);
}

// A page created with a link to a pulled page is written once and plans
// clean afterwards: its links were converted knowing its own space.
TEST_F(EditScopeE2E, CreatedPageLinkingToAPulledPageIsWrittenOnceAndPlansClean) {
  const std::string target = pulled("Target", "target");
  seal_as_pulled(root_, site_);
  write_page(root_ / "new",
             {.title = "New", .body = fmt::format("See [t](../target--{}/index.md).", target),
              .properties = {{"space_key", "DEV"}}});
  site_.clear_requests();
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(writes(), 1u) << fmt::format("{}", fmt::join(touched_contents(), "\n"));
  const std::string id = applied.out_json()["items"][0]["content_id"];
  EXPECT_NE(site_.content(id)->body.find(R"(<ri:page ri:content-title="Target" />)"), std::string::npos)
      << site_.content(id)->body;

  auto plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop") << plan.out;
  site_.clear_requests();
  auto again = run({"apply", root_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(writes(), 0u);
}

// A subfolder plans and applies only what changed there; its links to
// pages outside it resolve against the whole pulled tree.
TEST_F(EditScopeE2E, SubfolderTouchesOnlyWhatChangedThere) {
  const std::string outside = pulled("Outside", "outside");
  const std::string section = pulled("Section", "section");
  const std::string inner = pulled("Inner", "", dir_of(section), section);
  edit(inner, [&](LocalDocument& d) { d.body = fmt::format("See [o](../../outside--{}/index.md).", outside); });
  hold_as_converted(dir_of(inner));
  seal_as_pulled(root_, site_);
  edit(outside, [](LocalDocument& d) { d.body = "outside edited"; });
  edit(inner, [&](LocalDocument& d) { d.body = fmt::format("Now [o](../../outside--{}/index.md).", outside); });
  const fs::path sub = dir_of(section);

  auto plan = run({"plan", sub.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  ASSERT_EQ(plan.out_json()["items"].size(), 1u) << plan.out;
  EXPECT_EQ(plan.out_json()["items"][0]["content_id"], inner);

  site_.clear_requests();
  auto applied = run({"--yes", "apply", sub.string(), "--delete-remote"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  ASSERT_EQ(applied.out_json()["items"].size(), 1u) << applied.out;
  EXPECT_NE(site_.content(inner)->body.find(R"(<ri:page ri:content-title="Outside" />)"), std::string::npos)
      << site_.content(inner)->body;
  EXPECT_EQ(requests_naming(outside), 0u);
  EXPECT_EQ(site_.content(outside)->version, 1u);
}


// A line typed right above a macro, or a paragraph of its own typed there
// (which touches no line as pulled), that the push reads into a paragraph
// around the macro (the test seam makes that converter fault on purpose): on
// a page with a link, an include and a loose list, plan and apply refuse it,
// naming the macro's line, before any write.
TEST_F(EditScopeE2E, ABlockTheEditDidNotTouchReadIntoANewParagraphIsRefusedNamingItsLine) {
  site_.add_page("DEV", "Target", "<p>target</p>");
  site_.add_page("DEV", "Snippet", "<p>snippet</p>");
  const std::string guide = site_.add_page("DEV", "Guide", kGuide);
  pull_tree();
  const fs::path index = dir_of(guide) / "index.md";
  const std::string pulled = read_file(index);
  for (const std::string typed : {"Typed line.\n", "Typed line.\n\n"}) {
    SCOPED_TRACE(typed);
    std::string text = pulled;
    text.insert(text.find(":::velmora-info"), typed);
    write_file(index, text);
    const std::string want = fmt::format(
        "document {} (line {}): writing the edit would also change the block at this line, which the edit did not "
        "touch",
        index.string(), line_of(text, ":::velmora-info"));
    site_.clear_requests();
    for (const std::string command : {"plan", "apply"}) {
      auto refused = run({command, root_.string()}, {{"VELMORA_TEST_MISCONVERT_PUSH", "Typed line."}});
      EXPECT_EQ(refused.code, 2) << command << refused.err;
      EXPECT_EQ(message(refused), want) << command;
    }
    EXPECT_EQ(writes(), 0u);
  }
}

// A page whose blocks hold blocks: an expand holding an info macro, a
// layout of two sections, an HTML table whose cells hold a paragraph and a
// code macro, a block quote holding a warning, a heading, a list whose
// item holds a tip, a macro with a marker line
// before its fence, and a list whose item is a raw storage block opened on
// its marker line, before a note.
const std::string kNested =
    "<p>Intro.</p>"
    "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">More</ac:parameter><ac:rich-text-body>"
    "<p>Text.</p><ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>Ask.</p></ac:rich-text-body>"
    "</ac:structured-macro></ac:rich-text-body></ac:structured-macro>"
    "<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><p>Left.</p>"
    "<ac:structured-macro ac:name=\"toc\" /></ac:layout-cell><ac:layout-cell><p>Right.</p></ac:layout-cell>"
    "</ac:layout-section><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>Below.</p></ac:layout-cell>"
    "</ac:layout-section></ac:layout>"
    "<table><tbody><tr><th><p>Cache</p></th><th><p>Command</p></th></tr><tr><td><p>Sessions</p></td><td><p>Run:</p>"
    "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[redis-cli FLUSHDB]]></ac:plain-text-body>"
    "</ac:structured-macro></td></tr></tbody></table>"
    "<blockquote><p>Quoted.</p><ac:structured-macro ac:name=\"warning\"><ac:rich-text-body><p>Careful.</p>"
    "</ac:rich-text-body></ac:structured-macro></blockquote>"
    "<h2>Steps</h2>"
    "<ul><li><p>Item.</p><ac:structured-macro ac:name=\"tip\"><ac:rich-text-body><p>Mind.</p></ac:rich-text-body>"
    "</ac:structured-macro></li><li><p>Two.</p></li></ul>"
    "<p>Then.</p>"
    "<ac:structured-macro ac:name=\"toc\" data-layout=\"default\"><ac:parameter ac:name=\"maxLevel\">3</ac:parameter>"
    "</ac:structured-macro>"
    "<ol><li><p>Step.</p></li><li><p>Press <kbd>Enter</kbd> twice.</p></li></ol>"
    "<ac:structured-macro ac:name=\"note\"><ac:rich-text-body><p>Last.</p></ac:rich-text-body></ac:structured-macro>";

// A line typed right above a block inside a macro's body, a layout cell,
// an HTML table's cell, a block quote or a list item, above a marker line, or right above
// a heading or a list (blocks such a line touches, but no paragraph holds),
// which the push reads into a paragraph around the block under it (the test seam makes that fault on
// purpose, at any depth), is refused by plan and apply naming the block's
// line, before any write; and one typed between two sections of one layout,
// which would split it, is refused naming the typed line.
TEST_F(EditScopeE2E, ABlockInsideAnotherOrUnderAMarkerReadIntoANewParagraphIsRefused) {
  const std::string page = site_.add_page("DEV", "Nested", kNested);
  // Pull misreads `kbd` (the pull seam), and keeps its list item as storage.
  ASSERT_EQ(run({"pull", "space", "DEV", root_.string()}, {{"VELMORA_TEST_MISCONVERT", "kbd"}}).code, 0);
  const fs::path index = dir_of(page) / "index.md";
  const std::string pulled = read_file(index);
  ASSERT_NE(pulled.find("1. ```velmora-storage"), std::string::npos) << pulled;
  const std::string untouched = "writing the edit would also change the block at this line, which the edit did not "
                                "touch";
  struct Case {
    std::string name;
    std::string above;  // the typed line goes right above it
    std::string named;  // the start of the line the refusal names
    std::string message;
    std::string indent = "";  // of the typed line
  };
  const std::vector<Case> cases = {
      {"in an expand, above an info macro", ":::velmora-info", ":::velmora-info", untouched},
      {"in a layout cell, above a macro", ":::velmora-toc\n:::", ":::velmora-toc\n:::", untouched},
      {"in an HTML table's cell, above a code macro", "~~~velmora-code", "~~~velmora-code", untouched},
      {"in a list item, above a macro", "  :::velmora-tip", "  :::velmora-tip", untouched, "  "},
      {"above a macro's marker line", "<!-- velmora-macro", "<!-- velmora-macro", untouched},
      {"above a note after a list item of storage", ":::velmora-note", ":::velmora-note", untouched},
      {"in a block quote, above a warning macro", ":::velmora-warning", ":::velmora-warning", untouched},
      {"above a heading", "## Steps", "## Steps", untouched},
      {"above a list", "- Item.", "- Item.", untouched},
      {"between two sections of one layout", "~~~~velmora-layout-section single", "Typed line.",
       "a paragraph cannot stand between two sections of one layout: writing it would split the layout in two"},
  };
  site_.clear_requests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = pulled;
    ASSERT_NE(text.find(c.above), std::string::npos);
    text.insert(text.find(c.above), c.indent + "Typed line.\n");
    write_file(index, text);
    const std::string want = fmt::format("document {} (line {}): {}", index.string(), line_of(text, c.named), c.message);
    for (const std::string command : {"plan", "apply"}) {
      auto refused = run({command, root_.string()}, {{"VELMORA_TEST_MISCONVERT_PUSH", "Typed line."}});
      EXPECT_EQ(refused.code, 2) << command << refused.err;
      if (refused.code == 2) EXPECT_EQ(message(refused), want) << command;
    }
    EXPECT_EQ(writes(), 0u);
    site_.clear_requests();
  }
}

// Every block nobody edited is sent as the page held it, byte for byte:
// beside a paragraph appended to a page with a link, an include and a loose
// list; to one whose link's target was renamed on the server since (the
// link retitled in place); and to one an older release pulled, whose
// Markdown lost the paragraphs of the list's items, so that the edit is
// merged into today's pull of the page.
TEST_F(EditScopeE2E, UntouchedBlocksKeepTheirBytesOnLinkedRenamedAndMergedPages) {
  const std::string target = site_.add_page("DEV", "Target", "<p>target</p>");
  site_.add_page("DEV", "Snippet", "<p>snippet</p>");
  const std::string linked = site_.add_page("DEV", "Linked", kGuide);
  const std::string renamed = site_.add_page("DEV", "Renamed", kGuide);
  const std::string merged = site_.add_page("DEV", "Merged", kGuide);
  pull_tree();
  as_older_release(root_, dir_of(merged), {{"- First step\n\n- Second step", "- First step\n- Second step"}});
  const std::string today = read_doc(dir_of(linked)).body;
  const auto append = [&](const std::string& id) {
    std::ofstream(dir_of(id) / "index.md", std::ios::app) << "\nA paragraph added.\n";
  };
  append(linked);
  append(merged);
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  std::vector<std::string> want = blocks_of(kGuide);
  want.push_back("<p>A paragraph added.</p>");
  for (const std::string& id : {linked, merged}) EXPECT_EQ(blocks_of(site_.content(id)->body), want) << id;
  // The merge is what index.md holds now: today's pull with the edit.
  EXPECT_EQ(read_doc(dir_of(merged)).body, today + "\n\nA paragraph added.");

  site_.edit([&](auto& contents, auto&) {
    contents[target].title = "Target Renamed";
    ++contents[target].version;
  });
  append(renamed);
  applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  std::string retitled = kGuide;
  retitled.replace(retitled.find("\"Target\""), 8, "\"Target Renamed\"");
  want = blocks_of(retitled);
  want.push_back("<p>A paragraph added.</p>");
  EXPECT_EQ(blocks_of(site_.content(renamed)->body), want);
}

// An edit the page would not show (the text of an emoticon link, which is
// not stored; another bullet for the same list) is refused by plan and
// apply, naming its line, and counts as a local change a pull keeps; an edit
// the Markdown digest does not see (line breaks at the end) is none.
TEST_F(EditScopeE2E, AnEditNothingStoresIsRefusedAndOneTheDigestIgnoresIsNone) {
  const std::string notes =
      site_.add_page("DEV", "Notes", "<p>Mind the <ac:emoticon ac:name=\"warning\" /> sign.</p><ul><li>one</li><li>two</li></ul>");
  pull_tree();
  const fs::path index = dir_of(notes) / "index.md";
  const std::string pulled = read_file(index);
  struct Case {
    std::string from, to;
    std::string line;  // the start of the line named
    std::string hint;  // a word of the hint
  };
  for (const Case& c : std::vector<Case>{{"[warning](", "[WARN!](", "Mind the", "`name=`"},
                                         {"- one\n- two", "* one\n* two", "* one", "put them back as pulled"}}) {
    SCOPED_TRACE(c.to);
    std::string text = pulled;
    text.replace(text.find(c.from), c.from.size(), c.to);
    write_file(index, text);
    const std::string want = fmt::format("document {} (line {}): this edit changes nothing Confluence stores: ",
                                         index.string(), line_of(text, c.line));
    site_.clear_requests();
    for (const std::string command : {"plan", "apply"}) {
      auto refused = run({command, root_.string()});
      EXPECT_EQ(refused.code, 2) << command << refused.err;
      EXPECT_EQ(refused.error()["kind"], "invalid_input") << command;
      EXPECT_TRUE(message(refused).starts_with(want)) << command << "\n" << message(refused);
      EXPECT_NE(refused.error()["hint"].get<std::string>().find(c.hint), std::string::npos) << refused.err;
    }
    EXPECT_EQ(writes(), 0u);
    // Nor does a pull take the edit back without a word.
    auto pull = run({"pull", "space", "DEV", root_.string()});
    EXPECT_EQ(pull.code, 7) << pull.err;
    EXPECT_EQ(read_file(index), text);
  }
  write_file(index, pulled + "\n\n");
  auto plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["details"], "no changes detected") << plan.out;
}

// Edit-check refusals are page refusals: plan names every one it can tell
// from local files in one run, and apply every one, with the drift it finds
// on the server, before any write. Plan never says nothing was written.
TEST_F(EditScopeE2E, EveryEditCheckRefusalIsNamedInOneRun) {
  site_.add_page("DEV", "Target", "<p>target</p>");
  site_.add_page("DEV", "Snippet", "<p>snippet</p>");
  const std::string guide = site_.add_page("DEV", "Guide", kGuide);
  const std::string notes = site_.add_page("DEV", "Notes", "<p>Mind the <ac:emoticon ac:name=\"warning\" /> sign.</p>");
  const std::string plain = site_.add_page("DEV", "Plain", "<p>plain</p>");
  const std::string theirs = site_.add_page("DEV", "Theirs", "<p>theirs</p>");
  pull_tree();
  const auto edit_text = [&](const std::string& id, const std::string& from, const std::string& to) {
    const fs::path index = dir_of(id) / "index.md";
    std::string text = read_file(index);
    text.replace(text.find(from), from.size(), to);
    write_file(index, text);
  };
  edit_text(guide, ":::velmora-info", "Typed line.\n:::velmora-info");
  edit_text(notes, "[warning](", "[WARN!](");
  edit_text(plain, "plain", "plain edited");
  edit_text(theirs, "theirs", "theirs edited");
  site_.edit([&](auto& contents, auto&) { ++contents[theirs].version; });
  const testing::Environment seam = {{"VELMORA_TEST_MISCONVERT_PUSH", "Typed line."}};
  site_.clear_requests();

  auto plan = run({"plan", root_.string()}, seam);
  EXPECT_EQ(plan.code, 2) << plan.err;
  EXPECT_TRUE(message(plan).starts_with("2 documents are refused")) << message(plan);
  EXPECT_EQ(plan.error()["details"]["refused_count"], 2) << plan.err;
  EXPECT_EQ(plan.err.find("nothing was written"), std::string::npos) << plan.err;
  auto applied = run({"apply", root_.string()}, seam);
  EXPECT_EQ(applied.code, 2) << applied.err;
  EXPECT_TRUE(message(applied).starts_with("3 documents are refused")) << message(applied);
  for (const std::string& id : {guide, notes, theirs})
    EXPECT_NE(applied.err.find(dir_of(id).string()), std::string::npos) << id << "\n" << applied.err;
  EXPECT_EQ(writes(), 0u);
}


// A legacy page (not well-formed) whose table holds a paragraph in every
// cell, pulled by an older release whose Markdown says nothing of those
// paragraphs, which the measure of a legacy page, reading it as a browser
// does, sees only as margins: an edit elsewhere is merged into today's pull
// of the page, and every cell keeps its paragraph.
TEST_F(EditScopeE2E, AnOlderTreesLegacyTableKeepsTheParagraphOfEveryCell) {
  const std::string legacy = site_.add_page(
      "DEV", "Racks",
      "<p>Rack notes.<br><table><tr><th><p>Rack</p></th><th><p>Row</p></th></tr>"
      "<tr><td><p>R1</p></td><td><p>A</p></td></tr></table><p>End.");
  pull_tree();
  const fs::path dir = dir_of(legacy);
  ASSERT_NE(read_doc(dir).body.find("<!-- velmora-table p -->\n"), std::string::npos) << read_doc(dir).body;
  as_older_release(root_, dir, {{"<!-- velmora-table p -->\n", ""}});
  std::ofstream(dir / "index.md", std::ios::app) << "\nA paragraph added.\n";
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  const std::string after = site_.content(legacy)->body;
  for (const std::string cell : {"<th><p>Rack</p></th>", "<th><p>Row</p></th>", "<td><p>R1</p></td>", "<td><p>A</p></td>"})
    EXPECT_NE(after.find(cell), std::string::npos) << cell << "\n" << after;
  EXPECT_NE(after.find("<p>A paragraph added.</p>"), std::string::npos) << after;
}

}  // namespace
}  // namespace velmora::apply_test
