// Pull keeps as storage only the smallest element whose Markdown does not
// come back, once a well-formed body's Markdown was found not to show it.
// The verdict is chosen here: every element holding the word "FAULT" is
// taken not to come back, as a converter fault would make it, and the rest
// is judged by the real check (push, then the measure).
#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"
#include "sync/legacy_pull.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::kept_smallest_test {
namespace {

constexpr std::string_view kFault = "FAULT";

bool shows_unless_faulty(const LegacyBody& body, std::string_view markdown) {
  return body.text.find(kFault) == std::string_view::npos && pushed_markdown_shows_body(body, markdown);
}

std::string keeping(std::string_view body, KeptStorage width = KeptStorage::Smallest) {
  return storage_to_markdown_keeping(body, PageAttachmentTarget{}, PageUrlTarget{}, &shows_unless_faulty, width);
}

struct Case {
  const char* name;
  std::string body;
  std::string markdown;
};

// Each kept element's Markdown is the exact text pull writes, and its push
// shows the body again: the rest stays Markdown around it.
void expect_kept_as_written(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string markdown = keeping(c.body);
    EXPECT_EQ(markdown, c.markdown);
    auto pushed = markdown_to_storage(markdown, false);
    ASSERT_TRUE(pushed.ok()) << pushed.error().display();
    EXPECT_FALSE(body_difference(c.body, *pushed).has_value()) << *pushed;
    // Once pushed, the body pulls to the same Markdown again.
    EXPECT_EQ(keeping(*pushed), markdown);
  }
}

TEST(KeptSmallest, ListItemAloneAtEveryDepth) {
  expect_kept_as_written({
      {"an item of a tight list", "<ul><li>one</li><li>FAULT <em>two</em></li><li>three</li></ul>",
       "- one\n- ```velmora-storage\nFAULT <em>two</em>\n```\n- three"},
      {"the first item of an ordered list with its start",
       "<ol start=\"3\"><li>FAULT</li><li>four</li></ol>", "3. ```velmora-storage\nFAULT\n```\n1. four"},
      {"an item three deep", "<ul><li>a<ul><li>b<ol><li>c</li><li>FAULT</li></ol></li></ul></li><li>z</li></ul>",
       "- a\n  - b\n    1. c\n    1. ```velmora-storage\nFAULT\n```\n- z"},
      {"the first item of a nested list", "<ul><li>a<ul><li>FAULT</li><li>c</li></ul></li></ul>",
       "- a\n  - ```velmora-storage\nFAULT\n```\n  - c"},
      {"an item's text before its list, the list staying Markdown",
       "<ul><li>FAULT <b>x</b><ul><li>b</li></ul></li><li>c</li></ul>",
       "- ```velmora-storage\nFAULT <b>x</b>\n```\n  - b\n- c"},
      {"an item holding a list: the item's paragraph, its list stays Markdown",
       "<ul><li><p>FAULT</p><ul><li><p>b</p></li><li><p>c</p></li></ul></li><li><p>d</p></li></ul>",
       "- ```velmora-storage\n<p>FAULT</p>\n```\n\n  - b\n\n  - c\n\n- d"},
      {"a later paragraph of a loose item", "<ul><li><p>a</p><p>FAULT</p></li><li><p>c</p></li></ul>",
       "- a\n\n  ```velmora-storage\n<p>FAULT</p>\n```\n\n- c"},
      {"an item among items of paragraphs",
       "<ul><li><p>a</p></li><li>FAULT</li><li><p>c</p></li></ul>",
       "- a\n\n- ```velmora-storage\nFAULT\n```\n\n- c"},
  });
}

// A pipe table's cell is one line of inline Markdown, which holds no raw
// block: a table keeping a cell, or a block of one, is an HTML table, whose
// cells hold blocks, and whose other cells of one line stay Markdown there.
TEST(KeptSmallest, TableCellAloneInAnHtmlTable) {
  expect_kept_as_written({
      {"a cell of inline content",
       "<table><tbody><tr><th>h1</th><th>h2</th></tr><tr><td>a</td><td>FAULT <strong>b</strong></td></tr></tbody>"
       "</table>",
       "<!-- velmora-table html -->\n<table>\n<tbody>\n<tr>\n<th>h1</th>\n<th>h2</th>\n</tr>\n<tr>\n<td>a</td>\n<td>\n\n"
       "```velmora-storage\nFAULT <strong>b</strong>\n```\n\n</td>\n</tr>\n</tbody>\n</table>"},
      {"a paragraph of a cell of paragraphs",
       "<table><tbody><tr><td><p>a</p></td><td><p>b</p><p>FAULT</p></td></tr></tbody></table>",
       "<!-- velmora-table html p -->\n<table>\n<tbody>\n<tr>\n<td>a</td>\n<td>\n\nb\n\n"
       "```velmora-storage\n<p>FAULT</p>\n```\n\n</td>\n</tr>\n</tbody>\n</table>"},
      {"a list item in a cell", "<table><tbody><tr><td><ul><li>a</li><li>FAULT</li></ul></td></tr></tbody></table>",
       "<table>\n<tbody>\n<tr>\n<td>\n\n- a\n- ```velmora-storage\nFAULT\n```\n\n</td>\n</tr>\n</tbody>\n</table>"},
      {"a storage element in a cell of one line",
       "<table><tbody><tr><td><ac:emoticon ac:name=\"tick\"/> done</td><td>FAULT</td></tr></tbody></table>",
       "<!-- velmora-table html -->\n<table>\n<tbody>\n<tr>\n<td>[tick](velmora-emoticon://emoticon?name=tick) done</td>\n"
       "<td>\n\n```velmora-storage\nFAULT\n```\n\n</td>\n</tr>\n</tbody>\n</table>"},
      // Text beside a block, holding a storage element, has no form in an
      // HTML table's cell: that cell is kept too, not the table.
      {"a cell an HTML table cannot write beside it",
       "<table><tbody><tr><td><ac:emoticon ac:name=\"tick\"/> done<pre>x</pre></td><td>plain</td><td>FAULT</td></tr>"
       "</tbody></table>",
       "<!-- velmora-table html -->\n<table>\n<tbody>\n<tr>\n<td>\n\n```velmora-storage\n<ac:emoticon ac:name=\"tick\"/> done<pre>x</pre>\n```\n\n"
       "</td>\n<td>plain</td>\n<td>\n\n```velmora-storage\nFAULT\n```\n\n</td>\n</tr>\n</tbody>\n</table>"},
  });
}

TEST(KeptSmallest, BlockOfALayoutCellOrMacroBodyAlone) {
  expect_kept_as_written({
      {"a block of one cell",
       "<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><p>left</p></ac:layout-cell>"
       "<ac:layout-cell><p>FAULT</p><p>right</p></ac:layout-cell></ac:layout-section></ac:layout>",
       "~~~~velmora-layout-section two_equal\n--- cell ---\nleft\n--- cell ---\n```velmora-storage\n<p>FAULT</p>\n```"
       "\n\nright\n~~~~"},
      {"a list item in a layout cell",
       "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><ul><li>a</li><li>FAULT</li></ul>"
       "</ac:layout-cell></ac:layout-section></ac:layout>",
       "~~~~velmora-layout-section single\n--- cell ---\n- a\n- ```velmora-storage\nFAULT\n```\n~~~~"},
      {"a list item in a panel's body",
       "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><ul><li>a</li><li>FAULT</li></ul>"
       "</ac:rich-text-body></ac:structured-macro>",
       ":::velmora-info\n- a\n- ```velmora-storage\nFAULT\n```\n:::"},
  });
}

// Text and inline elements outside any block travel as written when one of
// them does not come back: that run alone, never the blocks beside it, so a
// paragraph added after it is Markdown on the next pull.
TEST(KeptSmallest, TextOutsideAnyBlockAloneBesideTheBlocks) {
  expect_kept_as_written({
      {"a run the body starts with", "<b>FAULT</b>\n<p>Added paragraph.</p>",
       "```velmora-storage\n<b>FAULT</b>\n```\n\nAdded paragraph."},
      {"a run between paragraphs", "<p>Intro</p>see <b>FAULT</b> here<p>After</p>",
       "Intro\n\n```velmora-storage\nsee <b>FAULT</b> here\n```\n\nAfter"},
      {"a run in a layout cell",
       "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell>x <b>FAULT</b><p>after</p>"
       "</ac:layout-cell></ac:layout-section></ac:layout>",
       "~~~~velmora-layout-section single\n--- cell ---\n```velmora-storage\nx <b>FAULT</b>\n```\n\nafter\n~~~~"},
  });
}

// Once a push of the page's Markdown showed some of its blocks otherwise,
// the search looks only among those: a block that push showed alike is not
// converted again, and stays Markdown.
TEST(KeptSmallest, LooksOnlyAmongTheBlocksAFailedPushShowedOtherwise) {
  const std::string body = "<p>FAULT one</p><p>two</p><p>FAULT three</p>";
  const StoredBody stored(body);
  stored.note_failed_push("<p>FAULT one</p><p>two</p><p>FAULT 3</p>");
  const std::string among = "FAULT one\n\ntwo\n\n```velmora-storage\n<p>FAULT three</p>\n```";
  EXPECT_EQ(storage_to_markdown_keeping(stored, PageAttachmentTarget{}, PageUrlTarget{}, &shows_unless_faulty,
                                        KeptStorage::Smallest),
            among);
  // With no push noted, every block is looked at.
  const std::string every =
      "```velmora-storage\n<p>FAULT one</p>\n```\n\ntwo\n\n```velmora-storage\n<p>FAULT three</p>\n```";
  EXPECT_EQ(keeping(body), every);
  // While the body that failed is named, the same text read anew (as
  // apply's check reads what pull writes today) keeps alike; another text
  // does not take its blocks.
  {
    const KeepingAmongDiffering scope(stored);
    EXPECT_EQ(keeping(body), among);
    EXPECT_EQ(keeping(body + "<p>four</p>"), every + "\n\nfour");
  }
  EXPECT_EQ(keeping(body), every);
}

}  // namespace
}  // namespace velmora::kept_smallest_test
