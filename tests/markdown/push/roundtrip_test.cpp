// Storage -> Markdown -> storage over the realistic corpus, compared as
// normalised XML trees.
#include "markdown/storage_to_markdown.h"
#include "markdown/to_storage.h"
#include "round_trip_check.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pages that cannot come back unchanged, and why.
const std::map<std::string, std::string> kLossy = {
    {"meeting-notes.storage.xml",
     "issue 25 item 4: a details macro pulled as ac:structured-macro is pushed as ac:macro"},
};

TEST(RoundTrip, CorpusPagesComeBackAsTheSameTree) {
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus";
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".storage.xml";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    ++pages;
    const std::string storage = read_file(entry.path());
    const std::string markdown = storage_to_markdown(storage);
    auto pushed = testing::push_as_apply(markdown);
    ASSERT_TRUE(pushed.ok()) << name << ": " << pushed.error().display();
    // Bodies that are well-formed XML stay so (others hold HTML entities).
    if (testing::xml_problem(storage).empty()) EXPECT_EQ(testing::xml_problem(*pushed), "") << name;
    if (kLossy.count(name) != 0) continue;
    const std::string before = testing::normalized_tree(storage);
    ASSERT_FALSE(before.empty()) << name;
    const std::string after = testing::normalized_tree(*pushed);
    EXPECT_EQ(after, before) << name;
  }
  EXPECT_GE(pages, 1);
}

// Bodies that once came back changed. Each must come back as the same tree
// (or, where `pushed` is given, as exactly that storage, for text the tree
// comparison would not see), and pulling what push wrote must give the same
// Markdown again.
struct Body {
  const char* name;
  const char* storage;
  const char* pushed = nullptr;
};

void PrintTo(const Body& b, std::ostream* os) { *os << b.name; }

class BodyRoundTrip : public ::testing::TestWithParam<Body> {};

TEST_P(BodyRoundTrip, ComesBackAndPullsTheSame) {
  const Body& b = GetParam();
  const std::string markdown = storage_to_markdown(b.storage);
  auto pushed = testing::push_as_apply(markdown);
  ASSERT_TRUE(pushed.ok()) << markdown << "\n" << pushed.error().display();
  EXPECT_EQ(testing::xml_problem(*pushed), "") << *pushed;
  if (b.pushed != nullptr) {
    EXPECT_EQ(*pushed, b.pushed) << markdown;
  } else {
    EXPECT_EQ(testing::normalized_tree(*pushed), testing::normalized_tree(b.storage))
        << markdown << "\n" << *pushed;
  }
  EXPECT_EQ(storage_to_markdown(*pushed), markdown) << *pushed;
}

const Body kBodies[] = {
    // White space beside a CDATA section is shown as any other.
    {"white_space_beside_cdata", "<p><![CDATA[x]]>\n</p>"},
    // White space in a CDATA section of a paragraph shows as written.
    {"cdata_with_a_line_break_in_a_paragraph", "<p>a<![CDATA[\nb  c]]>|</p>"},
    // A space at the edge of a link's text shows beside the text.
    {"space_at_the_edge_of_a_link_label", "<p>a|<a href=\"u\"> J e</a>~</p>"},
    // A link in a link's body, which Markdown cannot nest.
    {"link_in_a_rich_link_body",
     "<p>a <ac:link ac:anchor=\"c\"><ac:link-body><a href=\"u\">x</a> y</ac:link-body></ac:link> b</p>"},
    {"space_at_the_edge_of_a_rich_link_body",
     "<p>a|<ac:link ac:anchor=\"s\"><ac:link-body> x <em>y</em></ac:link-body></ac:link>~</p>"},
    // Parameters compare in any order, also with line breaks between them.
    {"parameters_on_lines_of_their_own",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"title\">T</ac:parameter>\n"
     "<ac:parameter ac:name=\"language\">sh</ac:parameter><ac:plain-text-body><![CDATA[make]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    // Macros, code and raw storage inside a block quote.
    {"quoted_admonition",
     "<blockquote><ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>careful</p>"
     "</ac:rich-text-body></ac:structured-macro></blockquote>"},
    {"quoted_code_macro",
     "<blockquote><p>Run:</p><ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sh"
     "</ac:parameter><ac:plain-text-body><![CDATA[make\n\nmake test]]></ac:plain-text-body>"
     "</ac:structured-macro><p>then wait</p></blockquote>"},
    {"quoted_raw_storage", "<blockquote><p>a</p><ac:emoticon ac:name=\"smile\" /></blockquote>"},
    {"quoted_generic_macro",
     "<blockquote><blockquote><ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"maxLevel\">2"
     "</ac:parameter></ac:structured-macro></blockquote></blockquote>"},
    {"quoted_code_block", "<blockquote><pre><code class=\"language-sh\">a\n\nb</code></pre></blockquote>"},
    {"quote_in_quoted_admonition",
     "<blockquote><pre><code>~~~\nx</code></pre><ac:structured-macro ac:name=\"tip\"><ac:rich-text-body>"
     "<blockquote><p>nested</p></blockquote></ac:rich-text-body></ac:structured-macro></blockquote>"},
    // Macros with an empty rich-text body.
    {"panel_with_parameter_and_empty_body",
     "<ac:structured-macro ac:name=\"panel\"><ac:parameter ac:name=\"title\">T</ac:parameter>"
     "<ac:rich-text-body></ac:rich-text-body></ac:structured-macro>"},
    {"panel_with_empty_body", "<ac:structured-macro ac:name=\"panel\"><ac:rich-text-body /></ac:structured-macro>"},
    {"jira_with_parameters_and_empty_body",
     "<ac:structured-macro ac:name=\"jira\"><ac:parameter ac:name=\"key\">OPS-1</ac:parameter>"
     "<ac:parameter ac:name=\"server\">Main</ac:parameter><ac:rich-text-body /></ac:structured-macro>"},
    {"search_with_empty_body",
     "<ac:structured-macro ac:name=\"search\"><ac:parameter ac:name=\"query\">x</ac:parameter>"
     "<ac:rich-text-body /></ac:structured-macro>"},
    {"hidden_excerpt_with_empty_body",
     "<ac:structured-macro ac:name=\"excerpt\"><ac:parameter ac:name=\"hidden\">true</ac:parameter>"
     "<ac:rich-text-body /></ac:structured-macro>"},
    {"code_with_parameter_and_empty_body",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"title\">T</ac:parameter>"
     "<ac:plain-text-body><![CDATA[]]></ac:plain-text-body></ac:structured-macro>"},
    {"noformat_with_parameter_and_empty_body",
     "<ac:structured-macro ac:name=\"noformat\"><ac:parameter ac:name=\"nopanel\">true</ac:parameter>"
     "<ac:plain-text-body><![CDATA[]]></ac:plain-text-body></ac:structured-macro>"},
    {"code_ending_in_separator_line",
     "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[a: b\n---]]></ac:plain-text-body>"
     "</ac:structured-macro>"},
    // Tables.
    {"cell_with_two_paragraphs",
     "<table><tbody><tr><th>A</th></tr><tr><td><p>first para</p><p>second para</p></td></tr></tbody></table>"},
    {"cell_with_line_break", "<table><tbody><tr><th>A</th></tr><tr><td>x<br />y</td></tr></tbody></table>",
     "<table>\n<tbody>\n<tr>\n<th>A</th>\n</tr>\n<tr>\n<td>x<br />y</td>\n</tr>\n"
     "</tbody>\n</table>"},
    {"row_longer_than_header",
     "<table><tbody><tr><th>A</th></tr><tr><td>1</td><td>2</td></tr></tbody></table>"},
    {"row_shorter_than_header",
     "<table><tbody><tr><th>A</th><th>B</th></tr><tr><td>1</td></tr></tbody></table>"},
    {"cell_with_paragraphs_and_breaks",
     "<table><tbody><tr><th>A</th><th>B</th></tr><tr><td><p>one *x*<br />two</p> <p class=\"c\">three</p>"
     "<p>four<br /></p></td><td>x<br /></td></tr></tbody></table>"},
    // Page link labels holding Markdown syntax, which the link's body or
    // fallback label gives back exactly.
    {"page_link_title_label",
     "<p><ac:link><ri:page ri:content-title=\"A [b] *c*\" /></ac:link></p>"},
    {"page_link_body_label",
     "<p><ac:link><ri:page ri:content-title=\"P\" /><ac:plain-text-link-body><![CDATA[x] [y *z*]]>"
     "</ac:plain-text-link-body></ac:link></p>"},
    {"user_link_name_label", "<p><ac:link><ri:user ri:username=\"a_[b]*\" /></ac:link></p>"},
    // Punctuation comes back as written.
    {"plain_punctuation", "<p>\"double\" 'single' -- and ... run it with --force</p>",
     "<p>&quot;double&quot; 'single' -- and ... run it with --force</p>"},
    // Spaces at the edge of emphasis stay inside it.
    {"space_inside_strong_end", "<p><strong>Note: </strong>read</p>", "<p><strong>Note: </strong>read</p>"},
    {"space_inside_strong_run", "<p><strong>very </strong>important</p>",
     "<p><strong>very </strong>important</p>"},
    {"space_inside_emphasis_start", "<p>a<em> b</em></p>", "<p>a<em> b</em></p>"},
    {"spaces_around_nested_emphasis", "<p>a<strong> b <em>c </em></strong>d</p>",
     "<p>a<strong> b <em>c </em></strong>d</p>"},
    // Punctuation at the inner edge of emphasis with a letter outside it.
    {"punctuation_inside_strong_end", "<p><strong>Note:</strong>read</p>"},
    {"punctuation_inside_emphasis_both_ends", "<p>x<em>(a)</em>y and <strong>ok</strong>, <strong>Note:</strong> read</p>"},
    {"punctuation_inside_nested_emphasis", "<p><em><strong>Note:</strong></em>read</p>"},
    {"punctuation_inside_strong_in_list_item", "<ul><li>see <strong>Note:</strong>s</li></ul>"},
    {"punctuation_inside_strong_in_span", "<p>a<span><strong>:x</strong></span></p>"},
    {"punctuation_inside_strong_before_spans", "<p><strong>Note:</strong><span> </span>y <em>(a)</em><span><span>b"
     "</span></span></p>"},
    {"unicode_punctuation_inside_strong", "<p>word<strong>\u00ABquoted\u00BB</strong>next</p>"},
    // Inline markup copied into a list item.
    {"time_in_list_item_paragraph",
     "<ul><li><p>due <time datetime=\"2024-05-01\" /></p></li><li>b <span class=\"x\">c</span></li></ul>"},
    {"time_in_list_item", "<ol><li>due <time datetime=\"2024-05-01\" /> or later</li></ol>"},
    // Code whose text holds a line of the dialect's fences or raw blocks stays
    // code: the passes before CommonMark leave code blocks alone.
    {"code_macro_holding_admonition_fence",
     "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[:::velmora-info\nx\n:::]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    {"code_macro_holding_macro_fence",
     "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[:::velmora-toc\nmaxLevel: 2\n:::]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    {"code_macro_holding_expand_fence",
     "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[:::velmora-expand More\nx\n:::]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    {"noformat_macro_holding_code_fence",
     "<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body><![CDATA[~~~velmora-code sh\nls\n~~~]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    {"code_block_holding_admonition_fence", "<pre><code>:::velmora-info\nx\n:::</code></pre>"},
    {"code_block_holding_macro_fence", "<pre><code>:::velmora-toc\n:::</code></pre>"},
    {"code_block_holding_expand_fence", "<pre><code>:::velmora-expand More\nx\n:::</code></pre>"},
    {"code_block_holding_code_fence", "<pre><code class=\"language-md\">~~~velmora-code sh\nls\n~~~</code></pre>"},
    {"code_block_holding_noformat_fence", "<pre><code>~~~velmora-noformat\nx\n~~~</code></pre>"},
    {"code_block_holding_layout_section",
     "<pre><code>~~~~velmora-layout-section single\n--- cell ---\nx\n~~~~</code></pre>"},
    {"code_block_holding_raw_storage_block",
     "<pre><code>```velmora-storage\n&lt;p&gt;x&lt;/p&gt;\n```\n</code></pre>"},
    {"code_block_holding_raw_storage_block_after_code",
     "<pre><code>a\n</code></pre><pre><code>```velmora-storage\n&lt;p&gt;x&lt;/p&gt;\n```\n</code></pre>"},
    // Raw HTML whose text holds a raw block's opening, which push would
    // read as a raw block in the middle of a line.
    {"html_list_holding_raw_block_text",
     "<ol><li><pre><code>```velmora-storage\n&lt;p&gt;x&lt;/p&gt;\n```</code></pre></li></ol>"},
    {"html_table_holding_raw_block_text",
     "<table><tr><td colspan=\"2\">a ```velmora-storage\nx\n```</td></tr></table>"},
    {"raw_storage_block_holding_admonition_fence",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">~x</ac:parameter>"
     "<ac:plain-text-body><![CDATA[a\n:::velmora-info\nx\n:::\nb]]></ac:plain-text-body></ac:structured-macro>"},
    // Image sizes, alignment and captions have no Markdown form: the image,
    // or the paragraph around it, stays storage. Images compare by their text
    // alone, so these give the exact storage.
    {"image_with_width_and_alignment",
     "<p><ac:image ac:align=\"center\" ac:width=\"300\"><ri:attachment ri:filename=\"a.png\" /></ac:image></p>",
     "<p><ac:image ac:align=\"center\" ac:width=\"300\"><ri:attachment ri:filename=\"a.png\" /></ac:image></p>"},
    {"image_with_caption",
     "<ac:image ac:alt=\"x\"><ri:attachment ri:filename=\"a.png\" /><ac:caption><p>Fig. 1</p></ac:caption>"
     "</ac:image>",
     "<ac:image ac:alt=\"x\"><ri:attachment ri:filename=\"a.png\" /><ac:caption><p>Fig. 1</p></ac:caption>"
     "</ac:image>"},
    {"url_image_with_height_in_text",
     "<p>See <ac:image ac:height=\"50\"><ri:url ri:value=\"https://example.com/y.png\" /></ac:image> here</p>",
     "<p>See <ac:image ac:height=\"50\"><ri:url ri:value=\"https://example.com/y.png\" /></ac:image> here</p>"},
    {"html_image_with_width", "<p>a <img src=\"https://x.example/y.png\" width=\"40\" /> b</p>",
     "<p>a <img src=\"https://x.example/y.png\" width=\"40\" /> b</p>"},
    {"sized_image_as_link_body",
     "<p><ac:link><ri:page ri:content-title=\"P\" /><ac:link-body><ac:image ac:width=\"40\">"
     "<ri:attachment ri:filename=\"a.png\" /></ac:image></ac:link-body></ac:link></p>",
     "<p><ac:link><ri:page ri:content-title=\"P\" /><ac:link-body><ac:image ac:width=\"40\">"
     "<ri:attachment ri:filename=\"a.png\" /></ac:image></ac:link-body></ac:link></p>"},
    // Task IDs.
    {"task_ids",
     "<ac:task-list><ac:task><ac:task-id>7</ac:task-id><ac:task-status>complete</ac:task-status>"
     "<ac:task-body>Ship <strong>it</strong></ac:task-body></ac:task><ac:task><ac:task-id>8</ac:task-id>"
     "<ac:task-status>incomplete</ac:task-status><ac:task-body>Write it up</ac:task-body></ac:task>"
     "</ac:task-list>"},
    {"task_id_and_uuid",
     "<ac:task-list><ac:task><ac:task-id>12</ac:task-id><ac:task-uuid>4d2b0c1e-9f3a-4c7e-8d21-5a6b7c8d9e0f"
     "</ac:task-uuid><ac:task-status>incomplete</ac:task-status><ac:task-body>a</ac:task-body></ac:task>"
     "</ac:task-list>"},
    {"task_text_with_no_break_spaces_at_its_edges",
     "<ac:task-list><ac:task><ac:task-id>5</ac:task-id><ac:task-status>incomplete</ac:task-status>"
     "<ac:task-body>&nbsp;a&nbsp;</ac:task-body></ac:task></ac:task-list>",
     "<ac:task-list><ac:task><ac:task-id>5</ac:task-id><ac:task-status>incomplete</ac:task-status>"
     "<ac:task-body>\u00a0a\u00a0</ac:task-body></ac:task></ac:task-list>"},
    // Strikethrough keeps its element.
    {"del_element", "<p>a <del>b c</del>d <del>e <em>f</em></del>g <del>h.</del>i</p>"},
    {"adjacent_del_elements", "<p><del>a</del><del>b</del> <em><del>c</del></em><del>d</del></p>"},
    {"s_element", "<p>a <s>b <strong>c</strong></s> d</p>"},
    // Paragraph styles.
    {"paragraph_text_align", "<p style=\"text-align: center;\">Hi <strong>there</strong></p>"},
    {"paragraph_margin_in_text",
     "<p>a</p><p style=\"margin-left: 30.0px;\">indented</p><p>b</p>"},
    {"heading_text_align", "<h2 style=\"text-align: center;\">T</h2>"},
    {"list_item_paragraph_style", "<ul><li><p style=\"text-align: right;\">x</p></li></ul>",
     "<ul><li><p style=\"text-align: right;\">x</p></li></ul>"},
    // Table layout: column widths and table attributes.
    {"table_column_widths",
     "<table><colgroup><col style=\"width: 120.0px;\" /><col style=\"width: 300.0px;\" /></colgroup><tbody>"
     "<tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></tbody></table>"},
    {"table_layout_attributes",
     "<table data-layout=\"wide\" data-table-width=\"1200\"><tbody><tr><th>A</th></tr><tr><td>1</td></tr>"
     "</tbody></table>"},
    {"table_cell_colour",
     "<table><tbody><tr><th>A</th></tr><tr><td data-highlight-colour=\"#e3fcef\">1</td></tr></tbody></table>"},
    // No-break spaces stay no-break spaces.
    {"no_break_spaces", "<p>3&nbsp;Mar and a&nbsp; b</p><h2>A&nbsp;B</h2>",
     "<p>3\u00a0Mar and a\u00a0 b</p>\n<h2>A\u00a0B</h2>"},
    {"no_break_space_in_cell",
     "<table><tbody><tr><th>A</th></tr><tr><td>x&nbsp;y</td></tr></tbody></table>",
     "<table>\n<tbody>\n<tr>\n<th>A</th>\n</tr>\n<tr>\n<td>x\u00a0y</td>\n</tr>\n"
     "</tbody>\n</table>"},
    // An empty code element.
    {"empty_code", "<p>a <code></code> b</p>", "<p>a <code></code> b</p>"},
    // Keyword space values are text, not space references.
    {"spaces_self",
     "<ac:structured-macro ac:name=\"recently-updated\"><ac:parameter ac:name=\"spaces\">@self</ac:parameter>"
     "</ac:structured-macro>"},
    {"spaces_self_reference",
     "<ac:structured-macro ac:name=\"blog-posts\"><ac:parameter ac:name=\"spaces\">"
     "<ri:space ri:space-key=\"@self\" /></ac:parameter></ac:structured-macro>"},
    {"generic_macro_space_reference_self",
     "<ac:structured-macro ac:name=\"foo\"><ac:parameter ac:name=\"spaces\"><ri:space ri:space-key=\"@self\" />"
     "</ac:parameter></ac:structured-macro>"},
    {"space_key_self",
     "<ac:structured-macro ac:name=\"livesearch\"><ac:parameter ac:name=\"spaceKey\">@self</ac:parameter>"
     "</ac:structured-macro>"},
    {"spaces_all_with_other_parameter",
     "<ac:structured-macro ac:name=\"content-report-table\"><ac:parameter ac:name=\"spaces\">@all"
     "</ac:parameter><ac:parameter ac:name=\"labels\">x</ac:parameter></ac:structured-macro>"},
};

INSTANTIATE_TEST_SUITE_P(Faults, BodyRoundTrip, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<Body>& i) { return std::string(i.param.name); });

// Bodies that came back changed although nobody edited them: each comes back
// as exactly this storage (only white space between blocks may differ), and
// pulls the same again.
const Body kUnedited[] = {
    // A macro comes back in the element it was stored in.
    {"structured_page_properties",
     "<ac:structured-macro ac:name=\"details\"><ac:parameter ac:name=\"id\">p</ac:parameter><ac:rich-text-body>"
     "<p>x</p></ac:rich-text-body></ac:structured-macro>",
     "<ac:structured-macro ac:name=\"details\"><ac:parameter ac:name=\"id\">p</ac:parameter><ac:rich-text-body>"
     "<p>x</p></ac:rich-text-body></ac:structured-macro>"},
    {"structured_page_properties_report",
     "<ac:structured-macro ac:name=\"detailssummary\"><ac:parameter ac:name=\"label\">x</ac:parameter>"
     "</ac:structured-macro>",
     "<ac:structured-macro ac:name=\"detailssummary\"><ac:parameter ac:name=\"label\">x</ac:parameter>"
     "</ac:structured-macro>"},
    {"structured_change_history", "<ac:structured-macro ac:name=\"change-history\" />",
     "<ac:structured-macro ac:name=\"change-history\" />"},
    {"structured_favourite_pages", "<ac:structured-macro ac:name=\"favpages\" />",
     "<ac:structured-macro ac:name=\"favpages\" />"},
    {"legacy_page_properties",
     "<ac:macro ac:name=\"details\"><ac:rich-text-body><p>x</p></ac:rich-text-body></ac:macro>",
     "<ac:macro ac:name=\"details\"><ac:rich-text-body><p>x</p></ac:rich-text-body></ac:macro>"},
    {"legacy_toc", "<ac:macro ac:name=\"toc\"><ac:parameter ac:name=\"maxLevel\">2</ac:parameter></ac:macro>",
     "<ac:macro ac:name=\"toc\"><ac:parameter ac:name=\"maxLevel\">2</ac:parameter></ac:macro>"},
    {"legacy_code",
     "<ac:macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sh</ac:parameter><ac:plain-text-body>"
     "<![CDATA[ls]]></ac:plain-text-body></ac:macro>",
     "<ac:macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sh</ac:parameter><ac:plain-text-body>"
     "<![CDATA[ls]]></ac:plain-text-body></ac:macro>"},
    {"legacy_admonition", "<ac:macro ac:name=\"info\"><ac:rich-text-body><p>careful</p></ac:rich-text-body></ac:macro>",
     "<ac:macro ac:name=\"info\"><ac:rich-text-body><p>careful</p></ac:rich-text-body></ac:macro>"},
    {"legacy_expand",
     "<ac:macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">More</ac:parameter><ac:rich-text-body><p>x</p>"
     "</ac:rich-text-body></ac:macro>",
     "<ac:macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">More</ac:parameter><ac:rich-text-body><p>x</p>"
     "</ac:rich-text-body></ac:macro>"},
    {"legacy_generic_macro", "<ac:macro ac:name=\"jira\"><ac:parameter ac:name=\"key\">A-1</ac:parameter></ac:macro>",
     "<ac:macro ac:name=\"jira\"><ac:parameter ac:name=\"key\">A-1</ac:parameter></ac:macro>"},
    {"legacy_code_in_structured_admonition",
     "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><ac:macro ac:name=\"code\"><ac:plain-text-body>"
     "<![CDATA[ls]]></ac:plain-text-body></ac:macro></ac:rich-text-body></ac:structured-macro>",
     "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><ac:macro ac:name=\"code\"><ac:plain-text-body>"
     "<![CDATA[ls]]></ac:plain-text-body></ac:macro></ac:rich-text-body></ac:structured-macro>"},
    {"legacy_status",
     "<p>see <ac:macro ac:name=\"status\"><ac:parameter ac:name=\"title\">OK</ac:parameter></ac:macro></p>",
     "<p>see <ac:macro ac:name=\"status\"><ac:parameter ac:name=\"title\">OK</ac:parameter></ac:macro></p>"},
    // Attributes of lists, items, quotes and rules have no Markdown form.
    {"ordered_list_type", "<ol type=\"a\"><li>x</li><li>y</li></ol>", "<ol type=\"a\"><li>x</li><li>y</li></ol>"},
    {"ordered_list_start_one", "<ol start=\"1\"><li>x</li></ol>", "<ol start=\"1\"><li>x</li></ol>"},
    {"nested_list_start_one", "<ul><li>a<ol start=\"1\"><li>x</li></ol></li></ul>",
     "<ul><li>a<ol start=\"1\"><li>x</li></ol></li></ul>"},
    {"list_class", "<ul class=\"c\"><li>x</li></ul>", "<ul class=\"c\"><li>x</li></ul>"},
    {"list_style", "<ol style=\"list-style-type: lower-alpha;\"><li>x</li></ol>",
     "<ol style=\"list-style-type: lower-alpha;\"><li>x</li></ol>"},
    {"list_item_style", "<ul><li>a</li><li style=\"color: red;\">x</li></ul>",
     "<ul><li>a</li><li style=\"color: red;\">x</li></ul>"},
    {"quote_style", "<blockquote style=\"margin-left: 20px;\"><p>q</p></blockquote>",
     "<blockquote style=\"margin-left: 20px;\"><p>q</p></blockquote>"},
    {"quote_class", "<blockquote class=\"c\"><p>q</p></blockquote>", "<blockquote class=\"c\"><p>q</p></blockquote>"},
    {"rule_class", "<p>a</p><hr class=\"c\" /><p>b</p>", "<p>a</p>\n<hr class=\"c\" />\n<p>b</p>"},
    // White space and characters.
    {"bold_with_space_inside_start", "<p>a<b> b</b></p>", "<p>a<b> b</b></p>"},
    {"code_with_spaces_at_its_ends",
     "<p><code> lead</code> and <code>trail </code> and <code> both </code> and <code> </code></p>",
     "<p><code> lead</code> and <code>trail </code> and <code> both </code> and <code> </code></p>"},
    {"code_with_line_break", "<p>a <code>x\ny</code></p>", "<p>a <code>x\ny</code></p>"},
    {"wide_white_space", "<p>a\u2028b and\u2003c</p>", "<p>a\u2028b and\u2003c</p>"},
    {"comment_between_blocks", "<p>a</p><!-- between --><p>b</p>", "<p>a</p>\n<!-- between -->\n<p>b</p>"},
    {"comment_at_start_of_macro_body",
     "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><!-- first --><p>x</p></ac:rich-text-body>"
     "</ac:structured-macro>",
     "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><!-- first -->\n<p>x</p></ac:rich-text-body>"
     "</ac:structured-macro>"},
    {"comment_on_two_lines", "<p>a</p><!-- one\ntwo -->", "<p>a</p>\n<!-- one\ntwo -->"},
    {"comment_spelt_like_a_marker",
     "<!-- velmora-table wrapped --><table><tbody><tr><th>A</th></tr></tbody></table>",
     "<!-- velmora-table wrapped -->\n<table>\n<tbody>\n<tr>\n<th>A</th>\n</tr>\n</tbody>\n</table>"},
    // What a second pull reads.
    {"references_in_kept_markup", "<p><span class=\"x\">&copy; 2024 &rarr; next&nbsp;one</span></p>",
     "<p><span class=\"x\">\u00a9 2024 \u2192 next\u00a0one</span></p>"},
    {"emphasis_before_break", "<p><em>Note</em><br />text</p>", "<p><em>Note</em><br />\ntext</p>"},
    {"emphasis_and_space_before_break", "<p><em>Note</em> <br />text</p>", "<p><em>Note</em> <br />\ntext</p>"},
};

INSTANTIATE_TEST_SUITE_P(Unedited, BodyRoundTrip, ::testing::ValuesIn(kUnedited),
                         [](const ::testing::TestParamInfo<Body>& i) { return std::string(i.param.name); });

// Links and code blocks in the Markdown pull writes for them, which apply
// sends back as they were: the storage link to an anchor, a body equal to
// the label pull would make up, a rich body of text alone, a smart link's
// card appearance, every attribute naming the target, and the last line
// breaks of code.
struct Form {
  const char* name;
  const char* storage;
  const char* markdown;
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class PulledForm : public ::testing::TestWithParam<Form> {};

TEST_P(PulledForm, PullsAsWrittenAndComesBackExactly) {
  const Form& f = GetParam();
  EXPECT_EQ(storage_to_markdown(f.storage), f.markdown);
  auto pushed = testing::push_as_apply(f.markdown);
  ASSERT_TRUE(pushed.ok()) << pushed.error().display();
  EXPECT_EQ(testing::normalized_tree(*pushed), testing::normalized_tree(f.storage)) << *pushed;
}

const Form kForms[] = {
    {"anchor_link_with_body",
     "<p><ac:link ac:anchor=\"Upgrade steps\"><ac:plain-text-link-body><![CDATA[upgrade]]></ac:plain-text-link-body>"
     "</ac:link></p>",
     "[upgrade](<#Upgrade steps>)"},
    {"anchor_link_without_body", "<p><ac:link ac:anchor=\"top\" /></p>", "[top](#top)"},
    {"anchor_link_with_a_body_equal_to_the_anchor",
     "<p><ac:link ac:anchor=\"top\"><ac:plain-text-link-body><![CDATA[top]]></ac:plain-text-link-body></ac:link></p>",
     "[top](#top)<!-- velmora-link plain -->"},
    {"anchor_link_with_a_rich_body",
     "<p><ac:link ac:anchor=\"a\"><ac:link-body>see <em>a</em></ac:link-body></ac:link> "
     "<ac:link ac:anchor=\"b\"><ac:link-body>b</ac:link-body></ac:link></p>",
     "[see *a*](#a) [b](#b)<!-- velmora-link rich -->"},
    {"anchor_link_with_a_rich_body_in_a_table_cell",
     "<table><tbody><tr><th>Step</th></tr><tr><td><ac:link ac:anchor=\"a\"><ac:link-body>see <em>a</em>"
     "</ac:link-body></ac:link></td></tr></tbody></table>",
     "| Step |\n| --- |\n| [see *a*](#a) |"},
    {"anchor_link_of_a_page",
     "<p><ac:link ac:anchor=\"top\"><ri:page ri:content-title=\"Home\" /></ac:link></p>",
     "[Home](velmora-page://page?content-title=Home#top)"},
    {"html_link_to_an_anchor", "<p><a href=\"#top\">up</a></p>", "<a href=\"#top\">up</a>"},
    {"page_link_with_a_body_equal_to_the_title",
     "<p><ac:link><ri:page ri:content-title=\"Home\" /><ac:plain-text-link-body><![CDATA[Home]]>"
     "</ac:plain-text-link-body></ac:link> <ac:link><ri:page ri:content-title=\"Home\" /></ac:link></p>",
     "[Home](velmora-page://page?content-title=Home)<!-- velmora-link plain --> "
     "[Home](velmora-page://page?content-title=Home)"},
    {"page_link_with_a_rich_body_of_text",
     "<p><ac:link><ri:page ri:space-key=\"DOC\" ri:content-title=\"Home\" ri:version-at-save=\"3\" />"
     "<ac:link-body>Home</ac:link-body></ac:link></p>",
     "[Home](velmora-page://page?space-key=DOC&content-title=Home)<!-- velmora-link rich -->"},
    {"smart_link",
     "<p><ac:link ac:card-appearance=\"inline\"><ri:page ri:content-title=\"Home\" /><ac:link-body>Home"
     "</ac:link-body></ac:link></p>",
     "[Home](velmora-page://page?content-title=Home)<!-- velmora-link rich card-inline -->"},
    {"page_named_by_title_and_id",
     "<p><ac:link><ri:page ri:content-id=\"7\" ri:content-title=\"Home\" /></ac:link></p>",
     "[Home](velmora-page://page?content-id=7&content-title=Home)"},
    {"user_named_twice",
     "<p><ac:link><ri:user ri:account-id=\"a1\" ri:username=\"ann\" /></ac:link></p>",
     "[@ann](velmora-user://user?account-id=a1&username=ann)"},
    {"attachment_link_with_a_body_equal_to_the_file_name",
     "<p><ac:link><ri:attachment ri:filename=\"a.pdf\" /><ac:plain-text-link-body><![CDATA[a.pdf]]>"
     "</ac:plain-text-link-body></ac:link></p>",
     "[a.pdf](attachments/a.pdf)<!-- velmora-link plain -->"},
    {"storage_link_to_an_address",
     "<p><ac:link><ri:url ri:value=\"https://example.com/a b\" /><ac:plain-text-link-body><![CDATA[site]]>"
     "</ac:plain-text-link-body></ac:link> <ac:link ac:anchor=\"x\"><ri:url ri:value=\"https://example.com/\" />"
     "</ac:link> <a href=\"https://example.com/\">html</a></p>",
     "[site](<https://example.com/a b>)<!-- velmora-link url --> "
     "[https://example.com/#x](https://example.com/#x)<!-- velmora-link url --> [html](https://example.com/)"},
    {"code_ending_in_a_line_break",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sh</ac:parameter>"
     "<ac:plain-text-body><![CDATA[make\nmake test\n]]></ac:plain-text-body></ac:structured-macro>",
     "~~~velmora-code sh\nmake\nmake test\n\n~~~"},
    {"noformat_ending_in_blank_lines",
     "<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body><![CDATA[x\n\n]]></ac:plain-text-body>"
     "</ac:structured-macro>",
     "~~~velmora-noformat\nx\n\n\n~~~"},
    {"code_of_one_line_break_after_parameters",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"title\">T</ac:parameter>"
     "<ac:plain-text-body><![CDATA[\n]]></ac:plain-text-body></ac:structured-macro>",
     "~~~velmora-code\ntitle: T\n---\n\n\n~~~"},
};

INSTANTIATE_TEST_SUITE_P(Links, PulledForm, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora
