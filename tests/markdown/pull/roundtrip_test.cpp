// Text taken from storage must come back from push as the same storage: the
// pulled Markdown may not hold syntax that push's own passes would read.
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"

#include <gtest/gtest.h>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::pull_roundtrip_test {
namespace {

struct Case {
  const char* name;
  const char* storage;
  const char* markdown;
  const char* pushed = nullptr;  // when not the storage itself
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PullThenPush : public ::testing::TestWithParam<Case> {};

TEST_P(PullThenPush, ComesBackUnchanged) {
  const Case& c = GetParam();
  const std::string markdown = storage_to_markdown(c.storage);
  EXPECT_EQ(markdown, c.markdown);
  auto pushed = markdown_to_storage(markdown, false);
  ASSERT_TRUE(pushed.ok()) << pushed.error().display();
  EXPECT_EQ(*pushed, c.pushed != nullptr ? c.pushed : c.storage) << markdown;
}

const Case kCases[] = {
    {"superscript_delimiters", "<p>x^2^ and a^b c^d</p>", "x\\^2\\^ and a\\^b c\\^d"},
    {"math_delimiters", "<p>$a$ costs $$b$$ or $5</p>", "\\$a\\$ costs \\$\\$b\\$\\$ or \\$5"},
    // Each text node alone holds one delimiter; joined they would pair up.
    {"delimiters_across_text_nodes", "<p>a^b<span>c^d</span></p>", "a\\^b<span>c\\^d</span>"},
    {"heading_ending_in_braces", "<h2>Setup {#x}</h2>", "## Setup \\{#x}"},
    {"heading_ending_in_attribute_words", "<h3>A {.c k=v}</h3>", "### A \\{.c k=v}"},
    {"heading_braces_not_at_end", "<h2>{#x} first</h2>", "## {#x} first"},
    {"table_with_header_column",
     "<table><tbody><tr><th>Owner</th><td>a</td></tr><tr><th>Due</th><td>b</td></tr></tbody></table>",
     "<!-- velmora-table head=column -->\n| Owner | a |\n| --- | --- |\n| Due | b |",
     "<table>\n<tbody>\n<tr>\n<th>Owner</th>\n<td>a</td>\n</tr>\n<tr>\n<th>Due</th>\n<td>b</td>\n</tr>\n"
     "</tbody>\n</table>"},
    // The text of a one-line cell in a table nested in another's cell is
    // Markdown: a tag written there opens or closes no table around it.
    {"table_tag_in_text_of_a_nested_table_cell",
     "<table data-layout=\"default\"><tbody><tr><td><table><tbody><tr><td><h3>a</h3><p>b</p></td>"
     "<td><p>&lt;table&gt;</p></td></tr></tbody></table></td></tr></tbody></table>",
     "<!-- velmora-table html layout=default -->\n<table>\n<tr>\n<td>\n\n<!-- velmora-table html p -->\n"
     "<table>\n<tbody>\n<tr>\n<td>\n\n### a\n\nb\n\n</td>\n<td>\\<table></td>\n</tr>\n</tbody>\n</table>\n\n"
     "</td>\n</tr>\n</table>",
     "<table data-layout=\"default\">\n<tbody>\n<tr>\n<td>\n<table>\n<tbody>\n<tr>\n<td>\n<h3>a</h3>\n<p>b</p>\n"
     "</td>\n<td><p>&lt;table&gt;</p></td>\n</tr>\n</tbody>\n</table>\n</td>\n</tr>\n</tbody>\n</table>"},
    {"table_end_tag_in_text_of_a_nested_table_cell",
     "<table data-layout=\"default\"><tbody><tr><td><table><tbody><tr><td><h3>a</h3><p>b</p></td>"
     "<td><p>&lt;/table&gt;</p></td></tr></tbody></table></td></tr></tbody></table>",
     "<!-- velmora-table html layout=default -->\n<table>\n<tr>\n<td>\n\n<!-- velmora-table html p -->\n"
     "<table>\n<tbody>\n<tr>\n<td>\n\n### a\n\nb\n\n</td>\n<td>\\</table></td>\n</tr>\n</tbody>\n</table>\n\n"
     "</td>\n</tr>\n</table>",
     "<table data-layout=\"default\">\n<tbody>\n<tr>\n<td>\n<table>\n<tbody>\n<tr>\n<td>\n<h3>a</h3>\n<p>b</p>\n"
     "</td>\n<td><p>&lt;/table&gt;</p></td>\n</tr>\n</tbody>\n</table>\n</td>\n</tr>\n</tbody>\n</table>"},
    {"info_with_title",
     "<ac:structured-macro ac:name=\"info\"><ac:parameter ac:name=\"title\">Before you start"
     "</ac:parameter><ac:rich-text-body><p>Body</p></ac:rich-text-body></ac:structured-macro>",
     ":::velmora-macro info\ntitle: Before you start\n---\nBody\n:::"},
    // A line after a hard break that reads as a table's delimiter row.
    {"delimiter_row_after_a_break", "<p>a<br />:--<br />b</p>", "a  \n\\:--  \nb", "<p>a<br />\n:--<br />\nb</p>"},
    // Elements a browser shows inline stay in one block with the text beside
    // them: a line break between two blocks would show as a space.
    {"element_of_no_known_form_beside_text", "<r/>>", "<!-- velmora-unwrapped -->\n<r/>>", "<r/>&gt;"},
    {"emoticon_beside_text", "<ac:emoticon ac:name=\"smile\" />text",
     "<!-- velmora-unwrapped -->\n[smile](velmora-emoticon://emoticon?name=smile)text"},
    {"elements_of_no_known_form_side_by_side", "<x>a</x><y>b</y>", "<!-- velmora-unwrapped -->\n<x>a</x><y>b</y>"},
    {"macro_beside_text", "text<ac:structured-macro ac:name=\"toc\" />",
     "<!-- velmora-unwrapped -->\ntext[toc](velmora-macro://macro?)"},
    // What push refuses as a word of the dialect it cannot read, as a page
    // may hold it (an earlier push stored it so): as the page holds it.
    {"link_of_a_scheme_parameter_push_does_not_read", "<p>Ask <a href=\"velmora-user://user?acount-id=1\">Ana</a>.</p>",
     "Ask <a href=\"&#118;elmora-user://user?acount-id=1\">Ana</a>.",
     "<p>Ask <a href=\"&#118;elmora-user://user?acount-id=1\">Ana</a>.</p>"},
    {"date_link_push_does_not_read", "<p>On <a href=\"velmora-time://time?date=2024-03-12\">12</a>.</p>",
     "On <a href=\"velmora-time://time?date=2024-03-12\">12</a>."},
    {"image_of_a_mention", "<p><ac:image><ri:url ri:value=\"velmora-user://user?username=a\" /></ac:image></p>",
     "```velmora-storage\n<p><ac:image><ri:url ri:value=\"velmora-user://user?username=a\" /></ac:image></p>\n```"},
    {"html_image_of_a_mention", "<p><img src=\"velmora-user://user?username=a\" alt=\"a\" /></p>",
     "<p><img src=\"velmora-user://user?username=a\" alt=\"a\" /></p>"},
    {"link_to_an_address_of_no_scheme_push_knows",
     "<p><ac:link><ri:url ri:value=\"velmora-nosuch://x\" /><ac:plain-text-link-body><![CDATA[x]]>"
     "</ac:plain-text-link-body></ac:link></p>",
     "```velmora-storage\n<p><ac:link><ri:url ri:value=\"velmora-nosuch://x\" /><ac:plain-text-link-body><![CDATA[x]]>"
     "</ac:plain-text-link-body></ac:link></p>\n```"},
    {"emoticon_of_no_name", "<p>a <ac:emoticon ac:name=\"\" /> b</p>", "a [emoticon](velmora-emoticon://emoticon?name=) b"},
    {"comment_in_text_that_reads_as_a_marker", "<p>Text <!-- velmora-table nosuch --> more.</p>",
     "<p>Text <!-- velmora-table nosuch --> more.</p>"},
    // Inside an element kept as markup, such a comment would be copied
    // into the line, where push reads it as a marker.
    {"marker_comment_inside_markup_kept", "<p>a <span title=\"t\"><!-- velmora-anchor x --></span> b</p>",
     "<p>a <span title=\"t\"><!-- velmora-anchor x --></span> b</p>"},
    {"marker_comment_inside_markup_outside_blocks",
     "<p>x</p><span><span><p><!-- velmora-comment-start ref=\xEF\xBF\xBD --></p></span></span>",
     "x\n\n```velmora-storage\n<span><span><p><!-- velmora-comment-start ref=\xEF\xBF\xBD --></p></span></span>\n```",
     "<p>x</p>\n<span><span><p><!-- velmora-comment-start ref=\xEF\xBF\xBD --></p></span></span>"},
    // CommonMark reads a comment whose start is an email address as a
    // link: such a comment stays in markup, in text or inside kept markup.
    {"comment_that_starts_as_an_email_address", "<p>a <em>c<!--d-@b.c>x--></em> z</p>",
     "<p>a <em>c<!--d-@b.c>x--></em> z</p>"},
    {"comment_that_starts_as_an_email_address_inside_markup_kept", "<p>a <span title=\"t\"><!--d-@b>x--></span> b</p>",
     "<p>a <span title=\"t\"><!--d-@b>x--></span> b</p>"},
    {"comment_that_starts_as_no_email_address", "<p>a <!--d-@-b>y--> b</p>", "a <!--d-@-b>y--> b"},
    // An HTML table's cell of inline markup keeps a no-break space at its edge.
    {"no_break_space_at_the_edge_of_a_cell_of_markup",
     "<table><tbody><tr><th><em><strong>r</strong></em></th></tr><tr><td><a f=\"\"></a>b\xC2\xA0</td></tr></tbody></table>",
     "<!-- velmora-table html -->\n<table>\n<tbody>\n<tr>\n<th>*<strong>r</strong>*</th>\n</tr>\n<tr>\n<td>\n"
     "<a f=\"\"></a>b\xC2\xA0\n</td>\n</tr>\n</tbody>\n</table>",
     "<table>\n<tbody>\n<tr>\n<th><em><strong>r</strong></em></th>\n</tr>\n<tr>\n<td>\n<a f=\"\"></a>b\xC2\xA0\n</td>\n"
     "</tr>\n</tbody>\n</table>"},
    // Read as HTML, text of a fence's form is the body as storage.
    {"fence_text_in_a_body_read_as_html", "<p>:::velmora-nosuch &amp x</p>",
     "```velmora-storage\n<p>:::velmora-nosuch &amp; x</p>\n```", "<p>:::velmora-nosuch &amp; x</p>"},
};

INSTANTIATE_TEST_SUITE_P(Mended, PullThenPush, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::pull_roundtrip_test
