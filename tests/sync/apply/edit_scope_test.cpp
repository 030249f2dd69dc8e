// Apply's edit scope on one page, without a server: the blocks an edit did
// not touch are sent as Confluence holds them, byte for byte, and the page
// still shows the edit. Each case's stored body carries bookkeeping the
// Markdown does not (macro IDs, schema versions), and blocks the converter
// writes apart from the page's bytes (loose text between elements, white
// space inside a raw block), so that both ways a pulled block is matched to
// the Markdown it comes from are taken, and blocks whose Markdown converts
// otherwise alone than in its page (the items of a loose list, an HTML
// table whose cells hold blank lines). And an untouched block the body to
// write changes, nests or moves is refused, naming its line.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "sync/apply_edit_scope.h"
#include "sync/push_links.h"
#include "sync/tree.h"

namespace velmora {
namespace {

struct Case {
  const char* name;
  const char* stored;
};

constexpr Case kCases[] = {
    {"macros and paragraphs",
     "<h1>Runbook</h1><p>Backups run at 02:00.</p>"
     "<ac:structured-macro ac:name=\"info\" ac:schema-version=\"1\" ac:macro-id=\"5f2a\"><ac:rich-text-body>"
     "<p>Ask ops first.</p></ac:rich-text-body></ac:structured-macro><p>Restore from the latest dump.</p>"},
    {"loose text between elements",
     "<p>Backups run at 02:00.</p>loose text<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"9c1d\" />"
     "<p>Restore from the latest dump.</p>"},
    {"a raw block among paragraphs",
     "<p>Backups run at 02:00.</p><ac:unknown-macro ac:macro-id=\"77\"> <b>kept</b> </ac:unknown-macro>"
     "<p>Restore from the latest dump.</p>"},
    {"a loose list",
     "<p>Backups run at 02:00.</p><ul><li><p>one</p></li><li><p>two</p></li></ul>"
     "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"9c1d\" /><p>Restore from the latest dump.</p>"},
    {"a table whose cells hold blocks",
     "<p>Backups run at 02:00.</p><table><tbody><tr><th><p>Cache</p></th><th><p>Command</p></th></tr><tr><td>"
     "<p>Sessions</p></td><td><ac:structured-macro ac:name=\"code\" ac:macro-id=\"8f4a\"><ac:parameter "
     "ac:name=\"language\">bash</ac:parameter><ac:plain-text-body><![CDATA[redis-cli FLUSHDB\n]]>"
     "</ac:plain-text-body></ac:structured-macro></td></tr></tbody></table><p>Restore from the latest dump.</p>"},
};

LocalDocument page_document() {
  LocalDocument doc;
  doc.dir = "/nonexistent/space/page--1";
  doc.index_path = doc.dir / "index.md";
  doc.sidecar_path = doc.dir / ".velmora.json";
  doc.frontmatter.title = "Page";
  doc.sidecar.content_id = "1";
  doc.sidecar.space_key = "DEV";
  return doc;
}

// A page pulled from `stored`: its document, the Markdown pull wrote, the
// tree's index and today's push of that Markdown (empty when it fails).
struct PulledPage {
  LocalDocument doc = page_document();
  std::string markdown;
  DocumentIndex index;
  std::string pushed;
  explicit PulledPage(const std::string& stored) : markdown(storage_to_markdown(stored)) {
    doc.sidecar.last_pulled_body_markdown = markdown;
    index = index_documents({doc});
    doc.body = markdown;
    if (auto push = prepare_markdown_for_push(doc, markdown, index, true, ""); push.ok()) pushed = std::move(*push);
  }
};

class EditScopeTest : public ::testing::TestWithParam<Case> {};

TEST_P(EditScopeTest, UntouchedBlocksKeepTheirStoredBytes) {
  const std::string stored = GetParam().stored;
  LocalDocument doc = page_document();
  const std::string pulled_markdown = storage_to_markdown(stored);
  doc.sidecar.last_pulled_body_markdown = pulled_markdown;
  const DocumentIndex index = index_documents({doc});
  doc.body = pulled_markdown;
  const auto pulled = prepare_markdown_for_push(doc, pulled_markdown, index, true, "");
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  doc.body = pulled_markdown + "\n\nOne more paragraph.";
  const auto written = prepare_markdown_for_push(doc, doc.body, index, true, "");
  ASSERT_TRUE(written.ok()) << written.error().display();

  const EditScope scope = edit_scope(doc,
                                     {.before = pulled_markdown,
                                      .after = doc.body,
                                      .pulled = *pulled,
                                      .written = *written,
                                      .stored = stored,
                                      .refusal_line = std::nullopt},
                                     index, "");
  ASSERT_FALSE(scope.refusal) << scope.refusal->display();
  ASSERT_TRUE(scope.kept) << pulled_markdown;
  // Every block of the stored page, byte for byte and in order, then the edit.
  const auto blocks = top_level_block_spans(stored);
  ASSERT_TRUE(blocks);
  std::size_t at = 0;
  for (const TopLevelBlock& block : *blocks) {
    at = scope.kept->find(block.bytes(), at);
    ASSERT_NE(at, std::string::npos) << block.bytes() << " in\n" << *scope.kept;
    at += block.bytes().size();
  }
  EXPECT_NE(scope.kept->find("<p>One more paragraph.</p>"), std::string::npos) << *scope.kept;
  EXPECT_FALSE(body_difference(*written, *scope.kept)) << *scope.kept;
}

INSTANTIATE_TEST_SUITE_P(Pages, EditScopeTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

// A line typed right above a macro, on a page with a loose list: the body
// to write holds every block the edit did not touch, in order and at the
// top level, or the document is refused naming the first that it does not.
TEST(EditScopeRefusal, AnUntouchedBlockChangedNestedOrMovedIsRefusedNamingItsLine) {
  const std::string stored =
      "<p>Intro.</p><ul><li><p>one</p></li><li><p>two</p></li></ul><ac:structured-macro ac:name=\"info\" "
      "ac:macro-id=\"5f2a\"><ac:rich-text-body><p>Ask.</p></ac:rich-text-body></ac:structured-macro><p>End.</p>";
  PulledPage page(stored);
  LocalDocument& doc = page.doc;
  doc.body.insert(doc.body.find(":::velmora-info"), "Typed.\n");
  const auto blocks = top_level_block_spans(page.pushed);
  ASSERT_TRUE(blocks && blocks->size() == 4) << page.pushed;
  const std::string intro(blocks->at(0).bytes()), list(blocks->at(1).bytes()), info(blocks->at(2).bytes()),
      end(blocks->at(3).bytes());
  const std::size_t info_line =
      1 + std::count(doc.body.begin(), doc.body.begin() + doc.body.find(":::velmora-info"), '\n');
  struct Refusal {
    const char* name;
    std::string written;
    std::optional<std::size_t> line;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {"the macro in the typed line's paragraph", intro + list + "<p>Typed.\n" + info + "</p>" + end, info_line},
           {"the macro changed", intro + list + "<p>Typed.</p><p>Ask.</p>" + end, info_line},
           {"the last paragraph moved up", intro + end + list + "<p>Typed.</p>" + info,
            1 + std::count(doc.body.begin(), doc.body.end(), '\n')},
           {"each block as it was", intro + list + "<p>Typed.</p>" + info + end, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    const auto refusal = edit_scope_error(doc, page.pushed, c.written, page.index, "");
    ASSERT_EQ(refusal.has_value(), c.line.has_value()) << (refusal ? refusal->display() : "");
    if (!refusal) continue;
    EXPECT_EQ(refusal->display(),
              fmt::format("document {} (line {}): writing the edit would also change the block at this line, which "
                          "the edit did not touch",
                          doc.index_path.string(), *c.line + body_line_offset(doc)));
  }
}

// An edit inside a macro's body or a layout's cell: the body to write holds,
// in the block the edit is in, every block of that body the edit did not
// touch, in order and in that body; the cells it did not touch as they
// were; and the block itself as it was but for its parts. Else the
// document is refused, naming the line.
TEST(EditScopeRefusal, InsideABlockTheSameHoldsAtEveryDepth) {
  const std::string stored =
      "<p>Intro.</p><ac:structured-macro ac:name=\"expand\"><ac:rich-text-body><p>Text.</p>"
      "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>Ask.</p></ac:rich-text-body>"
      "</ac:structured-macro></ac:rich-text-body></ac:structured-macro>"
      "<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><p>Left.</p></ac:layout-cell>"
      "<ac:layout-cell><p>Right.</p></ac:layout-cell></ac:layout-section></ac:layout>"
      "<ul><li><p>Item.</p><ac:structured-macro ac:name=\"note\"><ac:rich-text-body><p>Mind.</p></ac:rich-text-body>"
      "</ac:structured-macro></li><li><p>Two.</p></li></ul><p>End.</p>";
  PulledPage page(stored);
  LocalDocument& doc = page.doc;
  ASSERT_FALSE(page.pushed.empty()) << page.markdown;
  const auto line_of = [&](const std::string& start) {
    return 1 + std::count(doc.body.begin(), doc.body.begin() + doc.body.find(start), '\n') + body_line_offset(doc);
  };
  // `written` with `what` put before (or after) the first `at`.
  const auto with = [&](const std::string& at, const std::string& what, bool after = false) {
    std::string out = page.pushed;
    const std::size_t pos = out.find(at);
    EXPECT_NE(pos, std::string::npos) << at << " in " << out;
    return pos == std::string::npos ? out : out.insert(after ? pos + at.size() : pos, what);
  };
  const std::string info = "<ac:structured-macro ac:name=\"info\">";
  const std::string note = "<ac:structured-macro ac:name=\"note\">";
  // `written` with the macro `at` opens inside a new paragraph after `typed`.
  const auto nested = [&](const std::string& at, const std::string& typed) {
    std::string w = with(at, "<p>" + typed + "\n");
    return w.insert(w.find("</ac:structured-macro>", w.find(at)) + 22, "</p>");
  };
  const std::string untouched = "writing the edit would also change the block at this line, which the edit did not "
                                "touch";
  struct Case {
    const char* name;
    std::string from, to;  // the edit of the Markdown
    std::string written;
    std::string named;  // the start of the line the refusal names; none when written as it should be
    std::string message = "";
  };
  const std::vector<Case> cases = {
      {"typed above a macro in an expand, exact", ":::velmora-info", "Typed.\n:::velmora-info",
       with(info, "<p>Typed.</p>"), ""},
      {"typed above a macro in an expand, the macro in its paragraph", ":::velmora-info", "Typed.\n:::velmora-info",
       nested(info, "Typed."), ":::velmora-info", untouched},
      {"typed above a macro in a list item, exact", "  :::velmora-note", "  Typed.\n  :::velmora-note",
       with(note, "<p>Typed.</p>"), ""},
      {"typed above a macro in a list item, the macro in its paragraph", "  :::velmora-note",
       "  Typed.\n  :::velmora-note", nested(note, "Typed."), ":::velmora-note", untouched},
      {"typed in the first cell, exact", "Left.", "Left.\n\nTyped.", with("<p>Left.</p>", "<p>Typed.</p>", true), ""},
      {"typed in the first cell, written in the second", "Left.", "Left.\n\nTyped.",
       with("<p>Right.</p>", "<p>Typed.</p>"), "Right.", untouched},
      {"typed in the first cell, the layout cut in two", "Left.", "Left.\n\nTyped.",
       with("<p>Left.</p>",
            "<p>Typed.</p></ac:layout-cell></ac:layout-section></ac:layout><ac:layout><ac:layout-section "
            "ac:type=\"single\"><ac:layout-cell>",
            true),
       "~~~~velmora-layout-section",
       "writing the edit would also change the block at this line beyond the lines the edit changed in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc.body = page.markdown;
    ASSERT_NE(doc.body.find(c.from), std::string::npos);
    doc.body.replace(doc.body.find(c.from), c.from.size(), c.to);
    const auto refusal = edit_scope_error(doc, page.pushed, c.written, page.index, "");
    EXPECT_EQ(refusal.has_value(), !c.named.empty()) << (refusal ? refusal->display() : c.written);
    if (refusal && !c.named.empty())
      EXPECT_EQ(refusal->display(),
                fmt::format("document {} (line {}): {}", doc.index_path.string(), line_of(c.named), c.message));
  }
}

// Lines Markdown reads into a list (a paragraph or a list indented into its
// last item after a blank line, an item typed above or below it after one)
// are an edit of the list, whichever item they join: written as they
// convert, nothing is refused.
TEST(EditScopeRefusal, LinesMarkdownReadsIntoAListAreTheListsOwnEdit) {
  PulledPage page("<p>Intro.</p><ul><li><p>one</p></li><li><p>two</p></li></ul><p>End.</p>");
  ASSERT_FALSE(page.pushed.empty()) << page.markdown;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"- two", "- two\n\n  More about two."},
           {"- two", "- two\n\n  - a sub item"},
           {"- two", "- two\n\n- three"},
           {"- one", "- zero\n\n- one"},
       }) {
    SCOPED_TRACE(to);
    page.doc.body = page.markdown;
    page.doc.body.replace(page.doc.body.find(from), from.size(), to);
    const auto written = prepare_markdown_for_push(page.doc, page.doc.body, page.index, true, "");
    ASSERT_TRUE(written.ok()) << written.error().display();
    const auto refusal = edit_scope_error(page.doc, page.pushed, *written, page.index, "");
    EXPECT_FALSE(refusal) << refusal->display() << "\n" << *written;
  }
}

// A definition's edit reaches every block that uses its label, however far
// from it: no block is refused for it.
TEST(EditScopeRefusal, AnEditedDefinitionChangesTheBlocksThatUseIt) {
  LocalDocument doc = page_document();
  std::string pulled_markdown = "See [the guide][g].";
  for (int i = 0; i < 20; ++i) pulled_markdown += fmt::format("\n\nParagraph {}.", i);
  pulled_markdown += "\n\n[g]: https://a.example/";
  doc.sidecar.last_pulled_body_markdown = pulled_markdown;
  const DocumentIndex index = index_documents({doc});
  doc.body = pulled_markdown;
  doc.body.replace(doc.body.find("a.example"), 1, "b");
  const auto pulled = prepare_markdown_for_push(doc, pulled_markdown, index, true, "");
  const auto written = prepare_markdown_for_push(doc, doc.body, index, true, "");
  ASSERT_TRUE(pulled.ok() && written.ok());
  ASSERT_NE(*pulled, *written);
  const auto refusal = edit_scope_error(doc, *pulled, *written, index, "");
  EXPECT_FALSE(refusal) << refusal->display();
}

}  // namespace
}  // namespace velmora
