// Apply's edit scope on one page, without a server: the blocks an edit did
// not touch are sent as Confluence holds them, byte for byte, and the page
// still shows the edit. Each case's stored body carries bookkeeping the
// Markdown does not (macro IDs, schema versions), and blocks the converter
// writes apart from the page's bytes (loose text between elements, white
// space inside a raw block), so that both ways a pulled block is matched to
// the Markdown it comes from are taken.
#include <gtest/gtest.h>

#include <string>

#include "markdown/storage_measure.h"
#include "markdown/storage_to_markdown.h"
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
};

class EditScopeTest : public ::testing::TestWithParam<Case> {};

TEST_P(EditScopeTest, UntouchedBlocksKeepTheirStoredBytes) {
  const std::string stored = GetParam().stored;
  LocalDocument doc;
  doc.dir = "/nonexistent/space/page--1";
  doc.index_path = doc.dir / "index.md";
  doc.sidecar_path = doc.dir / ".velmora.json";
  doc.frontmatter.title = "Page";
  doc.sidecar.content_id = "1";
  doc.sidecar.space_key = "DEV";
  const std::string pulled_markdown = storage_to_markdown(stored);
  doc.sidecar.last_pulled_body_markdown = pulled_markdown;
  const DocumentIndex index = index_documents({doc});
  doc.body = pulled_markdown;
  const auto pulled = prepare_markdown_for_push(doc, pulled_markdown, index, true, "");
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  doc.body = pulled_markdown + "\n\nOne more paragraph.";
  const auto written = prepare_markdown_for_push(doc, doc.body, index, true, "");
  ASSERT_TRUE(written.ok()) << written.error().display();

  const EditScope scope = edit_scope(doc, *pulled, *written, stored, index, "");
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

}  // namespace
}  // namespace velmora
