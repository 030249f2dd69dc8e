// Storage to Markdown: one golden case per construct and per macro rule.
#include "markdown/pull/storage_to_markdown.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

struct Case {
  const char* name;
  const char* storage;
  const char* markdown;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, Converts) {
  EXPECT_EQ(storage_to_markdown(GetParam().storage), GetParam().markdown) << GetParam().storage;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// --- entry and blocks -------------------------------------------------------
const Case kBlocks[] = {
    {"empty", "", ""},
    {"blank", " \n\t ", ""},
    {"two_paragraphs", "<p>One</p>  \n  <p>Two</p>", "One\n\nTwo"},
    // Push would wrap it in a paragraph; it stays as written.
    {"top_level_text", "word<p>para</p>", "<!-- velmora-unwrapped -->\nword\n\npara"},
    {"top_level_text_as_written", "a_b &amp; c", "<!-- velmora-unwrapped -->\na\\_b & c"},
    {"comments_only", "<!-- x --><?pi y?>", "<!-- x -->\n\n<?pi y?>"},
    {"heading_trimmed", "<h2>  Title  </h2>", "## Title"},
    {"heading_id_beside_a_block_id", "<h2 id=\"s\" local-id=\"l\">T</h2>", "<!-- velmora-heading id=s -->\n## T"},
    // A text alignment on a marker line; the Cloud editor's block ids leave
    // no trace.
    {"aligned_paragraph",
     "<p style=\"text-align: center;\" local-id=\"a\">x</p><p local-id=\"b\">y</p><p style=\"text-indent: 1em;\">z</p>",
     "<!-- velmora-paragraph align=center -->\nx\n\ny\n\n<p style=\"text-indent: 1em;\">z</p>"},
    {"heading_empty", "<h3></h3><p>x</p>", "###\n\nx"},
    {"heading_closing_hashes", "<h1>C #</h1>", "# C \\#"},
    {"hr", "<hr/>", "---"},
    {"empty_paragraph_raw", "<p></p>", "<p></p>"},
    {"blank_paragraph_raw", "<p>  </p>", "<p>  </p>"},
    // Push would split the paragraph in two around the macro.
    {"paragraph_with_text_and_info_stays_storage",
     "<p>x<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>In</p></ac:rich-text-body>"
     "</ac:structured-macro></p>",
     "```velmora-storage\n<p>x<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>In</p>"
     "</ac:rich-text-body></ac:structured-macro></p>\n```"},
    {"paragraph_around_info_keeps_its_tags",
     "<p><ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>In</p></ac:rich-text-body>"
     "</ac:structured-macro></p>",
     "<p>\n\n:::velmora-info\nIn\n:::\n\n</p>"},
    {"paragraph_with_status_is_inline",
     "<p>State <ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">Done"
     "</ac:parameter></ac:structured-macro></p>",
     "State [Done](velmora-status://status?title=Done)"},
    {"code_block_language",
     "<pre><code class=\"language-rust\">fn main() {}\n\n</code></pre>",
     "```rust\nfn main() {}\n\n```"},
    // Push writes the class of the fence's language and nothing else.
    {"code_block_other_classes_stay_html", "<pre><code class=\"x language-rust\">a\n</code></pre>",
     "<pre><code class=\"x language-rust\">a\n</code></pre>"},
    {"code_block_empty_language_stays_html", "<pre><code class=\"language-\">a\n</code></pre>",
     "<pre><code class=\"language-\">a\n</code></pre>"},
    // Push ends fenced code with one line break inside "pre" and "code".
    {"code_without_final_line_break_stays_html", "<pre><code>a</code></pre>", "<pre><code>a</code></pre>"},
    {"pre_without_code_stays_html", "<pre>a | b</pre>", "<pre>a | b</pre>"},
    {"code_block_with_fence_inside", "<pre><code>```\nx\n````\n</code></pre>", "`````\n```\nx\n````\n`````"},
    {"pre_with_markup_stays_html", "<pre><code>a<span>b</span></code></pre>",
     "<pre><code>a<span>b</span></code></pre>"},
    {"pre_with_link_stays_storage", "<pre><ac:link><ri:page ri:content-title=\"T\"/></ac:link></pre>",
     "```velmora-storage\n<pre><ac:link><ri:page ri:content-title=\"T\"/></ac:link></pre>\n```"},
    {"table", "<table><tbody><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></tbody></table>",
     "| A | B |\n| --- | --- |\n| 1 | 2 |"},
    // The editor's class and bare columns travel on a marker line.
    {"table_wrapped_with_columns",
     "<table class=\"wrapped\"><colgroup><col /><col /></colgroup><tbody><tr><th>a</th><th>b</th></tr>"
     "<tr><td>1</td><td>2</td></tr></tbody></table>",
     "<!-- velmora-table wrapped columns -->\n| a | b |\n| --- | --- |\n| 1 | 2 |"},
    {"table_other_class", "<table class=\"x y\"><tbody><tr><th>a</th></tr></tbody></table>",
     "<!-- velmora-table class=x+y -->\n| a |\n| --- |"},
    // Cloud editor tables: attributes, widths, header column and paragraphs
    // on the marker line; Data Center's bare columns and cell classes.
    {"table_cloud_key_value",
     "<table data-layout=\"default\" ac:local-id=\"t1\"><colgroup><col style=\"width: 226.0px;\" />"
     "<col style=\"width: 453.0px;\" /></colgroup><tbody><tr><th><p><strong>Owner</strong></p></th>"
     "<td><p>Ana</p></td></tr><tr><th><p>Due</p></th><td><p /></td></tr></tbody></table>",
     "<!-- velmora-table layout=default widths=226.0px,453.0px head=column p -->\n"
     "| **Owner** | Ana |\n| --- | --- |\n| Due |  |"},
    {"table_data_center_cell_classes",
     "<table class=\"wrapped\"><colgroup><col /><col /></colgroup><tbody><tr><th class=\"confluenceTh\">Env</th>"
     "<th class=\"confluenceTh\">URL</th></tr><tr><th class=\"confluenceTh\">prod</th>"
     "<td class=\"confluenceTd\">a</td></tr></tbody></table>",
     "<!-- velmora-table wrapped columns head=both th=confluenceTh td=confluenceTd -->\n"
     "| Env | URL |\n| --- | --- |\n| prod | a |"},
    // Cells without a paragraph among cells of paragraphs are named.
    {"table_of_paragraphs_with_cells_of_inline_content",
     "<table><tbody><tr><th><p>A</p></th><th><p>B</p></th></tr><tr><td>&#160;</td><td>x <em>y</em></td></tr>"
     "</tbody></table>",
     "<!-- velmora-table p inline=2.1,2.2 -->\n| A | B |\n| --- | --- |\n| &nbsp; | x *y* |"},
    // A list among the paragraphs of a cell keeps its tags in the cell's
    // line, around Markdown; the table stays a pipe table.
    {"table_list_among_paragraphs_in_a_cell",
     "<table data-layout=\"wide\"><tbody><tr><th><p local-id=\"a\">A</p></th><th><p>B</p></th></tr><tr><td><p>x</p>"
     "</td><td><p local-id=\"b\">Platform</p><ul local-id=\"c\"><li><p>primary: <em>Dana</em></p><ol start=\"3\">"
     "<li><p>a|b</p></li></ol></li><li><p>backup</p></li></ul></td></tr></tbody></table>",
     "<!-- velmora-table layout=wide p inline=2.2 -->\n| A | B |\n| --- | --- |\n"
     "| x | <p>Platform</p><ul><li><p>primary: *Dana*</p><ol start=\"3\"><li><p>a\\|b</p></li></ol></li>"
     "<li><p>backup</p></li></ul> |"},
    // Any other attribute of the list, or an item of bare text, has no such form.
    {"table_list_of_a_class_in_a_cell_stays_html",
     "<table><tbody><tr><th><p>A</p></th></tr><tr><td><p>x</p><ul class=\"k\"><li><p>y</p></li></ul></td></tr>"
     "</tbody></table>",
     "<!-- velmora-table html p -->\n<table>\n<tbody>\n<tr>\n<th>A</th>\n</tr>\n<tr>\n<td>\n\nx\n\n"
     "<!-- velmora-list class=k p -->\n- y\n\n</td>\n</tr>\n</tbody>\n</table>"},
    {"table_without_header_row", "<table><tbody><tr><td>1</td><td>2</td></tr></tbody></table>",
     "<!-- velmora-table head=none -->\n| 1 | 2 |\n| --- | --- |"},
    // What a pipe table cannot say keeps the table's markup around Markdown
    // cells, its own facts on the marker.
    {"table_cells_of_blocks",
     "<table data-layout=\"default\"><tbody><tr><th><p>Step</p></th><th><p>How</p></th></tr><tr><td><p>Build</p>"
     "</td><td><ul><li>make</li><li>make <em>test</em></li></ul></td></tr><tr><td>bare</td><td /></tr></tbody></table>",
     "<!-- velmora-table html layout=default p inline=3.1,3.2 -->\n<table>\n<tr>\n<th>Step</th>\n<th>How</th>\n</tr>\n"
     "<tr>\n<td>Build</td>\n<td>\n\n- make\n- make *test*\n\n</td>\n</tr>\n<tr>\n<td>bare</td>\n<td></td>\n</tr>\n"
     "</table>"},
    {"table_merged_cells",
     "<table><colgroup><col style=\"width: 1px;\" /></colgroup><tbody><tr><th colspan=\"2\"><p>Notes</p></th></tr>"
     "</tbody></table>",
     "<!-- velmora-table html widths=1px p -->\n<table>\n<tr>\n<th colspan=\"2\">Notes</th>\n</tr>\n</table>"},
    {"table_value_no_marker_word_holds_stays_html",
     "<table data-layout=\"a b\"><tbody><tr><th>a</th></tr></tbody></table>",
     "<table data-layout=\"a b\"><tbody><tr><th>a</th></tr></tbody></table>"},
    {"table_pipe_and_break", "<table><tbody><tr><th>a|b</th></tr><tr><td>x<br/>y</td></tr></tbody></table>",
     "| a\\|b |\n| --- |\n| x<br />y |"},
    {"table_breaks_and_pipes_at_cell_edges",
     "<table><tbody><tr><th>a | b<br/></th><th> c\n|d </th></tr><tr><td>x<br/>   y</td><td>z\n\n</td></tr></tbody>"
     "</table>",
     "| a \\| b<br /> | c \\|d |\n| --- | --- |\n| x<br />y | z |"},
    {"table_wider_body_row_stays_html",
     "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
     "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>"},
    // Tables in GFM's own shape, and header rows without a body: pipe
    // tables whose marker names the sections.
    {"table_with_head_section",
     "<table><thead><tr><th>A</th><th>B</th></tr></thead>\n<tbody><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td>"
     "</tr></tbody></table>",
     "<!-- velmora-table rows=thead -->\n| A | B |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |"},
    {"table_rows_in_no_section", "<table><colgroup><col/></colgroup><tr><th>A</th></tr><tr><td>1</td></tr></table>",
     "<!-- velmora-table columns rows=bare -->\n| A |\n| --- |\n| 1 |"},
    {"table_head_of_two_rows_stays_html",
     "<table><thead><tr><th>A</th></tr><tr><th>B</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>",
     "<table><thead><tr><th>A</th></tr><tr><th>B</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"},
    // An id, as other tools write for anchors, stands on a marker line.
    {"headings_with_an_id", "<h2 id=\"intro\">Intro <em>x</em></h2><h3 id=\"a b--c\">T</h3><h4 id=\"x\" class=\"c\">U</h4>",
     "<!-- velmora-heading id=intro -->\n## Intro *x*\n\n<!-- velmora-heading id=a%20b-%2Dc -->\n### T\n\n"
     "<h4 id=\"x\" class=\"c\">U</h4>"},
    {"table_without_header_stays_html", "<table><tr><td>1</td></tr></table>",
     "<table><tr><td>1</td></tr></table>"},
    {"table_header_column_stays_html",
     "<table><tr><th>Owner</th><td>a</td></tr><tr><th>Due</th><td>b</td></tr></table>",
     "<table><tr><th>Owner</th><td>a</td></tr><tr><th>Due</th><td>b</td></tr></table>"},
    {"table_header_in_later_row_stays_html", "<table><tr><th>a</th></tr><tr><th>b</th></tr></table>",
     "<table><tr><th>a</th></tr><tr><th>b</th></tr></table>"},
    {"table_colspan_merges_cells_on_the_marker", "<table><tr><th colspan=\"2\">1</th></tr></table>",
     "<!-- velmora-table colspan=1.1:2 rows=bare -->\n| 1 |  |\n| --- | --- |"},
    {"table_rowspan_merges_cells_on_the_marker", "<table><tr><th rowspan=\"2\">1</th></tr></table>",
     "<!-- velmora-table rowspan=1.1:2 rows=bare -->\n| 1 |\n| --- |"},
    {"table_of_no_grid_stays_html",
     "<table><tr><th rowspan=\"2\">a</th><th>b</th></tr><tr><td colspan=\"2\">c</td></tr></table>",
     "<table><tr><th rowspan=\"2\">a</th><th>b</th></tr><tr><td colspan=\"2\">c</td></tr></table>"},
    {"blockquote", "<blockquote><p>One</p><p>Two</p></blockquote>", "> One\n>\n> Two"},
    {"empty_div_stays_html", "<div></div>", "<div></div>"},
    {"div_children", "<div>text<p>para</p>more</div>",
     "<div>\n\n<!-- velmora-unwrapped -->\ntext\n\npara\n\n<!-- velmora-unwrapped -->\nmore\n\n</div>"},
    {"unknown_with_block_child", "<center><p>x</p></center>", "<center><p>x</p></center>"},
    {"unknown_inline", "<center>a <b>b</b></center>", "<center>a <b>b</b></center>"},
    {"ri_at_block_level", "<ri:page ri:content-title=\"T\"/>",
     "```velmora-storage\n<ri:page ri:content-title=\"T\"/>\n```"},
    {"emoticon_block", "<ac:emoticon ac:name=\"smile\"/>",
     "<!-- velmora-unwrapped -->\n[smile](velmora-emoticon://emoticon?name=smile)"},
    {"emoticon_in_paragraph", "<p>Hi <ac:emoticon ac:name=\"smile\"/></p>",
     "Hi [smile](velmora-emoticon://emoticon?name=smile)"},
    {"unknown_element_beside_a_block_joins_the_text", "<kbd>x</kbd><figure><p>y</p></figure>",
     "<!-- velmora-unwrapped -->\n<kbd>x</kbd>\n\n<figure><p>y</p></figure>"},
    {"raw_html_with_blank_line_is_fenced", "<table>\n\n<tr><td>1</td></tr></table>",
     "```velmora-storage\n<table>\n\n<tr><td>1</td></tr></table>\n```"},
    // Loose text makes only the macros beside it part of its line; a macro
    // between blocks stays a fence of its own.
    {"macros_beside_loose_text_and_between_blocks",
     "<ac:structured-macro ac:name=\"toc\"/><p>a</p>loose <ac:structured-macro ac:name=\"anchor\"><ac:parameter "
     "ac:name=\"\">x</ac:parameter></ac:structured-macro><h2>h</h2>\n<ac:structured-macro ac:name=\"info\">"
     "<ac:rich-text-body><p>y</p></ac:rich-text-body></ac:structured-macro>",
     ":::velmora-toc\n:::\n\na\n\n<!-- velmora-unwrapped -->\nloose <!-- velmora-anchor x -->\n\n## h\n\n"
     ":::velmora-info\ny\n:::"},
};
INSTANTIATE_TEST_SUITE_P(Blocks, Golden, ::testing::ValuesIn(kBlocks), case_name);

// --- inline and escaping ----------------------------------------------------
const Case kInline[] = {
    {"bold", "<p><strong>x</strong></p>", "**x**"},
    // The markers come back as "strong" and "em".
    {"bold_element_keeps_its_tags", "<p><b>x</b> <i>y</i></p>", "<b>x</b> <i>y</i>"},
    {"strong_trimmed", "<p><strong> x </strong></p>", "<strong> x </strong>"},
    {"emphasis", "<p><em>x</em></p>", "*x*"},
    // Emphasis inside emphasis keeps its tags: its markers would meet the
    // outer ones.
    {"nested_emphasis", "<p><strong>a <em>b</em></strong></p>", "**a <em>b</em>**"},
    // Markers of the other kind with white space on both sides pair only
    // with each other.
    {"emphasis_amid_strong_text", "<p><strong>a <em>i</em> b</strong> <em>c <strong>d</strong> e</em></p>",
     "**a *i* b** *c **d** e*"},
    {"emphasis_of_a_kind_amid_its_kind", "<p><em>a <em>i</em> b</em></p>", "*a <em>i</em> b*"},
    // Emphasis whose content keeps its edge white space inside inner tags
    // still writes markers: beside another such, the markers would meet.
    {"emphasis_beside_emphasis_spaced_inside_inner_tags",
     "<p><em><em> a </em></em><em><em> b </em></em> <em>c</em><em><span> d</span></em></p>",
     "<em><em> a </em></em><em><em> b </em></em> <em>c</em><em><span> d</span></em>"},
    // Around a link or a lozenge the markers stay.
    {"emphasis_around_links",
     "<p><strong><ac:link><ri:page ri:content-title=\"T\"/></ac:link></strong> and <em><a href=\"https://x.org/\">x</a>"
     "</em></p>",
     "**[T](velmora-page://page?content-title=T)** and *[x](https://x.org/)*"},
    // Strikethrough keeps white space at its edges inside the markers, as
    // a reference, where they still open and close there, else its tags.
    {"strikethrough_with_edge_spaces",
     "<p><del>old </del>new, <del> a</del> b <del>c\xC2\xA0</del>.</p>",
     "~~old&#32;~~<!-- velmora-join -->new, ~~&#32;a~~ b <del>c&nbsp;</del>."},
    // Beside a letter, the join marker lets the markers open and close.
    {"strikethrough_with_edge_spaces_beside_letters",
     "<p>x<del> a</del>b and <strong>c<del> d </del>e</strong></p>",
     "x<!-- velmora-join -->~~&#32;a~~b and **c<!-- velmora-join -->~~&#32;d&#32;~~"
     "<!-- velmora-join -->e**"},
    {"blank_bold_stays_html", "<p><b> </b></p>", "<p><b> </b></p>"},
    {"line_break", "<p>a<br/>b</p>", "a  \nb"},
    {"html_link", "<p><a href=\"https://x.org/a\">Site</a></p>", "[Site](https://x.org/a)"},
    // Without text, or with more than its target, a link stays as written.
    {"html_link_without_text_stays_html", "<p><a href=\"https://x.org\"></a></p>", "<a href=\"https://x.org\"></a>"},
    {"html_link_with_other_attributes_stays_html", "<p><a href=\"u\" rel=\"nofollow\">x</a></p>",
     "<a href=\"&#117;\" rel=\"nofollow\">x</a>"},
    {"smart_link_of_unknown_appearance_stays_html", "<p><a href=\"u\" data-card-appearance=\"Embed 2\">x</a></p>",
     "<a href=\"&#117;\" data-card-appearance=\"Embed 2\">x</a>"},
    // An address apply would read as a page or an attachment of the pulled
    // tree stays HTML, its first character spelt so that apply leaves it; a
    // file beside the page it never reads so.
    {"html_links_to_addresses_apply_reads_as_the_tree_stay_html",
     "<p><a href=\".#it\">a</a> <a href=\"../x--1\">b</a> <img src=\"attachments/p.png\"/> <a href=\"p.html\">c</a></p>",
     "<a href=\"&#46;#it\">a</a> <a href=\"&#46;./x--1\">b</a> <img src=\"&#97;ttachments/p.png\"/> [c](p.html)"},
    {"html_link_without_href_stays_html", "<p><a>x</a></p>", "<p><a>x</a></p>"},
    {"html_link_target_with_space", "<p><a href=\"a b(1).html\">x</a></p>", "[x](<a b(1).html>)"},
    {"html_image", "<p><img src=\"p.png\" alt=\"a_b\"/></p>", "![a\\_b](p.png)"},
    // A Markdown image always writes its alternative text.
    {"html_image_without_alt_stays_html", "<p><img src=\"p.png\"/></p>", "<p><img src=\"p.png\"/></p>"},
    {"code_span_backtick", "<p><code>a`b</code></p>", "``a`b``"},
    {"code_span_leading_backtick", "<p><code>`x</code></p>", "`` `x ``"},
    {"code_span_empty", "<p><code></code></p>", "<code></code>"},
    {"code_with_markup_stays_html", "<p><code>a<b>b</b></code></p>", "<code>a<b>b</b></code>"},
    {"span_plain", "<p><span>x</span></p>", "<span>x</span>"},
    {"span_with_class", "<p><span class=\"c\">x</span></p>", "<span class=\"c\">x</span>"},
    {"u_and_sub", "<p><u>u</u><sub>s</sub></p>", "<u>u</u><sub>s</sub>"},
    // In a link's label the tags kept around a placeholder link would nest
    // one link in another: such a link stays in storage.
    {"span_holding_an_emoticon_in_a_link_body_stays_storage",
     "<p><ac:link><ri:page ri:content-title=\"P\" /><ac:link-body><span class=\"c\">a <ac:emoticon ac:name=\"smile\" />"
     "</span></ac:link-body></ac:link></p>",
     "```velmora-storage\n<p><ac:link><ri:page ri:content-title=\"P\" /><ac:link-body><span class=\"c\">a "
     "<ac:emoticon ac:name=\"smile\" /></span></ac:link-body></ac:link></p>\n```"},
    {"kbd_plain", "<p><kbd>K</kbd> <del>D</del></p>", "<kbd>K</kbd> ~~D~~"},
    {"raw_markup_with_markdown_text_keeps_its_paragraph", "<p>a <u>b_c</u></p>", "<p>a <u>b_c</u></p>"},
    {"kbd_with_attribute", "<p><kbd id=\"k\">K</kbd></p>", "<kbd id=\"k\">K</kbd>"},
    {"white_space_collapsed", "<p>  a   b  </p>", "a b"},
    {"line_feed_is_a_space", "<p>a<strong>x</strong>\n<strong>y</strong></p>", "a**x** **y**"},
    {"escapes", "<p>*a* _b_ [c] \\ `d` ~e~</p>", "\\*a\\* \\_b\\_ \\[c\\] \\\\ \\`d\\` \\~e\\~"},
    {"unescaped_punctuation", "<p>a # b | c ! d > e</p>", "a # b | c ! d > e"},
    {"html_text_escaped", "<p>&lt;b&gt; is bold, 1 &lt; 2</p>", "\\<b> is bold, 1 < 2"},
    // Markdown reads an email autolink there, whatever the local part starts with.
    {"text_reading_as_an_address_escaped", "<p>x.&lt;&amp;s@pan&gt;y &lt;1@b&gt;</p>", "x.\\<&s@pan>y \\<1@b>"},
    {"entity_text_escaped", "<p>&amp;copy; &amp; &amp;#169;</p>", "\\&copy; & \\&#169;"},
    {"line_start_hash", "<p># not a heading</p>", "\\# not a heading"},
    {"line_start_quote", "<p>&gt; quoted</p>", "\\> quoted"},
    {"line_start_dash", "<p>- item</p>", "\\- item"},
    {"line_start_plus", "<p>+ item</p>", "\\+ item"},
    {"line_start_number", "<p>1. item</p>", "1\\. item"},
    {"line_start_after_break", "<p>a<br/># b</p>", "a  \n\\# b"},
    {"number_without_space", "<p>1.5 litres</p>", "1.5 litres"},
    {"named_entities", "<p>caf&eacute; &mdash; it&rsquo;s&nbsp;ok</p>", "caf\xC3\xA9 \xE2\x80\x94 it\xE2\x80\x99s&nbsp;ok"},
    {"cdata_and_references_merge", "<p>a<![CDATA[*b*]]>&#99;</p>", "a\\*b\\*c"},
    // Runs of white space collapse before the escapes read the text around
    // them; white space beyond ASCII stays, beside the spaces it splits.
    {"escapes_across_collapsed_white_space", "<p>see\n\twww.example.org, ftp:\n//x and &lt;\nb&gt;</p>",
     "see www\\.example.org, ftp: //x and < b>"},
    {"wide_spaces_among_spaces", "<p>a \xC2\xA0 b\xE2\x80\x83</p>", "a &nbsp; b&#x2003;"},
    {"blank_text_between_elements", "<p><em>a</em> \n <em>b</em></p>", "*a* *b*"},
    {"wide_space_opening_a_paragraph", "<p>\xC2\xA0\n<em>b</em></p>", "&nbsp; *b*"},
    {"white_space_after_a_break", "<p>a<br/> \t b</p><p>a<br/>\xE2\x80\x83 b</p>", "a  \nb\n\na  \n&#x2003; b"},
};
INSTANTIATE_TEST_SUITE_P(Inline, Golden, ::testing::ValuesIn(kInline), case_name);

// --- lists and task lists -----------------------------------------------------
const Case kLists[] = {
    {"ordered", "<ol><li>a</li><li>b</li></ol>", "1. a\n1. b"},
    {"bullet", "<ul><li>a</li><li>b</li></ul>", "- a\n- b"},
    {"nested_bullet", "<ul><li>a<ul><li>b</li></ul></li></ul>", "- a\n  - b"},
    {"nested_under_ordered_by_marker_width", "<ol><li>a<ol><li>b<ul><li>c</li></ul></li></ol></li></ol>",
     "1. a\n   1. b\n      - c"},
    {"no_items_stays_html", "<ul></ul>", "<ul></ul>"},
    {"nested_without_items_stays_html", "<ul><li>a<ul></ul></li></ul>", "<ul><li>a<ul></ul></li></ul>"},
    {"empty_item", "<ul><li></li><li>b</li></ul>", "- \n- b"},
    {"white_space_between_items", "<ul>\n  <li>  a   b  </li>\n  <li>c</li>\n</ul>", "- a b\n- c"},
    // Items in paragraphs are a loose list; one item with one paragraph
    // would come back without it but for the marker line.
    {"paragraph_items", "<ul><li><p>a</p></li><li><p>b</p></li></ul>", "- a\n\n- b"},
    {"one_paragraph_item", "<ul><li><p>a</p></li></ul><ol start=\"3\"><li><p>b</p></li></ol>",
     "<!-- velmora-list p -->\n- a\n\n<!-- velmora-list p -->\n3. b"},
    // Item ids, as other tools write footnotes, on the marker line.
    {"items_with_ids",
     "<ol><li id=\"fn-1\"><p>a <a href=\"#fnref-1\">&#8617;</a></p></li></ol><ul><li>b</li><li id=\"x\">c</li></ul>",
     "<!-- velmora-list ids=fn-1 p -->\n1. a <a href=\"#fnref-1\">\u21a9</a>\n\n<!-- velmora-list ids=,x -->\n- b\n- c"},
    // Nested, the marker line stands indented in the item.
    {"nested_item_with_an_id", "<ul><li>a<ul><li id=\"x\">b</li></ul></li></ul>",
     "- a\n  <!-- velmora-list ids=x -->\n  - b"},
    // As the Cloud editor writes lists: every item a paragraph, at every
    // depth, the editor's ids everywhere.
    {"nested_paragraph_items",
     "<ul local-id=\"1\"><li local-id=\"2\"><p local-id=\"3\">a</p><ul local-id=\"4\"><li local-id=\"5\">"
     "<p local-id=\"6\">b</p></li></ul></li><li><p>c</p><ol start=\"4\"><li><p>d</p></li><li><p>e</p></li></ol>"
     "</li></ul>",
     "- a\n\n  <!-- velmora-list p -->\n  - b\n\n- c\n\n  <!-- velmora-list start=4 -->\n  4. d\n\n  1. e"},
    // An image after an item's paragraph, as the Cloud editor writes it:
    // a line of its own in the item, without a paragraph.
    {"image_after_an_item_paragraph",
     "<ul><li><p>a</p><ac:image><ri:attachment ri:filename=\"p.png\"/></ac:image> <ac:image>"
     "<ri:attachment ri:filename=\"q.png\"/></ac:image></li><li><p>b</p></li></ul>",
     "- a\n\n  <!-- velmora-unwrapped -->\n  ![](attachments/p.png) ![](attachments/q.png)\n\n- b"},
    {"nested_ordered_list_with_start", "<ol><li>a<ol start=\"3\"><li>b</li><li>c</li></ol></li></ol>",
     "1. a\n   <!-- velmora-list start=3 -->\n   3. b\n   1. c"},
    // An item that opens with a list has the list's first line on its
    // marker's line.
    {"nested_one_paragraph_item_under_no_text", "<ul><li><ul><li><p>a</p></li></ul></li></ul>",
     "- <!-- velmora-list p -->\n  - a"},
    {"two_paragraphs_in_an_item", "<ul><li><p>a</p><p>b</p></li></ul>", "- a\n\n  b"},
    // CommonMark would read the second list as more items of the first.
    {"two_lists_of_a_kind_in_an_item_stay_html", "<ul><li>a<ol><li>x</li></ol><ol><li>y</li></ol></li></ul>",
     "<ul><li>a<ol><li>x</li></ol><ol><li>y</li></ol></li></ul>"},
    {"table_in_item_stays_html", "<ul><li><table><tr><th>x</th></tr></table></li></ul>",
     "<ul><li><table><tr><th>x</th></tr></table></li></ul>"},
    // A status lozenge stands in the item's line; after a nested list it
    // would come back before it.
    {"status_directly_in_item",
     "<ul><li><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">X</ac:parameter>"
     "</ac:structured-macro></li><li>b <ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">Y"
     "</ac:parameter></ac:structured-macro> c</li></ul>",
     "- [X](velmora-status://status?title=X)\n- b [Y](velmora-status://status?title=Y) c"},
    {"date_directly_in_item", "<ul><li>due <time datetime=\"2024-03-15\" /></li></ul>",
     "- due [2024-03-15](velmora-time://time?datetime=2024-03-15)"},
    {"status_after_a_nested_list_stays_storage",
     "<ul><li>a<ul><li>b</li></ul><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">X"
     "</ac:parameter></ac:structured-macro></li></ul>",
     "```velmora-storage\n<ul><li>a<ul><li>b</li></ul><ac:structured-macro ac:name=\"status\"><ac:parameter "
     "ac:name=\"title\">X</ac:parameter></ac:structured-macro></li></ul>\n```"},
    {"status_in_item_paragraph",
     "<ul><li><p><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">X</ac:parameter>"
     "</ac:structured-macro></p></li><li><p>y</p></li></ul>",
     "- [X](velmora-status://status?title=X)\n\n- y"},
    // A macro in an item: its fence indented to the item's content.
    {"code_in_loose_item",
     "<ul><li><p>Install:</p><ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sh"
     "</ac:parameter><ac:plain-text-body><![CDATA[make install\n]]></ac:plain-text-body></ac:structured-macro>"
     "</li><li><p>Run it</p></li></ul>",
     "- Install:\n\n  ~~~velmora-code sh\n  make install\n\n  ~~~\n\n- Run it"},
    {"code_beside_item_text",
     "<ol><li>Run:<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[ls -l]]>"
     "</ac:plain-text-body></ac:structured-macro></li><li>done</li></ol>",
     "1. Run:\n   ~~~velmora-code\n   ls -l\n   ~~~\n1. done"},
    // Push writes the fence right after the text and before what follows.
    {"space_before_macro_beside_item_text_stays_storage",
     "<ul><li>Run: <ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[ls]]></ac:plain-text-body>"
     "</ac:structured-macro></li></ul>",
     "```velmora-storage\n<ul><li>Run: <ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[ls]]>"
     "</ac:plain-text-body></ac:structured-macro></li></ul>\n```"},
    {"text_after_macro_beside_item_text_stays_storage",
     "<ul><li>a<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[ls]]></ac:plain-text-body>"
     "</ac:structured-macro>b</li></ul>",
     "```velmora-storage\n<ul><li>a<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[ls]]>"
     "</ac:plain-text-body></ac:structured-macro>b</li></ul>\n```"},
    {"item_text_line_start_escaped", "<ul><li># a</li><li>1. b</li></ul>", "- \\# a\n- 1\\. b"},
    {"item_break_continuation_indented", "<ol><li>a<br/>b</li></ol>", "1. a  \n   b"},
    {"tasks",
     "<ac:task-list><ac:task><ac:task-status>complete</ac:task-status><ac:task-body>Done</ac:task-body>"
     "</ac:task><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body>Todo</ac:task-body>"
     "</ac:task></ac:task-list>",
     "- [x] Done\n- [ ] Todo"},
    // The Cloud editor's list id on the first task's marker.
    {"task_list_id",
     "<ac:task-list ac:task-list-id=\"L-1\"><ac:task><ac:task-id>1</ac:task-id><ac:task-uuid>u1</ac:task-uuid>"
     "<ac:task-status>complete</ac:task-status><ac:task-body>a</ac:task-body></ac:task><ac:task><ac:task-id>2"
     "</ac:task-id><ac:task-status>incomplete</ac:task-status><ac:task-body>b</ac:task-body></ac:task></ac:task-list>",
     "- [x] a <!-- velmora-task 1 u1 list=L-1 -->\n- [ ] b <!-- velmora-task 2 -->"},
    {"task_list_id_without_task_ids_stays_storage",
     "<ac:task-list ac:task-list-id=\"L-1\"><ac:task><ac:task-status>complete</ac:task-status><ac:task-body>a"
     "</ac:task-body></ac:task></ac:task-list>",
     "```velmora-storage\n<ac:task-list ac:task-list-id=\"L-1\"><ac:task><ac:task-status>complete</ac:task-status>"
     "<ac:task-body>a</ac:task-body></ac:task></ac:task-list>\n```"},
    // Push would write "complete" back, and "- [ ]" alone is no task.
    {"task_with_other_status_stays_storage",
     "<ac:task-list><ac:task><ac:task-status> COMPLETE </ac:task-status><ac:task-body>Done</ac:task-body>"
     "</ac:task></ac:task-list>",
     "```velmora-storage\n<ac:task-list><ac:task><ac:task-status> COMPLETE </ac:task-status><ac:task-body>Done"
     "</ac:task-body></ac:task></ac:task-list>\n```"},
    {"task_with_empty_body_stays_storage",
     "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body> </ac:task-body>"
     "</ac:task></ac:task-list>",
     "```velmora-storage\n<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body> "
     "</ac:task-body></ac:task></ac:task-list>\n```"},
    {"task_without_body_stays_storage",
     "<ac:task-list><ac:task><ac:task-status>complete</ac:task-status></ac:task></ac:task-list>",
     "```velmora-storage\n<ac:task-list><ac:task><ac:task-status>complete</ac:task-status></ac:task>"
     "</ac:task-list>\n```"},
};
INSTANTIATE_TEST_SUITE_P(Lists, Golden, ::testing::ValuesIn(kLists), case_name);

// --- layouts ------------------------------------------------------------------
const Case kLayouts[] = {
    {"two_sections",
     "<ac:layout><ac:layout-section ac:type=\"two_equal\" ac:breakout-mode=\"\"><ac:layout-cell><p>A</p>"
     "</ac:layout-cell><ac:layout-cell><p>B</p><ul><li>c</li></ul></ac:layout-cell></ac:layout-section>"
     "<ac:layout-section ac:type=\"single\" ac:breakout-mode=\"wide\"><ac:layout-cell> </ac:layout-cell>"
     "</ac:layout-section></ac:layout>",
     "~~~~velmora-layout-section two_equal\nbreakout-mode:\n--- cell ---\nA\n--- cell ---\nB\n\n- c\n~~~~\n\n"
     "~~~~velmora-layout-section single\nbreakout-mode: wide\n--- cell ---\n~~~~"},
    // A layout right after another starts with the marker that tells push
    // so; the first has none.
    {"two_layouts",
     "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>a</p></ac:layout-cell></ac:layout-section>"
     "</ac:layout> <ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>b</p></ac:layout-cell>"
     "</ac:layout-section></ac:layout>",
     "~~~~velmora-layout-section single\n--- cell ---\na\n~~~~\n\n<!-- velmora-layout -->\n"
     "~~~~velmora-layout-section single\n--- cell ---\nb\n~~~~"},
    // Push needs a type: the layout stays as written.
    {"empty_type",
     "<ac:layout><ac:layout-section ac:type=\"\"><ac:layout-cell/></ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section ac:type=\"\"><ac:layout-cell/></ac:layout-section></ac:layout>\n```"},
    {"cell_not_well_formed_alone_falls_back",
     "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>x &amp;bogus; y</p>"
     "</ac:layout-cell></ac:layout-section></ac:layout>",
     "~~~~velmora-layout-section single\n--- cell ---\nx \\&bogus; y\n~~~~"},
    {"no_section_stays_storage", "<ac:layout></ac:layout>",
     "```velmora-storage\n<ac:layout></ac:layout>\n```"},
    {"section_without_type_stays_storage",
     "<ac:layout><ac:layout-section><ac:layout-cell/></ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section><ac:layout-cell/></ac:layout-section></ac:layout>\n```"},
    {"paragraph_between_sections_stays_storage",
     "<ac:layout><p>x</p><ac:layout-section ac:type=\"a\"><ac:layout-cell/></ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><p>x</p><ac:layout-section ac:type=\"a\"><ac:layout-cell/>"
     "</ac:layout-section></ac:layout>\n```"},
    {"foreign_attribute_stays_storage",
     "<ac:layout><ac:layout-section ac:type=\"a\" class=\"x\"><ac:layout-cell/></ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section ac:type=\"a\" class=\"x\"><ac:layout-cell/>"
     "</ac:layout-section></ac:layout>\n```"},
    // Push would read the line as the next cell's separator.
    {"cell_with_separator_line_stays_storage",
     "<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell><pre><code>--- cell --- a=1\n</code></pre>"
     "</ac:layout-cell></ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell><pre><code>--- cell --- a=1\n</code></pre>"
     "</ac:layout-cell></ac:layout-section></ac:layout>\n```"},
    // Attributes outside the ac namespace, and values a header line cannot
    // give back, have no place in the fence.
    {"cell_attribute_outside_ac_stays_storage",
     "<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell class=\"x\"/></ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell class=\"x\"/>"
     "</ac:layout-section></ac:layout>\n```"},
    {"header_value_with_edge_space_stays_storage",
     "<ac:layout><ac:layout-section ac:type=\"a\" ac:breakout-width=\" 760\"><ac:layout-cell/></ac:layout-section>"
     "</ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section ac:type=\"a\" ac:breakout-width=\" 760\"><ac:layout-cell/>"
     "</ac:layout-section></ac:layout>\n```"},
    // A section with another count of cells than its type has: push
    // refuses that fence, so the layout stays as the page holds it.
    {"cells_other_than_the_type_has_stay_storage",
     "<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><p>a</p></ac:layout-cell>"
     "</ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><p>a</p>"
     "</ac:layout-cell></ac:layout-section></ac:layout>\n```"},
    {"cell_with_layout_line_stays_storage",
     "<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell><pre><code>~~~~\n</code></pre></ac:layout-cell>"
     "</ac:layout-section></ac:layout>",
     "```velmora-storage\n<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell><pre><code>~~~~\n</code></pre>"
     "</ac:layout-cell></ac:layout-section></ac:layout>\n```"},
};
INSTANTIATE_TEST_SUITE_P(Layouts, Golden, ::testing::ValuesIn(kLayouts), case_name);

// --- links, images and status lozenges ---------------------------------------
const Case kLinks[] = {
    {"page_title_only", "<p><ac:link><ri:page ri:content-title=\"Release Notes\"/></ac:link></p>",
     "[Release Notes](velmora-page://page?content-title=Release+Notes)"},
    // Push names a page by its title or its ID.
    {"page_bare_stays_storage", "<p><ac:link><ri:page/></ac:link></p>",
     "```velmora-storage\n<p><ac:link><ri:page/></ac:link></p>\n```"},
    {"page_anchor_body",
     "<p><ac:link ac:anchor=\"sec 1\"><ri:page ri:content-id=\"42\" ri:space-key=\"DOC\"/>"
     "<ac:plain-text-link-body><![CDATA[ see_this ]]></ac:plain-text-link-body></ac:link></p>",
     "[&#32;see\\_this&#32;](velmora-page://page?content-id=42&space-key=DOC#sec%201)"},
    // White space at a plain body's edges is the body's own, shown or not:
    // the label keeps it as references, also where the body is the title
    // the link would otherwise be labelled with. A line break there stays
    // storage.
    {"plain_bodies_with_edge_spaces",
     "<p><ac:link><ri:page ri:content-title=\"T\"/><ac:plain-text-link-body><![CDATA[  T]]>"
     "</ac:plain-text-link-body></ac:link>b <ac:link ac:anchor=\"a\"><ac:plain-text-link-body><![CDATA[\xC2\xA0x\t]]>"
     "</ac:plain-text-link-body></ac:link> <ac:link><ri:user ri:username=\"u\"/><ac:plain-text-link-body>"
     "<![CDATA[@u\xE2\x80\xA8]]></ac:plain-text-link-body></ac:link></p>",
     "[&#32;&#32;T](velmora-page://page?content-title=T)b [&nbsp;x&#9;](#a) "
     "[@u&#x2028;](velmora-user://user?username=u)"},
    {"plain_body_with_a_line_break_at_its_edge_stays_storage",
     "<p><ac:link ac:anchor=\"a\"><ac:plain-text-link-body><![CDATA[x\n]]></ac:plain-text-link-body></ac:link></p>",
     "```velmora-storage\n<p><ac:link ac:anchor=\"a\"><ac:plain-text-link-body><![CDATA[x\n]]>"
     "</ac:plain-text-link-body></ac:link></p>\n```"},
    {"page_title_label_escaped", "<p><ac:link><ri:page ri:content-title=\"a_b [c] *d*\"/></ac:link></p>",
     "[a\\_b \\[c\\] \\*d\\*](velmora-page://page?content-title=a_b+%5Bc%5D+*d*)"},
    {"page_rich_body", "<p><ac:link><ri:page ri:content-title=\"T\"/><ac:link-body><strong>Bold</strong></ac:link-body>"
     "</ac:link></p>", "[**Bold**](velmora-page://page?content-title=T)"},
    // The title in its place would lose the body.
    {"page_rich_body_without_form_stays_storage",
     "<p><ac:link><ri:page ri:content-title=\"T\"/><ac:link-body><ac:emoticon ac:name=\"x\"/></ac:link-body>"
     "</ac:link></p>",
     "```velmora-storage\n<p><ac:link><ri:page ri:content-title=\"T\"/><ac:link-body><ac:emoticon ac:name=\"x\"/>"
     "</ac:link-body></ac:link></p>\n```"},
    {"user_account", "<p><ac:link><ri:user ri:account-id=\"5b1\"/></ac:link></p>",
     "[5b1](velmora-user://user?account-id=5b1)"},
    {"user_name", "<p><ac:link><ri:user ri:username=\"ann\"/></ac:link></p>",
     "[@ann](velmora-user://user?username=ann)"},
    // The Cloud editor's id of a mention leaves no trace.
    {"user_mention_with_its_id", "<p><ac:link><ri:user ri:account-id=\"5b1\" ri:local-id=\"m\"/></ac:link></p>",
     "[5b1](velmora-user://user?account-id=5b1)"},
    // Push could write neither a user without a name nor a user's anchor.
    {"user_bare_stays_storage", "<p><ac:link ac:anchor=\"x\"><ri:user/></ac:link></p>",
     "```velmora-storage\n<p><ac:link ac:anchor=\"x\"><ri:user/></ac:link></p>\n```"},
    {"attachment_with_spaces", "<p><ac:link ac:anchor=\"p2\"><ri:attachment ri:filename=\"My File.pdf\"/>"
     "</ac:link></p>", "[My File.pdf](<attachments/My File.pdf#p2>)"},
    {"attachment_without_name_stays_storage", "<p><ac:link ac:anchor=\"a\"><ri:attachment/></ac:link></p>",
     "```velmora-storage\n<p><ac:link ac:anchor=\"a\"><ri:attachment/></ac:link></p>\n```"},
    // A Markdown link to an address is the HTML link: the marker says it
    // was a storage link. An address with a "#" of its own stays storage.
    {"url", "<p><ac:link ac:anchor=\"top\"><ri:url ri:value=\"https://x.org/p\"/></ac:link></p>",
     "[https://x.org/p#top](https://x.org/p#top)<!-- velmora-link url -->"},
    {"url_with_its_own_fragment_stays_storage", "<p><ac:link><ri:url ri:value=\"https://x.org/p#a\"/></ac:link></p>",
     "```velmora-storage\n<p><ac:link><ri:url ri:value=\"https://x.org/p#a\"/></ac:link></p>\n```"},
    {"url_without_value_stays_storage", "<p><ac:link ac:anchor=\"top\"><ri:url/></ac:link></p>",
     "```velmora-storage\n<p><ac:link ac:anchor=\"top\"><ri:url/></ac:link></p>\n```"},
    {"anchor_only", "<p><ac:link ac:anchor=\"top\"><ac:plain-text-link-body>Up</ac:plain-text-link-body>"
     "</ac:link></p>", "[Up](#top)"},
    {"space_link_without_anchor_stays_storage", "<p><ac:link><ri:space ri:space-key=\"S\"/></ac:link></p>",
     "```velmora-storage\n<p><ac:link><ri:space ri:space-key=\"S\"/></ac:link></p>\n```"},
    // Outside a paragraph it has no Markdown form: push would add one.
    {"block_level_link", "<ac:link><ri:page ri:content-title=\"T\"/></ac:link>",
     "<!-- velmora-unwrapped -->\n[T](velmora-page://page?content-title=T)"},
    {"image_attachment", "<p><ac:image ac:alt=\"t_1\"><ri:attachment ri:filename=\"a_b (1).png\"/></ac:image></p>",
     "![t\\_1](<attachments/a_b (1).png>)"},
    // "attachments/" would name this page's own file: another page's
    // attachment has no Markdown form without the sync tree.
    {"other_page_attachment_link_stays_storage",
     "<p><ac:link><ri:attachment ri:filename=\"a.pdf\"><ri:page ri:content-title=\"B\"/></ri:attachment>"
     "</ac:link></p>",
     "```velmora-storage\n<p><ac:link><ri:attachment ri:filename=\"a.pdf\"><ri:page ri:content-title=\"B\"/>"
     "</ri:attachment></ac:link></p>\n```"},
    {"other_page_attachment_image_stays_storage",
     "<ac:image><ri:attachment ri:filename=\"a.png\"><ri:page ri:content-title=\"B\"/></ri:attachment></ac:image>",
     "```velmora-storage\n<ac:image><ri:attachment ri:filename=\"a.png\"><ri:page ri:content-title=\"B\"/>"
     "</ri:attachment></ac:image>\n```"},
    {"blog_post_attachment_stays_storage",
     "<ac:image><ri:attachment ri:filename=\"a.png\"><ri:blog-post ri:content-title=\"B\"/></ri:attachment>"
     "</ac:image>",
     "```velmora-storage\n<ac:image><ri:attachment ri:filename=\"a.png\"><ri:blog-post ri:content-title=\"B\"/>"
     "</ri:attachment></ac:image>\n```"},
    // The title (like a size or a caption) has no Markdown form.
    {"image_title_is_the_markdown_title",
     "<ac:image ac:alt=\"alt\" ac:title=\"t &amp; &quot;u\\\"><ri:url ri:value=\"https://x/i.png\"/></ac:image>",
     "<!-- velmora-unwrapped -->\n![alt](https://x/i.png \"t & \\\"u\\\\\")<!-- velmora-image url -->"},
    // The editor's border, in a paragraph's line.
    {"image_border_in_marker",
     "<p>a <ac:image ac:width=\"200\"><ri:attachment ri:filename=\"a.png\"/><ac:caption><p>c</p></ac:caption>"
     "<ac:adf-mark key=\"border\" size=\"1\" color=\"#091e4224\"/></ac:image></p>",
     "a ![](attachments/a.png \"c\")<!-- velmora-image caption width=200 mark=key:border,size:1,color:#091e4224 -->"},
    // All the Cloud editor writes on an image fits the marker, the original
    // size as one word; the caption is the image's title, one of formatted
    // text its Markdown.
    {"image_of_the_cloud_editor_in_marker",
     "<p><ac:image ac:align=\"center\" ac:layout=\"center\" ac:original-height=\"480\" ac:original-width=\"960\" "
     "ac:custom-width=\"true\" ac:alt=\"path.png\" ac:width=\"640\"><ri:attachment ri:filename=\"path.png\" "
     "ri:version-at-save=\"1\"/><ac:caption><p>How a request reaches a service</p></ac:caption>"
     "<ac:adf-mark key=\"border\" size=\"2\" color=\"#091e4224\"/></ac:image></p>",
     "![path.png](attachments/path.png \"How a request reaches a service\")<!-- velmora-image caption "
     "align=center layout=center original=960x480 custom-width=true width=640 "
     "mark=key:border,size:2,color:#091e4224 -->"},
    // Push reads only the attributes the editors write; another would come
    // back as no image.
    {"image_attribute_of_another_name_stays_storage",
     "<p><ac:image ac:data-zoom=\"2\"><ri:attachment ri:filename=\"a.png\"/></ac:image></p>",
     "```velmora-storage\n<p><ac:image ac:data-zoom=\"2\"><ri:attachment ri:filename=\"a.png\"/></ac:image></p>\n```"},
    {"image_formatted_caption_in_marker",
     "<p><ac:image ac:width=\"300\"><ri:attachment ri:filename=\"a.png\"/><ac:caption><p>By <strong>region</strong>"
     " <em>and</em> <code>zone</code></p></ac:caption></ac:image></p>",
     "![](attachments/a.png \"By **region** *and* `zone`\")<!-- velmora-image rich-caption width=300 -->"},
    // A caption and a title: the title stays on the marker.
    {"image_caption_beside_its_title",
     "<p><ac:image ac:title=\"t\"><ri:attachment ri:filename=\"a.png\"/><ac:caption><p>c</p></ac:caption></ac:image></p>",
     "![](attachments/a.png \"c\")<!-- velmora-image caption title=t -->"},
    // A link in a caption has no place in the marker's line.
    {"image_caption_with_a_link_stays_storage",
     "<p><ac:image><ri:attachment ri:filename=\"a.png\"/><ac:caption><p>See <strong><a href=\"https://x/\">x</a>"
     "</strong></p></ac:caption></ac:image></p>",
     "```velmora-storage\n<p><ac:image><ri:attachment ri:filename=\"a.png\"/><ac:caption><p>See <strong>"
     "<a href=\"https://x/\">x</a></strong></p></ac:caption></ac:image></p>\n```"},
    {"image_mark_before_caption_stays_storage",
     "<p><ac:image><ri:attachment ri:filename=\"a.png\"/><ac:adf-mark key=\"border\"/><ac:caption><p>c</p>"
     "</ac:caption></ac:image></p>",
     "```velmora-storage\n<p><ac:image><ri:attachment ri:filename=\"a.png\"/><ac:adf-mark key=\"border\"/>"
     "<ac:caption><p>c</p></ac:caption></ac:image></p>\n```"},
    {"image_without_filename_stays_storage",
     "<ac:image><ri:attachment/><ri:url ri:value=\"u\"/></ac:image>",
     "```velmora-storage\n<ac:image><ri:attachment/><ri:url ri:value=\"u\"/></ac:image>\n```"},
    {"status_colour",
     "<ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"colour\">Green</ac:parameter>"
     "<ac:parameter ac:name=\"title\"> On track </ac:parameter></ac:structured-macro>",
     "[On track](velmora-status://status?title=On+track&colour=Green)"},
    // A space that shows at the title's edge is the title's own.
    {"status_title_ending_in_a_no_break_space",
     "<p><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">Tested\xC2\xA0</ac:parameter>"
     "</ac:structured-macro></p>",
     "[Tested\xC2\xA0](velmora-status://status?title=Tested%C2%A0)"},
    {"code_title_with_spaces_that_show_at_its_edges",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"title\">\xE2\x80\xA8T\xC2\xA0</ac:parameter>"
     "<ac:plain-text-body><![CDATA[x]]></ac:plain-text-body></ac:structured-macro>",
     "~~~velmora-code\ntitle: \xE2\x80\xA8T\xC2\xA0\n---\nx\n~~~"},
    {"status_empty_colour",
     "<ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">A_B</ac:parameter>"
     "<ac:parameter ac:name=\"colour\"></ac:parameter></ac:structured-macro>",
     "[A\\_B](velmora-status://status?title=A_B&colour=)"},
    {"status_extra_parameter_stays_storage",
     "<ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">A</ac:parameter>"
     "<ac:parameter ac:name=\"shape\">round</ac:parameter></ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">A"
     "</ac:parameter><ac:parameter ac:name=\"shape\">round</ac:parameter></ac:structured-macro>\n```"},
    // The outlined lozenge keeps its "subtle" in the placeholder.
    // A comment on what pull writes as a link would nest one link in
    // another: on one link alone it is a marker after the link; around
    // more, a pair of markers around them, which cannot open a paragraph's
    // line (it would open an HTML block): there the paragraph stays storage.
    {"comment_marker_around_a_lozenge",
     "<p>a <ac:inline-comment-marker ac:ref=\"r\"><ac:structured-macro ac:name=\"status\"><ac:parameter "
     "ac:name=\"title\">X</ac:parameter></ac:structured-macro></ac:inline-comment-marker></p>",
     "a [X](velmora-status://status?title=X)<!-- velmora-comment ref=r -->"},
    {"comment_marker_around_two_lozenges",
     "<p>S: <ac:inline-comment-marker ac:ref=\"r\"><ac:structured-macro ac:name=\"status\"><ac:parameter "
     "ac:name=\"title\">A</ac:parameter></ac:structured-macro> and <ac:structured-macro ac:name=\"jira\"><ac:parameter "
     "ac:name=\"key\">K-1</ac:parameter></ac:structured-macro></ac:inline-comment-marker> x</p>",
     "S: <!-- velmora-comment-start ref=r -->[A](velmora-status://status?title=A) and "
     "[jira](velmora-macro://macro?key=K-1)<!-- velmora-comment ref=r --> x"},
    {"comment_marker_around_a_link_and_text_stays_storage",
     "<p><ac:inline-comment-marker ac:ref=\"r\">a <a href=\"https://x.org/\">x</a></ac:inline-comment-marker></p>",
     "```velmora-storage\n<p><ac:inline-comment-marker ac:ref=\"r\">a <a href=\"https://x.org/\">x</a>"
     "</ac:inline-comment-marker></p>\n```"},
    // Instruction text and commented text as placeholder links.
    {"instruction_and_comment_marker",
     "<p>Fill <ac:placeholder ac:type=\"mention\">@who</ac:placeholder>, <ac:inline-comment-marker ac:ref=\"abc\">"
     "marked <strong>bold</strong></ac:inline-comment-marker></p>",
     "Fill [@who](velmora-instruction://instruction?type=mention), "
     "[marked **bold**](velmora-comment://comment?ref=abc)"},
    // Text in a colour as a placeholder link, at a line's start too; in a
    // comment, the comment's markers stand around it.
    {"coloured_text",
     "<p><span style=\"color: rgb(54,179,126);\">Approved <strong>now</strong></span> on <ac:inline-comment-marker "
     "ac:ref=\"c\"><span style=\"color: #ff5630;\">late</span></ac:inline-comment-marker></p>",
     "[Approved **now**](velmora-colour://colour?colour=rgb%2854%2C179%2C126%29) on "
     "<!-- velmora-comment-start ref=c -->[late](velmora-colour://colour?colour=%23ff5630)"
     "<!-- velmora-comment ref=c -->"},
    // Markdown nests no links; any other style is no colour alone.
    {"coloured_text_in_or_around_a_link_stays_html",
     "<p><a href=\"https://x.org/\"><span style=\"color: red;\">a</span></a> <span style=\"color: red;\">"
     "<a href=\"https://x.org/\">b</a></span> <span style=\"color: red; font-size: 9px;\">c</span></p>",
     "[<span style=\"color: red;\">a</span>](https://x.org/) <span style=\"color: red;\">"
     "<a href=\"https://x.org/\">b</a></span> <span style=\"color: red; font-size: 9px;\">c</span>"},
    // Any other macro of text parameters in a line of text as a placeholder
    // link named by the macro.
    {"inline_macro",
     "<p>as <ac:structured-macro ac:name=\"mathinline\"><ac:parameter ac:name=\"body\">n \\log n</ac:parameter>"
     "</ac:structured-macro> grows</p>",
     "as [mathinline](velmora-macro://macro?body=n+%5Clog+n) grows"},
    {"status_subtle",
     "<ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">A</ac:parameter>"
     "<ac:parameter ac:name=\"subtle\">true</ac:parameter></ac:structured-macro>",
     "[A](velmora-status://status?title=A&subtle=true)"},
    // The link carries the title text alone.
    {"status_with_attributes_stays_storage",
     "<ac:structured-macro ac:name=\"status\" data-x=\"1\"><ac:parameter ac:name=\"title\">A</ac:parameter>"
     "</ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"status\" data-x=\"1\"><ac:parameter ac:name=\"title\">A"
     "</ac:parameter></ac:structured-macro>\n```"},
    {"status_title_as_a_reference_stays_storage",
     "<ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">[accountId=a]</ac:parameter>"
     "</ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">[accountId=a]"
     "</ac:parameter></ac:structured-macro>\n```"},
};
INSTANTIATE_TEST_SUITE_P(Links, Golden, ::testing::ValuesIn(kLinks), case_name);

// Storage written by hand or by other tools puts each element on its own
// line: the white space between elements changes nothing.
TEST(WhiteSpace, BetweenElementsKeepsTheMarkdownForm) {
  const std::string bodies[] = {
      "<ac:structured-macro ac:name=\"toc\">\n  <ac:parameter ac:name=\"maxLevel\">\n    2\n  </ac:parameter>\n"
      "  <ac:parameter ac:name=\"minLevel\">1</ac:parameter>\n</ac:structured-macro>",
      "<ac:structured-macro ac:name=\"note\">\n  <ac:parameter ac:name=\"title\">Heads up</ac:parameter>\n"
      "  <ac:rich-text-body>\n    <p>n</p>\n  </ac:rich-text-body>\n</ac:structured-macro>",
      "<ac:structured-macro ac:name=\"code\">\n  <ac:parameter ac:name=\"language\">sh</ac:parameter>\n"
      "  <ac:plain-text-body><![CDATA[echo]]></ac:plain-text-body>\n</ac:structured-macro>",
      "<ac:structured-macro ac:name=\"include\">\n  <ac:parameter ac:name=\"\">\n    <ac:link>\n"
      "      <ri:page ri:content-title=\"T\"/>\n    </ac:link>\n  </ac:parameter>\n</ac:structured-macro>",
      "<p>a <ac:structured-macro ac:name=\"status\">\n    <ac:parameter ac:name=\"title\">OK</ac:parameter>\n"
      "    <ac:parameter ac:name=\"colour\">Green</ac:parameter>\n  </ac:structured-macro></p>",
      "<p><ac:link>\n  <ri:page ri:content-title=\"T\"/>\n  <ac:plain-text-link-body><![CDATA[t]]>"
      "</ac:plain-text-link-body>\n</ac:link> <ac:image ac:width=\"20\">\n  <ri:attachment ri:filename=\"a.png\"/>\n"
      "  <ac:caption>\n    <p>cap</p>\n  </ac:caption>\n</ac:image></p>",
      "<ac:layout>\n  <ac:layout-section ac:type=\"single\">\n    <ac:layout-cell>\n      <p>x</p>\n"
      "    </ac:layout-cell>\n  </ac:layout-section>\n</ac:layout>",
      "<table>\n  <tbody>\n    <tr>\n      <th>\n        <p>a</p>\n      </th>\n    </tr>\n    <tr>\n      <td>\n"
      "        <p>b</p>\n      </td>\n    </tr>\n  </tbody>\n</table>",
      "<ac:task-list>\n<ac:task>\n<ac:task-id>1</ac:task-id>\n<ac:task-status>complete</ac:task-status>\n"
      "<ac:task-body>x</ac:task-body>\n</ac:task>\n</ac:task-list>",
      "<ul>\n  <li>\n    <ac:structured-macro ac:name=\"info\">\n      <ac:rich-text-body>\n        <p>x</p>\n"
      "      </ac:rich-text-body>\n    </ac:structured-macro>\n  </li>\n</ul>",
  };
  for (const std::string& body : bodies) {
    const std::string markdown = storage_to_markdown(body);
    EXPECT_EQ(markdown.find("velmora-storage"), std::string::npos) << markdown;
    EXPECT_EQ(markdown.find("</"), std::string::npos) << markdown;
  }
}

// Links and images of another page's attachment take the target the caller
// gives, in macro bodies and layout cells too; without one they stay storage.
TEST(OtherPageAttachments, TakeTheCallersTarget) {
  std::vector<PageAttachmentRef> asked;
  const PageAttachmentTarget target = [&](const PageAttachmentRef& ref) -> std::optional<AttachmentTarget> {
    asked.push_back(ref);
    if (ref.page.content_title != "B") return std::nullopt;
    return AttachmentTarget{"../b/attachments/" + ref.file_name};
  };
  const std::string owned_by_b =
      "<ri:attachment ri:filename=\"r 1.pdf\"><ri:page ri:content-title=\"B\" ri:space-key=\"S\"/></ri:attachment>";
  EXPECT_EQ(storage_to_markdown("<p>See <ac:link ac:anchor=\"p2\">" + owned_by_b + "</ac:link> and "
                                "<ac:image ac:alt=\"d\"><ri:attachment ri:filename=\"d.png\"><ri:page "
                                "ri:content-title=\"B\"/></ri:attachment></ac:image>.</p>",
                                target),
            "See [r 1.pdf](<../b/attachments/r 1.pdf#p2>) and ![d](../b/attachments/d.png).");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].file_name, "r 1.pdf");
  EXPECT_EQ(asked[0].page, (PagePlaceholder{std::nullopt, "S", "B", std::nullopt}));
  EXPECT_EQ(asked[1].page, (PagePlaceholder{std::nullopt, std::nullopt, "B", std::nullopt}));

  EXPECT_EQ(storage_to_markdown("<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>"
                                "<ac:link>" + owned_by_b + "</ac:link></p></ac:rich-text-body></ac:structured-macro>",
                                target),
            ":::velmora-info\n[r 1.pdf](<../b/attachments/r 1.pdf>)\n:::");
  // No target: the paragraph stays storage, exactly.
  const std::string elsewhere =
      "<p><ac:link><ri:attachment ri:filename=\"x\"><ri:page ri:content-title=\"C\"/></ri:attachment></ac:link></p>";
  EXPECT_EQ(storage_to_markdown(elsewhere, target), "```velmora-storage\n" + elsewhere + "\n```");
  // Own attachments do not ask.
  asked.clear();
  EXPECT_EQ(storage_to_markdown("<p><ac:link><ri:attachment ri:filename=\"x\"/></ac:link></p>", target),
            "[x](attachments/x)");
  EXPECT_TRUE(asked.empty());
  // How the target names its page where the path cannot say it travels in
  // the marker after the link or image.
  const PageAttachmentTarget keyed = [](const PageAttachmentRef& ref) -> std::optional<AttachmentTarget> {
    return AttachmentTarget{"../b/attachments/" + ref.file_name, ref.page.space_key.has_value(),
                            ref.page.content_id.has_value()};
  };
  EXPECT_EQ(storage_to_markdown("<p><ac:link>" + owned_by_b + "</ac:link> <ac:image ac:width=\"9\"><ri:attachment "
                                "ri:filename=\"d.png\"><ri:page ri:content-id=\"7\"/></ri:attachment></ac:image> "
                                "<ac:image>" + owned_by_b + "</ac:image></p>",
                                keyed),
            "[r 1.pdf](<../b/attachments/r 1.pdf>)<!-- velmora-link space-key --> "
            "![](../b/attachments/d.png)<!-- velmora-image content-id width=9 --> "
            "![](<../b/attachments/r 1.pdf>)<!-- velmora-image space-key -->");
}

}  // namespace
}  // namespace velmora
