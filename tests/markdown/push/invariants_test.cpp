// The round-trip invariants over the examples of the conversions, the corpus
// and bodies that once broke them: pull gives Markdown, push of that Markdown
// succeeds with well-formed storage equal to the original tree, and a second
// pull gives the same Markdown as the first.
#include "downwrite/lib.h"
#include "markdown/storage_to_markdown.h"
#include "markdown/to_storage.h"
#include "round_trip_check.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;


// Checks the invariants for one body; `name` labels failures. `stable` off
// skips the second pull.
void check_round_trip(const std::string& name, const std::string& storage, bool stable = true,
                      bool lossless = true) {
  SCOPED_TRACE(name);
  EXPECT_EQ(testing::storage_round_trip_problem(storage, {.lossless = lossless, .stable = stable}), "");
}

// Corpus pages whose second pull differs, and why. Links and images of
// attachments are turned back into storage links by the sync engine, not by
// the push conversion, so without it their Markdown reads differently.
const std::map<std::string, std::string> kUnstable = {};

// Corpus pages that do not come back as the same tree, and why.
const std::map<std::string, std::string> kLossy = {};

TEST(Invariants, EveryCorpusPageRoundTrips) {
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.path().string().ends_with(".storage.xml")) continue;
    ++pages;
    const std::string name = entry.path().filename().string();
    check_round_trip(name, testing::read_fixture(entry.path().string()), kUnstable.count(name) == 0, kLossy.count(name) == 0);
  }
  EXPECT_GE(pages, 5);
}

// The named bodies of an examples file: each starts after a line "=== name"
// and runs to the next such line; text before the first one describes the
// file.
std::vector<std::pair<std::string, std::string>> read_examples(const std::string& file) {
  const std::string text =
      testing::read_fixture((fs::path(VELMORA_SOURCE_DIR) / "tests/markdown/fixtures/examples" / file).string());
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    if (line.starts_with("=== ")) {
      out.emplace_back(std::string(line.substr(4)), std::string());
    } else if (!out.empty()) {
      out.back().second.append(line).append("\n");
    }
    pos = end + 1;
  }
  for (auto& [name, body] : out) {
    if (!body.empty()) body.pop_back();
  }
  return out;
}

// Examples that do not come back yet, and why.
const std::map<std::string, std::string> kExampleGaps = {};

// Runs `check` over every example of `kind` ("storage", "markdown" or
// "html") that is not a known gap.
void for_each_example(const std::string& kind, std::size_t at_least,
                      const std::function<void(const std::string&)>& check) {
  const auto examples = read_examples(kind + ".txt");
  EXPECT_GE(examples.size(), at_least);
  for (const auto& [name, body] : examples) {
    if (kExampleGaps.count(kind + "/" + name) != 0) continue;
    SCOPED_TRACE(name);
    check(body);
  }
}

TEST(Invariants, EveryStorageExampleRoundTrips) {
  for_each_example("storage", 50, [](const std::string& storage) {
    EXPECT_EQ(testing::storage_round_trip_problem(storage), "");
  });
}

TEST(Invariants, EveryMarkdownExamplePushesAndRoundTrips) {
  for_each_example("markdown", 30, [](const std::string& markdown) {
    EXPECT_EQ(testing::markdown_round_trip_problem(markdown), "");
  });
}

// What the HTML converter writes must push and come back the same; the body
// itself must pull, through the fallback when it is not well-formed.
TEST(Invariants, EveryHtmlExampleRoundTripsThroughTheFallback) {
  for_each_example("html", 30, [](const std::string& html) {
    EXPECT_EQ(testing::markdown_round_trip_problem(downwrite::parse_html(html)), "");
    EXPECT_EQ(testing::storage_round_trip_problem(html), "");
  });
}

struct Case {
  const char* name;
  std::string storage;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner);

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, KeepsTheInvariants) { check_round_trip(GetParam().name, GetParam().storage); }

TEST(Depth, DeepBodiesAndLongLegacyPagesConvertPieceByPiece) {
  // Well-formed but deeper than 256: the XML path, each macro its own fence.
  const std::string deep =
      nested("<blockquote>", "</blockquote>", 300, "<p>x</p>") + "<ac:structured-macro ac:name=\"toc\"/>";
  std::string markdown = storage_to_markdown(deep);
  EXPECT_NE(markdown.find(":::velmora-toc\n:::"), std::string::npos) << markdown.substr(0, 200);
  // Unclosed "<br>", "<li>" and "<img>" on the fallback path are no depth.
  std::string legacy = "<p>a&bogus;</p>";
  for (int i = 0; i < 1200; ++i) legacy += "<li>item<br><img src=\"a.png\">";
  markdown = storage_to_markdown(legacy);
  EXPECT_EQ(markdown.find("```velmora-storage"), std::string::npos) << markdown.substr(0, 200);
}

std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

const Case kFaults[] = {
    // Text that shows storage markup.
    {"pre_showing_a_link", "<pre>&lt;ac:link&gt;&lt;ri:page ri:content-title=\"x\"/&gt;&lt;/ac:link&gt;</pre>"},
    {"code_showing_a_page", "<p>Write <code>&lt;ri:page/&gt;</code> here.</p>"},
    {"text_showing_an_end_tag", "<p>then &lt;/ac:link&gt; closes it</p>"},
    {"layout_section_without_type",
     "<ac:layout><ac:layout-section ac:type=\"\"><ac:layout-cell><p>a</p></ac:layout-cell>"
     "</ac:layout-section></ac:layout>"},
    // Raw blocks holding fence-like lines.
    {"raw_block_with_backtick_line",
     "<ac:structured-macro ac:name=\"unknown-x\"><ac:plain-text-body><![CDATA[a\n```\nb]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    {"raw_block_with_long_backtick_line",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"x\">p</ac:parameter>"
     "<ac:plain-text-body><![CDATA[a\n`````js\nb]]></ac:plain-text-body></ac:structured-macro>"},
    {"raw_block_with_fence_lines_in_a_macro_body",
     "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><ac:structured-macro ac:name=\"unknown-x\">"
     "<ac:plain-text-body><![CDATA[a\n```\n:::\n~~~\nb]]></ac:plain-text-body></ac:structured-macro>"
     "</ac:rich-text-body></ac:structured-macro>"},
    {"raw_block_with_fence_lines_in_a_layout",
     "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><ac:structured-macro "
     "ac:name=\"unknown-x\"><ac:plain-text-body><![CDATA[a\n```\n~~~~\n--- cell ---\nb]]>"
     "</ac:plain-text-body></ac:structured-macro></ac:layout-cell></ac:layout-section></ac:layout>"},
    {"code_macro_with_fence_lines",
     "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[a\n```\n:::\n~~~~\n~~~\nb]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    {"raw_html_with_a_fence_line", "<table><tr><td colspan=\"2\">a\n```\nb</td></tr></table>"},
    // Layouts and reserved tokens.
    {"layout_in_macro_body",
     "<ac:structured-macro ac:name=\"expand\"><ac:rich-text-body><ac:layout><ac:layout-section "
     "ac:type=\"two_equal\"><ac:layout-cell><p>left</p></ac:layout-cell><ac:layout-cell><p>right</p>"
     "</ac:layout-cell></ac:layout-section></ac:layout></ac:rich-text-body></ac:structured-macro>"},
    {"layout_after_paragraph",
     "<p>intro</p><ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>one</p>"
     "</ac:layout-cell></ac:layout-section></ac:layout>"},
    {"token_text_in_code_body",
     "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x</p></ac:rich-text-body>"
     "</ac:structured-macro><ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA["
     "VELMORA_MACRO_PLACEHOLDER_0 VELMORA_XML_PLACEHOLDER_0 VELMORA_LAYOUT_PLACEHOLDER_0]]>"
     "</ac:plain-text-body></ac:structured-macro>"},
    {"token_text_in_paragraph",
     "<p>VELMORA_MACRO_PLACEHOLDER_0 and VELMORA_XML_PLACEHOLDER_0</p><ac:structured-macro "
     "ac:name=\"toc\"/><ac:structured-macro ac:name=\"x-y\"><ac:parameter ac:name=\"a\">b"
     "</ac:parameter></ac:structured-macro>"},
    // Details the XML path used to drop.
    {"ordered_list_with_start", "<ol start=\"3\"><li>a<ol><li>b</li><li>c</li></ol></li><li>d</li></ol>"},
    {"code_block_ending_in_blank_line", "<pre><code class=\"language-sh\">make\n\n</code></pre>"},
    // Found by the fuzz targets.
    {"code_block_in_the_raw_block_language",
     "<pre><code class=\"language-velmora-storage\">&lt;ri:page ri:content-title=\"x\"\n</code></pre>"},
    {"text_between_list_items", "<ul>loose<li>a</li></ul>"},
    {"element_between_list_items", "<ol><li>a</li><span>x</span><li>b</li></ol>"},
    {"empty_unknown_inline_element", "<p>a<l/></p>"},
    {"paragraph_around_a_macro", "<p> <ac:structured-macro ac:name=\"toc\"/> </p>"},
    {"paragraph_around_a_task_list",
     "<p><ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body>t</ac:task-body>"
     "</ac:task></ac:task-list></p>"},
    {"paragraph_holding_a_macro_and_text", "<p>text <ac:structured-macro ac:name=\"toc\"/> more</p>"},
    {"text_after_a_hard_break", "<p>one<br/>two</p>"},
    {"phrase_elements", "<p><kbd>Ctrl</kbd> <ins>i</ins> <q>q</q> <cite>c</cite></p>"},
    {"unknown_block_element", "<center>text <b>bold</b></center><title>T</title>"},
    {"div_with_attributes", "<div class=\"x\"><p>a</p></div>"},
    {"task_with_other_status_or_no_text",
     "<ac:task-list><ac:task><ac:task-status>Complete</ac:task-status><ac:task-body>a</ac:task-body></ac:task>"
     "<ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body></ac:task-body></ac:task></ac:task-list>"},
    {"fixed_fence_macro_with_parameters", "<ac:structured-macro ac:name=\"favpages\"><ac:parameter "
     "ac:name=\"maxResults\">5</ac:parameter></ac:structured-macro><ac:structured-macro ac:name=\"pageindex\"/>"},
    {"text_outside_any_element", "word<p>para</p>tail"},
    {"empty_list_items_before_lists", "<ul><li>a<ol><li><ul><li>B</li></ul></li></ol></li></ul><ul><li>c<ol><li></li>"
     "<li>d</li></ol></li></ul>"},
    {"strong_starting_with_emphasis", "<p>a <strong><em>both</em></strong> <b> <i>x</i> y</b></p>"},
    {"space_reference_without_key",
     "<ac:structured-macro ac:name=\"recently-updated\"><ac:parameter ac:name=\"spaces\"><ri:space "
     "ri:space-key=\"DOC\"/><ri:space ri:other=\"OPS\"/></ac:parameter></ac:structured-macro>"},
    {"repeated_parameter", "<ac:structured-macro ac:name=\"gallery\"><ac:parameter ac:name=\"width\">10"
     "</ac:parameter><ac:parameter ac:name=\"width\">20</ac:parameter></ac:structured-macro>"},
    {"quote_in_copied_markup", "<p>H<sub> a=\"\">b</sub>O <u>x > y</u></p>"},
    {"table_alignment",
     "<table><tr><th align=\"left\">a</th><th align=\"center\">b</th><th align=\"right\">c</th><th>d</th></tr>"
     "<tr><td align=\"left\">1</td><td align=\"center\">2</td><td align=\"right\">3</td><td>4</td></tr></table>"
     "<table><tr><th align=\"left\">a</th></tr><tr><td>1</td></tr></table>"},
    {"text_naming_footnote_attributes", "<p>a data-footnote-backref b</p><ul><li>c data-footnote-ref&gt;</li></ul>"},
    {"page_tree_root_as_text", "<ac:structured-macro ac:name=\"pagetree\"><ac:parameter ac:name=\"root\">DOC:Start"
     "</ac:parameter></ac:structured-macro>"},
    {"parameter_without_a_name",
     "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:nam=\"title\">T</ac:parameter><ac:rich-text-body>"
     "<p>a</p></ac:rich-text-body></ac:structured-macro><ac:structured-macro ac:name=\"excerpt\"><ac:parameter "
     "ac:nam=\"x\">y</ac:parameter><ac:rich-text-body><p>b</p></ac:rich-text-body></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"info\"><ac:parameter>z</ac:parameter><ac:rich-text-body><p>c</p>"
     "</ac:rich-text-body></ac:structured-macro>"},
    {"text_split_by_a_comment", "a<!-- c -->b<p>x</p>"},
    {"code_with_other_attributes", "<pre><code clasq=\"language-\">x\n</code></pre><pre id=\"p\"><code>y\n</code></pre>"},
    {"raw_html_with_fence_lines_before_a_raw_block", "<pre>\n```\nx\n```</pre>strik"},
    {"viewer_without_its_file", "<ac:structured-macro ac:name=\"view-file\"><ac:parameter ac:name=\"name\">"
     "<ri:attachment ri:filename=\"\"/></ac:parameter></ac:structured-macro>"},
    {"lists_one_after_another",
     "<ul><li>a</li></ul><ul><li>b</li></ul><ol><li>c</li></ol><ol start=\"4\"><li>d</li></ol><ul><li>e</li></ul>"
     "<ul><li>f</li></ul><ul><li>g</li></ul><ac:task-list><ac:task><ac:task-status>complete</ac:task-status>"
     "<ac:task-body>h</ac:task-body></ac:task></ac:task-list><blockquote><ul><li>i</li></ul><ul><li>j</li></ul>"
     "</blockquote>"},
    {"empty_code_element", "<p>a<code></code>b</p><p><code></code></p>"},
    {"paragraph_in_a_paragraph", "<p>a<p>b</p>c</p><h2>d<p>e</p></h2><p>x<strong><p>y</p></strong></p>"},
    // Deep bodies and long legacy pages.
    {"nested_deeper_than_256",
     nested("<blockquote>", "</blockquote>", 300, "<p>x</p>")},
    // A list kept as HTML whose text holds carriage returns: CommonMark reads
    // two of them as a blank line, which ended the HTML block.
    {"html_list_with_carriage_returns",
     "<ol><li><p>first</p><p>second</p></li></ol><ul><li><p>a</p><p>\r\r\r\rb</p></li></ul>"},
    {"many_unclosed_breaks_in_fallback",
     "<p>a&nbsp;b<br>" + [] {
       std::string s;
       for (int i = 0; i < 1200; ++i) s += "<ul><li>item<br><img src=\"a.png\"></ul>";
       return s;
     }() + "</p>"},
    // Forms the editors write, which come back as written.
    {"list_items_in_paragraphs",
     "<ul><li><p>a</p></li><li><p>b</p><p>b2</p><ol><li><p>c</p></li><li><p>d</p></li></ol></li></ul>"},
    {"list_mixing_items_with_and_without_paragraphs", "<ul><li><p>a</p></li><li>b</li></ul>"},
    {"one_item_in_a_paragraph", "<ul><li><p>a</p></li></ul><ol><li><p>b</p><ul><li>c</li></ul></li></ol>"},
    {"task_bodies_in_paragraphs",
     "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body><p>one</p></ac:task-body></ac:task>"
     "<ac:task><ac:task-status>complete</ac:task-status><ac:task-body><p>two</p></ac:task-body></ac:task></ac:task-list>"
     "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body><p>alone</p></ac:task-body></ac:task></ac:task-list>"},
    {"table_as_the_editor_writes_it",
     "<table><tbody><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></tbody></table>"},
    {"table_with_class_and_columns",
     "<table class=\"wrapped\"><colgroup><col/><col/></colgroup><tbody><tr><th>A</th><th>B</th></tr>"
     "<tr><td>1</td><td>2</td></tr></tbody></table>"},
    {"table_with_class_or_columns_alone",
     "<table class=\"wrapped\"><tbody><tr><th>A</th></tr></tbody></table>"
     "<table><colgroup><col/></colgroup><tbody><tr><th>A</th></tr></tbody></table>"},
    {"table_with_columns_of_another_count",
     "<table><colgroup><col/></colgroup><tbody><tr><th>A</th><th>B</th></tr></tbody></table>"},
    {"table_with_header_section", "<table><thead><tr><th>A</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"},
    {"table_rows_without_body", "<table><tr><th>A</th></tr><tr><td>1</td></tr></table>"},
    {"bold_and_italic_elements", "<p><b>b</b> <i>i</i> <strong class=\"x\">s</strong> <em style=\"c\">e</em></p>"},
    {"bang_before_a_link",
     "<p>Wow!<a href=\"https://e.com/\">x</a> and !<ac:link><ri:page ri:content-title=\"T\"/></ac:link> \\!<a href=\"u\">y</a></p>"},
    {"links_without_text_or_with_other_attributes",
     "<p><a href=\"#schema\"></a> <a href=\"https://e.com/\" title=\"t\">x</a></p>"},
    {"code_with_other_classes",
     "<pre><code class=\"x language-python\">print(1)\n</code></pre><pre><code class=\"language-\">x\n</code></pre>"},
    // Text and inline elements outside any paragraph, and wrappers without
    // attributes.
    {"inline_elements_outside_any_paragraph",
     "Text with **strong**, *em*, `code`, a [link](https://example.com/) and ![alt](https://example.com/i.png).  \n"
     "Next line <u>under</u>."},
    {"lone_inline_elements_outside_any_paragraph",
     "<strong>a</strong><br/><p>b</p><ac:link><ri:page ri:content-title=\"T\"/></ac:link>"},
    {"text_in_quotes_and_macro_bodies",
     "<blockquote>text</blockquote><blockquote><p>a</p>b <em>c</em></blockquote><ac:structured-macro "
     "ac:name=\"info\"><ac:rich-text-body>text <b>x</b></ac:rich-text-body></ac:structured-macro>"},
    {"wrappers_without_attributes",
     "<div><p>a</p></div><section><h2>s</h2>x</section><p><span>a <b>b</b></span> <span><span>c</span>"
     "</span></p><ul><li><span>d</span></li></ul>"},
    // Destinations the renderer would percent-encode, and markup copied with
    // words the footnote fix-up looks for.
    {"destinations_as_written",
     "<p><a href=\"https://wiki.example.com/display/HR/Hiring Plan\">old link</a> <a href=\"/x/\u00FC[1]?a=b&amp;c=%20\">u</a> "
     "<img src=\"a b.png\" alt=\"a\"/> <a href=\"a%20b\">c</a></p>"
     "<p><ac:link><ri:attachment ri:filename=\"a b.png\"/></ac:link></p>"},
    {"copied_text_naming_footnote_attributes",
     "<p><a href=\"a%20b.html\">spaced</a> <a>no \"footnotes\" data-footnotes>or</a></p>"
     "<p><a title='x data-footnote-ref>'>y</a></p>"},
    {"destinations_with_references_breaks_and_edge_spaces",
     "<p><a href=\"x&amp;copy;y\">a</a> <a href=\"&#10;x\">n</a> <a href=\" x \">s</a> "
     "<img src=\"a&amp;#1;b\" alt=\"\"/></p>"},
    {"comments_between_inline_text",
     "<p>a<!-- c -->b <em>x</em><!--d--></p><h2>h<!-- e -->i</h2><p><!-- lead -->t</p>"},
    {"address_as_label_and_links_in_links",
     "<p><ac:link><ri:url ri:value=\"http://x\"/></ac:link> <ac:link><ri:url ri:value=\"www.x y\"/></ac:link> "
     "<a href=\"x\"><a href=\"y\">n</a></a></p>"},
    {"image_text_with_line_breaks_and_tabs",
     "<p><img src=\"x\" alt=\"a&#10;b\"/> <ac:image ac:alt=\"c&#9;d\"><ri:url ri:value=\"y\"/></ac:image></p>"},
    {"hard_breaks_at_the_edges_and_in_a_row",
     "<p><br/>a</p><p>b<br/> </p><p>c<br/><br/>d</p><h1><br/></h1><p><b>e<br/></b> f<br class=\"x\"/>g</p>"},
    {"paragraph_starting_with_a_lone_tag",
     "<p><img src=\"x\" width=\"1\"/></p><p><span class=\"x\"/> </p><p><kbd/></p><p><br/></p>"},
    {"element_with_a_prefix_in_a_paragraph", "<p><x:y xmlns:x=\"urn:q\">z</x:y> <b xmlns=\"urn:q\">w</b></p>"},
    // Macros whose fence would not give them back.
    {"page_reference_push_cannot_write",
     "<ac:structured-macro ac:name=\"children\"><ac:parameter ac:name=\"page\"><ac:link><ri:page ri:space-key=\"DOC\" "
     "ri:conntent-title=\"-ome\"/></ac:link></ac:parameter></ac:structured-macro><ac:structured-macro ac:name=\"children\">"
     "<ac:parameter ac:name=\"page\"><ac:link><ri:page ri:content-id=\"7\" ri:content-title=\"T\"/></ac:link>"
     "</ac:parameter></ac:structured-macro><ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"p\"><ri:page "
     "ri:content-title=\"T\" ri:other=\"o\"/></ac:parameter></ac:structured-macro>"},
    {"text_directly_in_a_macro",
     "<ac:structured-macro ac:name=\"include\">ac:rich-<ac:parameter ac:name=\"\"><ac:link><ri:page ri:space-key=\"DOC\" "
     "ri:content-title=\"Home\"/></ac:link></ac:parameter></ac:structured-macro><ac:structured-macro ac:name=\"info\">"
     "note<ac:rich-text-body><p>a</p></ac:rich-text-body></ac:structured-macro><ac:structured-macro ac:name=\"code\">"
     "<ac:rich-text-body><p>b</p></ac:rich-text-body><ac:plain-text-body><![CDATA[c]]></ac:plain-text-body>"
     "</ac:structured-macro>"},
    {"parameter_push_writes_another_way",
     "<ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"x\"><ri:page ri:content-title=\"T\"/></ac:parameter>"
     "</ac:structured-macro><ac:structured-macro ac:name=\"excerpt\"><ac:parameter ac:name=\"y\"><ri:user "
     "ri:account-id=\"a\"/></ac:parameter><ac:rich-text-body><p>b</p></ac:rich-text-body></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"title\"><ri:space ri:space-key=\"S\"/></ac:parameter>"
     "<ac:plain-text-body><![CDATA[c]]></ac:plain-text-body></ac:structured-macro>"},
    {"parameter_the_fence_writes_under_another_key",
     "<ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"name\">n</ac:parameter></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"include\"><ac:parameter ac:name=\"page\">p</ac:parameter><ac:parameter "
     "ac:name=\"\"><ac:link><ri:page ri:content-title=\"T\"/></ac:link></ac:parameter></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"jira\"><ac:parameter ac:name=\"a\">1</ac:parameter><ac:parameter ac:name=\"a\">2"
     "</ac:parameter></ac:structured-macro>"},
    {"viewer_without_an_attachment",
     "<ac:structured-macro ac:name=\"view-file\"><ac:parameter ac:name=\"height\">5</ac:parameter></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"view-file\"><ac:parameter ac:name=\"page\"><ac:link><ri:page ri:content-title=\"T\"/>"
     "</ac:link></ac:parameter></ac:structured-macro>"},
    {"layout_text_or_attributes_the_fence_drops",
     "<ac:layout>x<ac:layout-section ac:type=\"single\">y<ac:layout-cell><p>a</p></ac:layout-cell></ac:layout-section>"
     "</ac:layout><ac:layout ac:x=\"1\"><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>b</p></ac:layout-cell>"
     "</ac:layout-section></ac:layout><ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell ac:x=\"1\"><p>c</p>"
     "</ac:layout-cell></ac:layout-section></ac:layout>"},
    {"macro_attributes_the_fence_drops",
     "<ac:structured-macro ac:name=\"jira\" data-layout=\"full-width\"><ac:parameter ac:name=\"a\">1</ac:parameter>"
     "</ac:structured-macro><ac:structured-macro ac:name=\"info\" ac:x=\"y\"><ac:rich-text-body><p>x</p>"
     "</ac:rich-text-body></ac:structured-macro><ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"a\" "
     "ac:t=\"y\">1</ac:parameter></ac:structured-macro><ac:structured-macro ac:name=\"info\"><ac:rich-text-body "
     "ac:x=\"1\"><p>x</p></ac:rich-text-body></ac:structured-macro>"},
    {"empty_language_or_title",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\"></ac:parameter><ac:plain-text-body>"
     "<![CDATA[x]]></ac:plain-text-body></ac:structured-macro><ac:structured-macro ac:name=\"expand\"><ac:parameter "
     "ac:name=\"title\"> </ac:parameter><ac:rich-text-body><p>x</p></ac:rich-text-body></ac:structured-macro>"},
    {"open_task_whose_text_shows_a_ticked_box",
     "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body><ac:structured-macro "
     "ac:name=\"status\"><ac:parameter ac:name=\"title\">x</ac:parameter></ac:structured-macro> due <code>[X]</code>"
     "</ac:task-body></ac:task></ac:task-list>"},
    {"task_body_of_two_paragraphs",
     "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body><p>a</p><p>b</p></ac:task-body>"
     "</ac:task><ac:task><ac:task-status>complete</ac:task-status><ac:task-body><p>c</p></ac:task-body></ac:task>"
     "</ac:task-list>"},
    {"hard_break_in_an_item_paragraph", "<ul><li><p>c<br/>\nd</p></li><li>e<br/>\n<em>f</em></li></ul>"},
    {"breaks_with_nothing_beside_them_on_their_line",
     "<p><br/>a</p><p>a<br/></p><p>a<br/><br/>b</p><p>a<br/> <br/><br/>b</p><ul><li>c<br/></li><li><p>d<br/></p>"
     "</li></ul><h2>e<br/></h2><br/><blockquote><p>f<br/></p></blockquote>"},
    {"emphasis_at_the_edge_of_emphasis",
     "<p><em><em>x</em>y</em> <strong><strong>x</strong>y</strong> <em>a<em>b</em></em> <strong>a<strong>b</strong>"
     "</strong> <em><strong>x</strong></em> <strong>a<em>b</em></strong> <em>a<strong>b</strong></em> <em>a<em>"
     "<strong>b</strong></em></em> <em><em><strong>b</strong></em>a</em> <strong><em>a</em>b</strong></p>"},
    {"emphasis_next_to_an_escaped_bracket", "<p>e <em>hom%</em>]x and [<em>%b</em>] <strong>:</strong>$y</p>"},
    {"text_directly_in_a_quote", "<blockquote>a<br/>\nb</blockquote><blockquote><em>c</em><p>d</p></blockquote>"},
    {"comment_inside_text", "<p>a<!--x-->b <em>c<!-- y -->d</em></p><ul><li>e<!--z-->f</li></ul><p>g<!-->h--></p>"
     "<p>i<!--\n\nj-->k</p>"},
    {"task_with_two_paragraphs",
     "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body><p>a</p>\n<p>b</p>"
     "</ac:task-body></ac:task></ac:task-list>"},
    {"breaks_at_the_edge_of_emphasis",
     "<p>a <em><br/>b</em> <strong>c<br/></strong> <del>d<br/></del> <s><br/>e</s> <em>f<br/><br/>g</em></p>"},
    {"emphasis_inside_emphasis_of_its_kind",
     "<p><em>h\xEF\xBF\xBD<em>V</em>]</em> <em>a<em>b</em>c</em> <strong>a<strong>b</strong>c</strong> <em>x <strong>y "
     "<em>z</em></strong></em></p>"},
    {"item_text_after_a_nested_list", "<ol><li>a<ul><li>b</li></ul><em>c</em></li></ol><ul><li>d<ol><li>e</li></ol>f</li></ul>"},
    {"emphasis_right_after_emphasis",
     "<p><em>a</em><em>b</em> <strong>a</strong><strong>b</strong> <em>c</em><strong>d</strong> <b>e</b><i>f</i></p>"},
    {"code_right_after_code", "<p><code>a</code><code>b</code> <code>c</code> <code>d</code><code>e</code><code>f</code></p>"},
    {"breaks_only_then_a_break", "<p><br/><br/>a</p><ul><li><br/><br/>b</li></ul><p><br/><br/><br/>c</p>"},
    {"code_language_with_backslashes_and_ampersands",
     "<pre><code class=\"language-\\\\a\\\\\\&amp;amp;\">x\n</code></pre>"},
    {"text_between_table_rows",
     "<table><tr><th>a</th></tr><tr><td>b</td></tr>c</table><table><tbody>d<tr><td>e</td></tr></tbody></table>"},
    {"emphasis_around_emphasis_kept_as_tags", "<p><em><strong><em>!</em>&lt;</strong></em></p>"},
    {"text_ending_in_a_bang_before_a_link",
     "<p>Wow!<a href=\"http://x/\">y</a> and c\\!<a href=\"http://x/\">z</a> <em>d!</em><a href=\"http://x/\">e</a></p>"},
    // Carriage returns in raw text, a processing instruction in text, and a
    // status title with a line break.
    {"carriage_return_in_raw_text", "a-\n\n-\r\n\n---\n\nb"},
    {"processing_instruction_in_text", "<p>-<?pi [ ] x?>::</p>"},
    {"status_title_with_a_line_break",
     "<p><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\"> Don\ne </ac:parameter>"
     "</ac:structured-macro></p>"},
    // A link holding an element it has no Markdown form for, a tag name
    // CommonMark does not read as one, and a fence line in kept HTML.
    {"link_with_an_unknown_resource",
     "<p><ac:link ac:anchor=\"top\"><ri:pdge ri:space-key=\"DOC\"/><ac:plain-text-link-body><![CDATA[the *home*]]>"
     "</ac:plain-text-link-body></ac:link></p>"},
    {"tag_name_outside_ascii", "<p>onb<\u00e9Eer/>two</p>"},
    {"macro_fence_line_in_kept_html", "<ul>\n  :::velmora-children\n  <li>c</li>\n</ul>"},
    // Not well-formed: the HTML converter copies the markup around storage
    // elements that stay open; their tags must not reach push as raw HTML.
    {"unclosed_storage_element_in_copied_markup", "<p>H=/ac:parameter><sub>2</su#>O x<ac:link>up></p>"},
    {"storage_elements_in_copied_markup_of_a_broken_body",
     "<p>a<sup>2 <ac:x>b</sup> <sub><ac:y k=\"v\"/>c</sub></p>"},
    {"storage_element_after_code_in_a_broken_body",
     "<p>a&bogus; <code>x</code><ac:structured-macro ac:name=\"toc\"/></p>"},
    {"raw_blocks_with_crlf_line_breaks", "a\r\n<br/>b<table><tr><td colspan=\"2\">x\r\ny</td></tr></table>"},
    // White space a second pull would collapse in a link's label, and a
    // processing instruction between the texts of a list item.
    {"link_labels_with_runs_of_white_space",
     "<p><ac:link><ri:page ri:content-title=\"A 5   7\"/></ac:link> <ac:link><ri:url ri:value=\"https://e.com/\"/>"
     "<ac:plain-text-link-body><![CDATA[si\n\nte]]></ac:plain-text-link-body></ac:link></p>"},
    {"processing_instruction_in_a_list_item", "<ul><li>a --&gt;<?p ix?>&lt;/acz:x&gt;</li></ul>"},
    // A cell with one paragraph, and an address in a link's plain body.
    {"cell_with_one_paragraph",
     "<table><tbody><tr><th>A</th></tr><tr><td><code>POST</code><p>one</p></td></tr><tr><td><p>x</p></td></tr>"
     "</tbody></table>"},
    {"address_in_a_plain_link_body",
     "<p><ac:link><ri:url ri:value=\"https://e.com/\"/><ac:plain-text-link-body><![CDATA[see https://e.com/ now]]>"
     "</ac:plain-text-link-body></ac:link></p>"},
    {"code_span_with_a_class", "<p>a <code class=\"language-\">x</code> b</p>"},
    // Block-level markup at the start of an item's or a paragraph's line.
    {"block_tag_at_a_line_start",
     "<ul><li><h2>a</h2><ul><li>2two 2t&amp;</li></ul></li></ul><p>x<br/><div>y</div></p><p>a<br/></h3> b</p>"},
    // A paragraph inside an item's paragraph, and a lone carriage return in
    // kept HTML, which a raw block writes as a line feed.
    {"paragraph_in_an_item_paragraph", "<ul><li><p>[x <p>a</p> ]</p></li><li><p>b</p></li></ul>"},
    {"carriage_return_in_kept_html", "<iframe></iframe><iframe src=\"https://exam\rple.com/embed\"></iframe>"},
    {"emphasis_after_emphasis_ending_in_a_space",
     "<p><b>bold</b> <strong> spaced </strong><em>em</em> <b>text <i>it</i></b></p>"},
};

INSTANTIATE_TEST_SUITE_P(Faults, RoundTrip, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Markdown that once pushed to storage that is not well-formed, or did not
// come back.
const Case kMarkdownFaults[] = {
    // Void elements written the HTML way, inline and in an HTML block.
    {"void_elements_inline", "<img src=\"a.png\" alt=\"a\" width=\"10\"> a<br>b <img src=\"b.png\" height=\"5\"/>"},
    {"void_elements_in_a_block", "<div class=\"x\">a<br>b<hr><img alt='>' src=\"c.png\"></div>"},
    // A loose item before a tight one with a hard break: the text after the
    // break pulled with one space more on its line each time.
    {"hard_break_in_an_item_after_a_loose_item", "- [ ] 'one\n\n- x title  \n  bo\n- y  \n  *z*"},
    // Emphasis runs next to each other with only text between, whose
    // markers paired across it.
    {"emphasis_runs_with_text_between", "<_______________________wwwwwwwwwwwwwwww_____</_________________W_wwww#wwwwwwwwwww_____</________E____________________________________wwwwwwwwwwwwwwww_____</_______________W_wwww#wwwwwwwwwww_____</________E____________________________________wwwwwwwwwwwwwwww_____</_________________W_wwwwwwww__</_________________W_wwww#wwwwwwwwwww_____</________E____________________________________wwwwwwwwwwwwwwww_____</_______________W_wwww#wwwwwwwwwww_____</________wwwwwwww_____</________E________________________________W_wwwwwwwwwwwwwwww_____</________E__________________________[X]>"},
    // Stars beside emphasis, which pair with its markers.
    {"stars_beside_emphasis", "- a\n  y>vy>**********:***********[X]***:*****title-** *******:**\n********[X]***:*****title-*-1."},
};

class MarkdownRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(MarkdownRoundTrip, PushesWellFormedAndComesBack) {
  EXPECT_EQ(testing::markdown_round_trip_problem(GetParam().storage), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, MarkdownRoundTrip, ::testing::ValuesIn(kMarkdownFaults),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora
