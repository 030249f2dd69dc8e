// Storage -> Markdown -> storage over the realistic corpus, compared as
// normalised XML trees.
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"
#include "round_trip_check.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::push_roundtrip_test {
namespace {

namespace fs = std::filesystem;

// Reads a page from disk as the exact bytes the converters get. A path that does not open gives an
// empty string, not an error, so the caller has to notice an empty body itself, as the corpus test
// does with its check on the normalised tree.
std::string read_file(const fs::path& p) {
  // Binary mode keeps line ends as they are in the file. Text mode may turn CR LF into LF on some
  // platforms, and white space is significant in code bodies, so the body tested would no longer
  // be the body on disk.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // Inserting the stream's buffer copies the whole file in one step. For an empty or unopened file
  // nothing is inserted and the string stream is marked failed, but str() may still be called and
  // gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

// Pages that cannot come back unchanged, and why.
const std::map<std::string, std::string> kLossy = {
    {"meeting-notes.storage.xml",
     "issue 25 item 4: a details macro pulled as ac:structured-macro is pushed as ac:macro"},
};

// Takes each corpus page through pull and then push, and compares the normalised trees of the two
// ends. There is no second pull, so stability is not tested here. The ASSERT lines return from the
// whole test, so one page that push refuses also ends the run for the pages after it, while a page
// whose tree differs lets the loop go on.
TEST(RoundTrip, CorpusPagesComeBackAsTheSameTree) {
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  // This check has to stand before the loop, because a directory iterator on a missing path
  // throws. A missing corpus is reported as skipped; a corpus directory that exists but holds no
  // page is a failure, through the count at the end.
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus";
  // Counts the files that pass the suffix test, so that a renamed or emptied corpus cannot let the
  // test pass without having compared anything.
  int pages = 0;
  // The order in which a directory iterator gives entries is unspecified. Nothing below may depend
  // on it, and the messages carry the file name because a position in the loop would identify
  // nothing.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".storage.xml";
    // The length test must come first: sizes are unsigned, so for "a.xml" 5 - 12 would wrap to a
    // huge position and compare would throw. For "meeting-notes.storage.xml" the length is 25 and
    // the comparison starts at 25 - 12 = 13, the dot of the suffix. With <= a file named just
    // ".storage.xml" is passed over too.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    // Counted before the look-up in kLossy, so a page listed there still counts as a page that was
    // pulled and pushed.
    ++pages;
    const std::string storage = read_file(entry.path());
    const std::string markdown = storage_to_markdown(storage);
    // push_as_apply, not the bare conversion, because the conversion leaves links to pages and
    // users as placeholders. Compared in that state, a page with such a link would differ from its
    // body although apply restores the link before it sends the page.
    auto pushed = testing::push_as_apply(markdown);
    // A fatal assertion, because the lines below dereference the result, which holds no storage
    // when push refused the Markdown.
    ASSERT_TRUE(pushed.ok()) << name << ": " << pushed.error().display();
    // Bodies that are well-formed XML stay so (others hold HTML entities).
    if (testing::xml_problem(storage).empty()) EXPECT_EQ(testing::xml_problem(*pushed), "") << name;
    // A listed page leaves the loop here, after push has accepted its Markdown and its XML has
    // been checked; just the tree comparison is waived. The key is the file name with its suffix,
    // so renaming a corpus file also means changing its entry in kLossy.
    if (kLossy.count(name) != 0) continue;
    const std::string before = normalized_storage(storage);
    // Guards the comparison below: if the page normalised to nothing and the pushed storage did
    // too, the two empty strings would be equal and the page would pass without being compared.
    ASSERT_FALSE(before.empty()) << name;
    const std::string after = normalized_storage(*pushed);
    // Not fatal, so one run can list several pages that differ. The expected side is the page as
    // stored, the actual side what push wrote.
    EXPECT_EQ(after, before) << name;
  }
  // Reached when the directory exists. Fails if no file name ended in the suffix, which would
  // otherwise look like a passing corpus.
  EXPECT_GE(pages, 1);
}

// Macros nested 200 deep, each level with a line of text, pull as fences
// nested as deep and come back as the same tree.
TEST(RoundTrip, DeeplyNestedMacrosComeBackAsFences) {
  // Each inner list is the cycle of macro names from the outside in. A list of one name nests 200
  // of the same macro; {"expand", "note"} alternates, with expand at levels 0, 2, 4 and so on and
  // note at the odd levels, 100 of each.
  const std::vector<std::vector<std::string>> kinds = {{"expand"}, {"info"}, {"expand", "note"}, {"panel"}};
  for (const std::vector<std::string>& names : kinds) {
    std::string storage;
    // Opens the levels without closing them, so the string ends inside the innermost body. The
    // loop that writes the closing tags must run the same number of times, or the storage is not
    // well-formed.
    for (int i = 0; i < 200; ++i) {
      const std::string& name = names[i % names.size()];
      storage += "<ac:structured-macro ac:name=\"" + name + "\">";
      // Of the names used here only expand gets a title, numbered by its level. With expand and
      // note alternating, level 2 is an expand titled "level 2" and level 3 a note without
      // parameters. The number makes two swapped or lost levels show up as a different tree.
      if (name == "expand") storage += "<ac:parameter ac:name=\"title\">level " + std::to_string(i) + "</ac:parameter>";
      // The numbered paragraph stands before the next macro opens, so each body holds text and
      // then the nested macro, except the innermost, which holds its text alone. A body that ended
      // up at the wrong depth would carry the wrong number.
      storage += "<ac:rich-text-body><p>text " + std::to_string(i) + "</p>";
    }
    // The closing tags name the element and not the macro, so the same pair closes an expand, a
    // note, an info or a panel, and the mixed cycle needs no second look-up of names.
    for (int i = 0; i < 200; ++i) storage += "</ac:rich-text-body></ac:structured-macro>";
    const std::string markdown = storage_to_markdown(storage);
    // A body that pull cannot express is kept whole in a fence that opens with three backticks and
    // velmora-storage. Such a block would come back unchanged and satisfy all the checks below, so
    // this line is what proves that the macros became fences of their own. The message is cut to
    // 200 characters because the Markdown of 200 levels is long.
    EXPECT_FALSE(markdown.starts_with("```")) << names[0] << ": " << markdown.substr(0, 200);
    auto pushed = testing::push_as_apply(markdown);
    // Fatal, since the two checks below read the pushed storage. It returns from the test, so the
    // kinds after a refused one are not tried; the first name of the cycle says which one it was.
    ASSERT_TRUE(pushed.ok()) << names[0] << ": " << pushed.error().display();
    // Both sides go through the same normalisation, so the line breaks that push writes between
    // blocks do not count, while the macro names, titles and numbered text have to match at all
    // 200 levels.
    EXPECT_EQ(normalized_storage(*pushed), normalized_storage(storage)) << names[0];
    // The second pull must give the first one's Markdown, character for character. The tree
    // comparison alone would miss fences that change their spelling from one pull to the next.
    EXPECT_EQ(storage_to_markdown(*pushed), markdown) << names[0];
  }
}

// Bodies that once came back changed. Each must come back as the same tree
// (or, where `pushed` is given, as exactly that storage, for text the tree
// comparison would not see), and pulling what push wrote must give the same
// Markdown again.
struct Body {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its table. Failure messages print it too.
  const char* name;
  // A pointer to a string literal, which lives as long as the program. Entries can therefore be
  // copied into the test parameters without copying any text.
  const char* storage;
  // Left out, it is null and the test compares trees. Given, it is the full text push must write,
  // including the line breaks it puts between blocks: two blocks in a row are expected as
  // "</p>\n<h2>" even where the body has nothing between them.
  const char* pushed = nullptr;
};

// GoogleTest finds this overload through the namespace of Body, so it has to stay beside the
// struct. Without it a failing parameter would be printed as the raw bytes of three pointers,
// which say nothing about the case and can change from run to run.
void PrintTo(const Body& b, std::ostream* os) { *os << b.name; }

// Holds no state; it exists to tie the test below to a table type. Both kBodies and kUnedited are
// run through it, so a change to the test applies to both tables.
class BodyRoundTrip : public ::testing::TestWithParam<Body> {};

// Pulls the body, pushes the Markdown as apply does, and checks three things of the result: it is
// well-formed, it equals the body as a tree or the expected text exactly, and pulling it gives the
// same Markdown. Only a refused push ends a case early, so one run can show a changed tree and an
// unstable pull together.
TEST_P(BodyRoundTrip, ComesBackAndPullsTheSame) {
  const Body& b = GetParam();
  // Here the Markdown is an intermediate value: no entry of this fixture says what it should look
  // like. A change to the dialect that still round-trips passes here and is caught by the tables
  // of Form entries instead.
  const std::string markdown = storage_to_markdown(b.storage);
  auto pushed = testing::push_as_apply(markdown);
  // Fatal because the rest dereferences the result. The message puts the Markdown before the
  // error, since it is the Markdown that push refused.
  ASSERT_TRUE(pushed.ok()) << markdown << "\n" << pushed.error().display();
  // Checks what push wrote, not the body given, which may hold HTML references such as &nbsp; in
  // no_break_spaces. The expected text of that entry has the character U+00A0 in their place.
  EXPECT_EQ(testing::xml_problem(*pushed), "") << *pushed;
  // Chooses the strictness for this entry. An exact text is needed where two different storages
  // would normalise alike: images compare by their text alone, so a lost ac:width on an image
  // would go unseen in the tree comparison.
  if (b.pushed != nullptr) {
    // The left side is a std::string, so this compares characters and not pointers. Every space,
    // quote and line break counts: the double quotes of plain_punctuation are expected back as
    // &quot; and its single quotes unchanged.
    EXPECT_EQ(*pushed, b.pushed) << markdown;
  } else {
    // Push may write line breaks between block tags, as the expected text of cell_with_line_break
    // shows, so comparing these one-line bodies as strings would fail on layout alone. Normalising
    // both sides first leaves the differences in content.
    EXPECT_EQ(normalized_storage(*pushed), normalized_storage(b.storage))
        << markdown << "\n" << *pushed;
  }
  // One equal pull is enough to settle the later ones: the next apply would start from the same
  // Markdown and so write the same storage again. A body that gains or loses something on each
  // round fails here even if the first push looked right.
  EXPECT_EQ(storage_to_markdown(*pushed), markdown) << *pushed;
}

// Entries of two strings are compared as trees, entries of three as exact text. Long bodies are
// split over several literals that the compiler joins, so the commas matter: dropping the one
// between a body and its expected text joins both into one body and leaves the third field null,
// which turns an exact check into a tree check of a doubled body.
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
    // A layout in a macro in a list item: its fence stands indented in the
    // item, and push reads the layout at the item's content column.
    {"layout_in_admonition_in_list_item",
     "<ul><li>item<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><ac:layout><ac:layout-section "
     "ac:type=\"two_equal\"><ac:layout-cell><p>a</p></ac:layout-cell><ac:layout-cell><p>b</p></ac:layout-cell>"
     "</ac:layout-section></ac:layout></ac:rich-text-body></ac:structured-macro></li></ul>"},
    {"layouts_in_panel_in_nested_loose_item",
     "<ol><li><p>one</p><ul><li><p>nested</p><ac:structured-macro ac:name=\"warning\"><ac:rich-text-body><p>w</p>"
     "<ac:layout><ac:layout-section ac:type=\"two_equal\" ac:breakout-mode=\"wide\"><ac:layout-cell><p>a</p>"
     "<p>a2</p><ul><li>x</li></ul></ac:layout-cell><ac:layout-cell><ac:structured-macro ac:name=\"tip\">"
     "<ac:rich-text-body><p>t</p></ac:rich-text-body></ac:structured-macro></ac:layout-cell></ac:layout-section>"
     "<ac:layout-section ac:type=\"single\"><ac:layout-cell><p>s</p></ac:layout-cell></ac:layout-section>"
     "</ac:layout><p>after</p></ac:rich-text-body></ac:structured-macro></li></ul></li><li><p>two</p></li></ol>"},
    {"layout_in_expand_in_list_item",
     "<ul><li>item<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">T</ac:parameter>"
     "<ac:rich-text-body><ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>a</p>"
     "</ac:layout-cell></ac:layout-section></ac:layout></ac:rich-text-body></ac:structured-macro></li></ul>"},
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
    {"empty_row_in_table", "<table><tbody><tr><th>A</th></tr><tr></tr><tr><td>b</td></tr></tbody></table>"},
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
    // Code in a list item whose language is the raw block's tag, before
    // other code: the item's fence is code, not a raw block reaching to the
    // next fence at the margin.
    {"list_item_code_tagged_as_raw_block_before_code",
     "<ul><li>a</li><li><pre><code class=\"language-velmora-storage\">&lt;p&gt;x&lt;/p&gt;\n</code></pre></li></ul>"
     "<pre><code>y\n</code></pre>"},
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

// Makes one test of each entry, named for example
// Faults/BodyRoundTrip.ComesBackAndPullsTheSame/empty_code, which is also the string to filter on.
// The prefix keeps these names apart from those of the other table that uses the same fixture. Two
// entries with one name in a table make GoogleTest stop at start-up.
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
    // Attributes of lists, items, quotes and rules come back, as a marker or as markup.
    {"ordered_list_type", "<ol type=\"a\"><li>x</li><li>y</li></ol>"},
    {"ordered_list_start_one", "<ol start=\"1\"><li>x</li></ol>"},
    {"nested_list_start_one", "<ul><li>a<ol start=\"1\"><li>x</li></ol></li></ul>"},
    {"list_class", "<ul class=\"c\"><li>x</li></ul>"},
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

// Four entries of this table give no exact text and are compared as trees: ordered_list_type,
// ordered_list_start_one, nested_list_start_one and list_class. In the others the expected text
// repeats the body but for the line breaks between blocks and, in references_in_kept_markup, named
// references that come back as characters, &copy; as U+00A9 and &rarr; as U+2192.
INSTANTIATE_TEST_SUITE_P(Unedited, BodyRoundTrip, ::testing::ValuesIn(kUnedited),
                         [](const ::testing::TestParamInfo<Body>& i) { return std::string(i.param.name); });

// Links and code blocks in the Markdown pull writes for them, which apply
// sends back as they were: the storage link to an anchor, a body equal to
// the label pull would make up, a rich body of text alone, a smart link's
// card appearance, every attribute naming the target, and the last line
// breaks of code.
struct Form {
  // The last part of the test's name, under the same rule as in Body: letters, digits and
  // underscores, and no repeat within one table.
  const char* name;
  // The body as the server would hold it. It serves twice, as the input of pull and as the tree
  // that the pushed storage is measured against.
  const char* storage;
  // The whole expected Markdown, not a part to search for. It has no line break at its end: a link
  // alone in a paragraph is written "[top](#top)" and a fenced block stops at its closing fence.
  const char* markdown;
};

// As for Body, this prints the entry's name in place of the bytes of its pointers. The parameter
// type decides which of the two overloads is taken.
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// Stateless, and shared by the suites Links, Comments, Lists, Nested, Inline and GitHub. Its test
// pushes the Markdown written in the table, unlike the fixture for tables and layouts further
// down, which pushes what pull gave.
class PulledForm : public ::testing::TestWithParam<Form> {};

// Checks the two directions separately against the same entry: pull must turn the storage into the
// expected Markdown, and push must turn the expected Markdown, not the pulled one, into the tree
// of the storage. When pull is at fault, the first check fails and the others still tell whether
// push reads the form correctly.
TEST_P(PulledForm, PullsAsWrittenAndComesBackExactly) {
  const Form& f = GetParam();
  // Compared character for character, so the order of the words in a marker, the choice of bullet
  // and the blank lines between blocks are all fixed by the table. A deliberate change of form
  // means editing the expected strings.
  EXPECT_EQ(storage_to_markdown(f.storage), f.markdown);
  // The literal from the table goes in here, so the outcome does not depend on the check above
  // having passed.
  auto pushed = testing::push_as_apply(f.markdown);
  // Stops the case, as there is no storage to read when push refuses. The error text is enough in
  // the message, because the Markdown pushed is the entry's own.
  ASSERT_TRUE(pushed.ok()) << pushed.error().display();
  // The trees are expected to be equal even where the Markdown leaves something out on purpose. In
  // page_link_with_a_rich_body_of_text the body has ri:version-at-save="3" and the Markdown does
  // not mention it; the same holds for the editors' local-id attributes. Attributes that matter to
  // the reader have to be in the Markdown, or this fails.
  EXPECT_EQ(normalized_storage(*pushed), normalized_storage(f.storage)) << *pushed;
  // Closes the circle: storage as push writes it may be laid out differently from the entry's
  // body, with line breaks between blocks for instance, and must still pull to the very same text.
  EXPECT_EQ(storage_to_markdown(*pushed), f.markdown) << *pushed;
}

// Markers appear where the link text alone would be ambiguous. An anchor link without a body pulls
// to [top](#top), its label made up from the anchor. The same link with a plain body "top" needs
// the marker velmora-link plain, or push would drop the body. A body "upgrade" differs from its
// anchor and needs none. A rich body with emphasis shows itself by the emphasis, while a rich body
// of bare text needs the word rich.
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
    // White space at a plain body's edges travels as references, which
    // push writes back as characters: a body of the title and spaces is no
    // made-up label.
    {"links_with_white_space_at_the_edges_of_their_bodies",
     "<p><ac:link><ri:page ri:content-title=\"Home\" /><ac:plain-text-link-body><![CDATA[  Home]]>"
     "</ac:plain-text-link-body></ac:link> and <ac:link ac:anchor=\"top\"><ac:plain-text-link-body>"
     "<![CDATA[\xC2\xA0up ]]></ac:plain-text-link-body></ac:link> <ac:link><ri:url ri:value=\"https://example.com/\" />"
     "<ac:plain-text-link-body><![CDATA[ site]]></ac:plain-text-link-body></ac:link></p>",
     "[&#32;&#32;Home](velmora-page://page?content-title=Home) and [&nbsp;up&#32;](#top) "
     "[&#32;site](https://example.com/)<!-- velmora-link url -->"},
    {"links_with_white_space_at_the_edges_of_their_rich_bodies",
     "<p><ac:link><ri:page ri:content-title=\"Home\" /><ac:link-body> <em>a</em>\xC2\xA0</ac:link-body></ac:link> "
     "<ac:link ac:anchor=\"top\"><ac:link-body>up </ac:link-body></ac:link></p>",
     "[&#32;*a*&nbsp;](velmora-page://page?content-title=Home) [up&#32;](#top)<!-- velmora-link rich -->"},
    {"html_links_with_white_space_at_the_edges_of_their_text",
     "<p>See<a href=\"https://example.com/a\"> site\xC2\xA0</a>and <a href=\"https://example.com/b\" "
     "data-card-appearance=\"inline\"><em>b</em> </a>now.</p>",
     "See[&#32;site&nbsp;](https://example.com/a)and [*b*&#32;](https://example.com/b)<!-- velmora-link card-inline -->now."},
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
    {"html_smart_link",
     "<p><a href=\"https://example.com/x\" data-card-appearance=\"inline\">https://example.com/x</a> "
     "<a href=\"https://example.com/y\" data-card-appearance=\"block\">y</a></p>",
     "[https://example.com/x](https://example.com/x)<!-- velmora-link card-inline --> "
     "[y](https://example.com/y)<!-- velmora-link card-block -->"},
    // The Cloud editor's own id on a smart link is bookkeeping; an embedded
    // card's layout and width travel in the marker.
    {"smart_links_of_the_cloud_editor",
     "<p><a href=\"https://example.com/x\" data-card-appearance=\"inline\" local-id=\"fd82441067a0\">"
     "https://example.com/x</a></p><p><a href=\"https://example.com/b\" data-card-appearance=\"embed\" "
     "data-layout=\"align-start\" data-width=\"100.00\" local-id=\"8090d9b573c9\">https://example.com/b</a></p>",
     "[https://example.com/x](https://example.com/x)<!-- velmora-link card-inline -->\n\n"
     "[https://example.com/b](https://example.com/b)<!-- velmora-link card-embed card-layout=align-start "
     "card-width=100.00 -->"},
    {"html_link_with_a_title",
     "<p>See the <a href=\"https://example.com/bus\" title=\"Event &quot;bus&quot; notes\">bus</a>.</p>",
     "See the [bus](https://example.com/bus \"Event \\\"bus\\\" notes\")."},
    // Commented text keeps the white space at its edges inside the comment.
    {"comment_ending_in_a_space",
     "<p>Check the <ac:inline-comment-marker ac:ref=\"d35e\">error budget </ac:inline-comment-marker>on the "
     "dashboard.</p>",
     "Check the [error budget&#32;](velmora-comment://comment?ref=d35e)on the dashboard."},
    {"macros_with_an_editor_layout",
     "<ac:structured-macro ac:name=\"details\" ac:schema-version=\"1\" data-layout=\"default\">"
     "<ac:rich-text-body><p>x</p></ac:rich-text-body></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"toc\" data-layout=\"default\"><ac:parameter ac:name=\"maxLevel\">2"
     "</ac:parameter></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"code\" data-layout=\"wide\"><ac:plain-text-body><![CDATA[make\n]]>"
     "</ac:plain-text-body></ac:structured-macro>",
     "<!-- velmora-macro structured layout=default -->\n:::velmora-content-properties\nx\n:::\n\n"
     "<!-- velmora-macro layout=default -->\n:::velmora-toc\nmaxLevel: 2\n:::\n\n"
     "<!-- velmora-macro layout=wide -->\n~~~velmora-code\nmake\n\n~~~"},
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

// Follows its table because ValuesIn takes the array's length from its type. The prefix, here
// Links, is what separates the six tables run through PulledForm, so a name may occur again in
// another table.
INSTANTIATE_TEST_SUITE_P(Links, PulledForm, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Comments among a macro's parameters stand on comment lines of the fence's
// parameters, where they stood between them; a comment no such line can
// place keeps the macro in storage.
const Form kComments[] = {
    {"code_comment_between_parameters",
     "<ac:macro ac:name=\"code\"><ac:parameter ac:name=\"language\">bash</ac:parameter>"
     "<!-- the old hosts have no newer shell --><ac:parameter ac:name=\"title\">deploy.sh</ac:parameter>"
     "<ac:plain-text-body><![CDATA[make\n]]></ac:plain-text-body></ac:macro>",
     "<!-- velmora-macro legacy -->\n~~~velmora-code bash\n<!-- the old hosts have no newer shell -->\n"
     "title: deploy.sh\n---\nmake\n\n~~~"},
    {"noformat_comment_without_parameters",
     "<ac:structured-macro ac:name=\"noformat\"><!--x--><ac:plain-text-body><![CDATA[a\n---\nb]]>"
     "</ac:plain-text-body></ac:structured-macro>",
     "~~~velmora-noformat\n<!--x-->\n---\na\n---\nb\n~~~"},
    {"toc_comment_before_its_parameter",
     "<ac:structured-macro ac:name=\"toc\"><!-- generated by the import --><ac:parameter ac:name=\"maxLevel\">2"
     "</ac:parameter></ac:structured-macro>",
     ":::velmora-toc\n<!-- generated by the import -->\nmaxLevel: 2\n:::"},
    {"comments_splitting_parameters_in_runs",
     "<ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"type\">flat</ac:parameter><!-- a -->"
     "<ac:parameter ac:name=\"minLevel\">1</ac:parameter><ac:parameter ac:name=\"maxLevel\">2</ac:parameter>"
     "<!-- b --></ac:structured-macro>",
     ":::velmora-toc\ntype: flat\n<!-- a -->\nmaxLevel: 2\nminLevel: 1\n<!-- b -->\n:::"},
    {"generic_macro_comment_and_body",
     "<ac:structured-macro ac:name=\"panel\"><ac:parameter ac:name=\"title\">T</ac:parameter><!-- c -->"
     "<ac:rich-text-body><p>x</p></ac:rich-text-body></ac:structured-macro>",
     ":::velmora-macro panel\ntitle: T\n<!-- c -->\n---\nx\n:::"},
    {"admonition_comment_takes_the_generic_fence",
     "<ac:structured-macro ac:name=\"info\"><!-- c --><ac:rich-text-body><p>x</p></ac:rich-text-body>"
     "</ac:structured-macro>",
     ":::velmora-macro info\n<!-- c -->\n---\nx\n:::"},
    {"bare_macro_comment_takes_the_generic_fence",
     "<ac:macro ac:name=\"change-history\"><!-- c --></ac:macro>",
     "<!-- velmora-macro legacy -->\n:::velmora-macro change-history\n<!-- c -->\n:::"},
    {"code_comment_before_the_language_stays_storage",
     "<ac:structured-macro ac:name=\"code\"><!-- c --><ac:parameter ac:name=\"language\">sh</ac:parameter>"
     "<ac:plain-text-body><![CDATA[make]]></ac:plain-text-body></ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"code\"><!-- c --><ac:parameter ac:name=\"language\">sh"
     "</ac:parameter><ac:plain-text-body><![CDATA[make]]></ac:plain-text-body></ac:structured-macro>\n```"},
    {"comment_after_the_body_stays_storage",
     "<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body><![CDATA[a]]></ac:plain-text-body><!-- c -->"
     "</ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body><![CDATA[a]]>"
     "</ac:plain-text-body><!-- c --></ac:structured-macro>\n```"},
    {"comment_of_two_lines_stays_storage",
     "<ac:structured-macro ac:name=\"toc\"><!-- a\nb --></ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"toc\"><!-- a\nb --></ac:structured-macro>\n```"},
    {"expand_comment_stays_storage",
     "<ac:structured-macro ac:name=\"expand\"><!-- c --><ac:rich-text-body><p>x</p></ac:rich-text-body>"
     "</ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"expand\"><!-- c --><ac:rich-text-body><p>x</p>"
     "</ac:rich-text-body></ac:structured-macro>\n```"},
    {"moved_parameter_after_a_comment_stays_storage",
     "<ac:structured-macro ac:name=\"anchor\"><!-- c --><ac:parameter ac:name=\"\">top</ac:parameter>"
     "</ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"anchor\"><!-- c --><ac:parameter ac:name=\"\">top"
     "</ac:parameter></ac:structured-macro>\n```"},
};

// In the table above, parameters are sorted by name within a run between two comments and not
// across one: type, a comment, minLevel, maxLevel comes out as type, the comment, maxLevel,
// minLevel. The tree is still equal, since parameters compare in any order. The language of a code
// macro stands on the fence's opening line, ahead of any comment line, so a comment before it has
// no line to go on and the macro stays storage.
INSTANTIATE_TEST_SUITE_P(Comments, PulledForm, ::testing::ValuesIn(kComments),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Tables as the editors store them: a pipe table with its marker line, or
// an HTML table whose cells hold Markdown. Each comes back as the same
// tree and pulls to the same Markdown again.
class PulledTable : public ::testing::TestWithParam<Form> {};

// Checks the pulled text against the table, then hands the storage to the shared round-trip check,
// which pulls, pushes, compares and pulls again by itself. Unlike the PulledForm test it does not
// push the expected string, so when the first check fails the second speaks of the Markdown really
// pulled.
TEST_P(PulledTable, PullsAsWrittenAndComesBackExactly) {
  const Form& f = GetParam();
  // Not fatal: the round trip is checked even if the form has changed. A failure here alone means
  // a different spelling; a failure in both means that content or stability is lost.
  EXPECT_EQ(storage_to_markdown(f.storage), f.markdown);
  // With the default checks the body must come back as the same tree and pull the same again, and
  // a refusal by apply is not accepted as an excuse. For well-formed bodies the helper also
  // compares the ways of reading the legacy measure. An empty string means that nothing broke;
  // otherwise the text names the step and prints what went in and out of it.
  EXPECT_EQ(testing::storage_round_trip_problem(f.storage), "");
}

// A marker names cells as row.column, counted from 1 with the header row as row 1. In
// merged_and_highlighted_cells, colspan=3.1:2 is the first cell of the third row, two columns
// wide; the place it covers stays in the pipe table as an empty cell. A position without a value,
// as in colspan=2.1,2.2, stands for an attribute written out as "1". In widths=380.0px, the
// trailing comma is the second column, which has no width.
const Form kTables[] = {
    {"cloud_key_value",
     "<table data-table-width=\"760\" data-layout=\"default\" ac:local-id=\"8c1\"><colgroup>"
     "<col style=\"width: 226.0px;\" /><col style=\"width: 533.0px;\" /></colgroup><tbody>"
     "<tr><th><p><strong>Owner</strong></p></th><td><p><ac:link><ri:user ri:account-id=\"557058:aa\" /></ac:link>"
     "</p></td></tr><tr><th><p>Status</p></th><td><p><ac:structured-macro ac:name=\"status\">"
     "<ac:parameter ac:name=\"colour\">Green</ac:parameter><ac:parameter ac:name=\"title\">Done</ac:parameter>"
     "</ac:structured-macro></p></td></tr><tr><th><p>Notes</p></th><td><p>a | b<br />c</p></td></tr></tbody></table>",
     "<!-- velmora-table layout=default width=760 widths=226.0px,533.0px head=column p -->\n"
     "| **Owner** | [557058:aa](velmora-user://user?account-id=557058%3Aaa) |\n| --- | --- |\n"
     "| Status | [Done](velmora-status://status?title=Done&colour=Green) |\n| Notes | a \\| b<br />c |"},
    {"cloud_header_row_and_empty_cell",
     "<table data-layout=\"wide\"><colgroup><col style=\"width: 380.0px;\" /><col /></colgroup><tbody>"
     "<tr><th><p>Name</p></th><th><p>State</p></th></tr><tr><td><p>api <em>v2</em></p></td><td><p /></td></tr>"
     "</tbody></table>",
     "<!-- velmora-table layout=wide widths=380.0px, p -->\n| Name | State |\n| --- | --- |\n| api *v2* |  |"},
    {"data_center_wrapped",
     "<table class=\"wrapped\"><colgroup><col /><col /></colgroup><tbody><tr><th>Component</th><th>State</th></tr>"
     "<tr><td>Server</td><td>up</td></tr></tbody></table>",
     "<!-- velmora-table wrapped columns -->\n| Component | State |\n| --- | --- |\n| Server | up |"},
    {"data_center_classes_and_both_headers",
     "<table class=\"confluenceTable\"><tbody><tr><th class=\"confluenceTh\">Env</th><th class=\"confluenceTh\">URL</th>"
     "</tr><tr><th class=\"confluenceTh\">prod</th><td class=\"confluenceTd\"><a href=\"https://p.example.com\">p</a>"
     "</td></tr></tbody></table>",
     "<!-- velmora-table class=confluenceTable head=both th=confluenceTh td=confluenceTd -->\n| Env | URL |\n"
     "| --- | --- |\n| prod | [p](https://p.example.com) |"},
    {"highlighted_cells",
     "<table class=\"wrapped\"><tbody><tr><th data-highlight-colour=\"#deebff\"><p>Env</p></th>"
     "<th data-highlight-colour=\"#deebff\"><p>Owner</p></th></tr><tr><td class=\"highlight-grey confluenceTd\" "
     "data-highlight-colour=\"grey\"><p>prod</p></td><td class=\"confluenceTd\"><p>ops</p></td></tr></tbody></table>",
     "<!-- velmora-table wrapped p td=confluenceTd colour=1.1:#deebff,1.2:#deebff highlight=2.1:grey -->\n"
     "| Env | Owner |\n| --- | --- |\n| prod | ops |"},
    {"aligned_columns_without_header",
     "<table><tbody><tr><td align=\"right\">1</td><td>x</td></tr><tr><td align=\"right\">22</td><td>y</td></tr>"
     "</tbody></table>",
     "<!-- velmora-table head=none -->\n| 1 | x |\n| ---: | --- |\n| 22 | y |"},
    {"data_center_cells_spanning_one",
     "<table class=\"wrapped\"><colgroup><col style=\"width: 160.0px;\" /><col style=\"width: 420.0px;\" />"
     "</colgroup><tbody><tr><th>Service</th><td>search-indexer</td></tr><tr><th colspan=\"1\">Tier</th>"
     "<td class=\"highlight-grey\" colspan=\"1\" rowspan=\"1\" data-highlight-colour=\"grey\">2</td></tr>"
     "</tbody></table>",
     "<!-- velmora-table wrapped widths=160.0px,420.0px head=column highlight=2.2:grey colspan=2.1,2.2 "
     "rowspan=2.2 -->\n| Service | search-indexer |\n| --- | --- |\n| Tier | 2 |"},
    {"cloud_aligned_paragraphs",
     "<table data-layout=\"default\"><tbody><tr><th><p style=\"text-align: center;\">Env</p></th><th><p>Count</p>"
     "</th></tr><tr><td><p>prod</p></td><td><p style=\"text-align: right;\">12</p></td></tr><tr><td><p>dev</p></td>"
     "<td><p style=\"text-align: justify;\" /></td></tr></tbody></table>",
     "<!-- velmora-table layout=default p align=1.1:center,2.2:right,3.2:justify -->\n| Env | Count |\n"
     "| --- | --- |\n| prod | 12 |\n| dev |  |"},
    {"cells_holding_code_and_lists",
     "<table data-layout=\"default\" ac:local-id=\"9f\"><tbody><tr><th><p>Step</p></th><th><p>How</p></th></tr>"
     "<tr><td><p>Build</p></td><td><ac:structured-macro ac:name=\"code\" ac:macro-id=\"m1\">"
     "<ac:parameter ac:name=\"language\">bash</ac:parameter><ac:plain-text-body><![CDATA[make\nmake test\n]]>"
     "</ac:plain-text-body></ac:structured-macro></td></tr><tr><td><p>Check</p></td><td><ol><li>logs</li>"
     "<li>metrics</li></ol><p>then <strong>sign off</strong></p></td></tr></tbody></table>",
     "<!-- velmora-table html layout=default p -->\n<table>\n<tr>\n<th>Step</th>\n<th>How</th>\n</tr>\n<tr>\n"
     "<td>Build</td>\n<td>\n\n~~~velmora-code bash\nmake\nmake test\n\n~~~\n\n</td>\n</tr>\n<tr>\n<td>Check</td>\n"
     "<td>\n\n1. logs\n1. metrics\n\nthen **sign off**\n\n</td>\n</tr>\n</table>"},
    {"merged_and_highlighted_cells",
     "<table class=\"wrapped\"><colgroup><col /><col /></colgroup><tbody><tr><th><p>Metric</p></th>"
     "<th><p>Actual</p></th></tr><tr><td class=\"highlight-grey\" data-highlight-colour=\"grey\"><p>Bugs</p></td>"
     "<td><p>8</p></td></tr><tr><td colspan=\"2\"><p>Notes: see <a href=\"#x\">above</a></p></td></tr>"
     "</tbody></table>",
     "<!-- velmora-table wrapped columns p highlight=2.1:grey colspan=3.1:2 -->\n| Metric | Actual |\n| --- | --- |\n"
     "| Bugs | 8 |\n| Notes: see <a href=\"#x\">above</a> |  |"},
    {"cells_merged_in_a_row",
     "<table><thead><tr><th>Metric</th><th>Target</th><th>Actual</th></tr></thead><tbody><tr><td>Velocity</td>"
     "<td>40</td><td>44</td></tr><tr><td colspan=\"3\">Notes: carry-over explained above</td></tr></tbody></table>",
     "<!-- velmora-table colspan=3.1:3 rows=thead -->\n| Metric | Target | Actual |\n| --- | --- | --- |\n"
     "| Velocity | 40 | 44 |\n| Notes: carry-over explained above |  |  |"},
    {"merged_header_and_highlighted_cells",
     "<table class=\"wrapped\"><colgroup><col /><col /><col /></colgroup><tbody><tr><th colspan=\"2\"><p>Env</p>"
     "</th><th><p>Owner</p></th></tr><tr><td><p>prod</p></td><td class=\"highlight-grey\" "
     "data-highlight-colour=\"grey\" colspan=\"2\"><p>ops</p></td></tr><tr><td><p>a</p></td><td><p /></td>"
     "<td colspan=\"1\"><p>c</p></td></tr></tbody></table>",
     "<!-- velmora-table wrapped columns p highlight=2.2:grey colspan=1.1:2,2.2:2,3.3 -->\n"
     "| Env |  | Owner |\n| --- | --- | --- |\n| prod | ops |  |\n| a |  | c |"},
    {"cells_merged_in_a_column",
     "<table><tbody><tr><th>A</th><th>B</th><th>C</th></tr><tr><td rowspan=\"2\">x</td><td>1</td><td>2</td></tr>"
     "<tr><td>3</td><td>4</td></tr></tbody></table>",
     "<!-- velmora-table rowspan=2.1:2 -->\n| A | B | C |\n| --- | --- | --- |\n| x | 1 | 2 |\n|  | 3 | 4 |"},
    {"cell_merged_across_rows_and_columns",
     "<table><tbody><tr><th>A</th><th>B</th><th>C</th></tr><tr><td>1</td><td rowspan=\"2\" colspan=\"2\">big</td></tr>"
     "<tr><td>3</td></tr><tr><td>5</td><td class=\"highlight-grey\" data-highlight-colour=\"grey\">6</td><td>7</td>"
     "</tr></tbody></table>",
     "<!-- velmora-table highlight=4.2:grey colspan=2.2:2 rowspan=2.2:2 -->\n| A | B | C |\n| --- | --- | --- |\n"
     "| 1 | big |  |\n| 3 |  |  |\n| 5 | 6 | 7 |"},
    {"old_editor_attributes",
     "<table border=\"1\" cellpadding=\"4\" class=\"grid\"><tbody><tr><th>Rack</th><th>Row</th></tr><tr><td>R1</td>"
     "<td>A</td></tr></tbody></table>",
     "<!-- velmora-table class=grid attrs=border:1,cellpadding:4 -->\n| Rack | Row |\n| --- | --- |\n| R1 | A |"},
    {"attribute_no_marker_says_keeps_the_markup",
     "<table style=\"width: 50%\"><tbody><tr><th>a</th></tr><tr><td><ul><li>b</li></ul></td></tr></tbody></table>",
     "<!-- velmora-table html -->\n<table style=\"width: 50%\">\n<tbody>\n<tr>\n<th>a</th>\n</tr>\n<tr>\n<td>\n\n- b\n\n"
     "</td>\n</tr>\n</tbody>\n</table>"},
    {"table_in_a_cell",
     "<table><tbody><tr><th><p>Outer</p></th></tr><tr><td><table><tbody><tr><th>a</th></tr></tbody></table>"
     "</td></tr></tbody></table>",
     "<!-- velmora-table html p -->\n<table>\n<tbody>\n<tr>\n<th>Outer</th>\n</tr>\n<tr>\n<td>\n\n| a |\n| --- |\n\n"
     "</td>\n</tr>\n</tbody>\n</table>"},
    {"widths_written_without_semicolons",
     "<table><colgroup><col style=\"width: 120px\" /><col style=\"width: 80px\" /></colgroup><tbody><tr><th>a</th>"
     "<th>b</th></tr></tbody></table>",
     "<!-- velmora-table widths=120px,80px col-style=no-semicolon -->\n| a | b |\n| --- | --- |"},
    {"header_row_alone", "<table><thead><tr><th>a</th><th>b</th></tr></thead></table>",
     "<!-- velmora-table rows=head -->\n| a | b |\n| --- | --- |"},
    {"content_wrapper_in_a_cell",
     "<table><tbody><tr><th>k</th></tr><tr><td><div class=\"content-wrapper\"><p>v <em>x</em></p></div></td></tr>"
     "</tbody></table>",
     "| k |\n| --- |\n| <div class=\"content-wrapper\"><p>v *x*</p></div> |"},
    {"pipe_table_of_a_style_width",
     "<table class=\"relative-table\" style=\"width: 50.0%;\"><tbody><tr><th>a</th></tr></tbody></table>",
     "<!-- velmora-table class=relative-table style-width=50.0% -->\n| a |\n| --- |"},
    // An HTML table's own facts on its marker, its tags bare.
    {"html_table_of_a_head_and_columns",
     "<table class=\"relative-table wrapped\" style=\"width: 61.8%;\"><colgroup><col style=\"width: 24.5%;\" /><col />"
     "</colgroup><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td><ul><li>x</li></ul></td><td>y</td></tr>"
     "</tbody></table>",
     "<!-- velmora-table html class=relative-table+wrapped style-width=61.8% widths=24.5%, rows=thead -->\n<table>\n"
     "<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n<tr>\n<td>\n\n- x\n\n</td>\n<td>y</td>\n</tr>\n</table>"},
    {"html_table_of_rows_in_no_section",
     "<table class=\"wrapped\"><colgroup><col /><col /></colgroup><tr><td><h3>x</h3></td><td><p>y</p></td></tr></table>",
     "<!-- velmora-table html wrapped columns=2 p rows=bare -->\n<table>\n<tr>\n<td>\n\n### x\n\n</td>\n<td>y</td>\n</tr>\n"
     "</table>"},
    // Cells of one line as Markdown between their tags, the others between
    // blank lines.
    {"aligned_paragraph_and_bare_cell_on_their_lines",
     "<table><tbody><tr><th><p style=\"text-align: center;\">Step</p></th><th>How</th></tr><tr><td><p>a</p>"
     "<p>b</p></td><td><p>x \\ y</p></td></tr></tbody></table>",
     "<!-- velmora-table html p align=1.1:center inline=1.2 -->\n<table>\n<tbody>\n<tr>\n<th>Step</th>\n<th>How</th>\n"
     "</tr>\n<tr>\n<td>\n\na\n\nb\n\n</td>\n<td>x \\\\ y</td>\n</tr>\n</tbody>\n</table>"},
};

// A table of one header row and data rows, bare text in its cells, needs no marker, as
// content_wrapper_in_a_cell shows. Anything else has to be said: head=column and head=none because
// a pipe table has a first row above its dashes whether or not the cells are headers, rows=thead,
// rows=head and rows=bare for how the rows are sectioned. A cell holding a list, code or another
// table turns the whole table into HTML with Markdown in its cells.
INSTANTIATE_TEST_SUITE_P(Tables, PulledTable, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Lists that mix items whose text is in a paragraph with items of bare
// text: a tight list whose marker names the paragraph items, where each
// holds its paragraph first and lists alone after it; any other mix keeps
// the list's markup.
const Form kMixedLists[] = {
    {"paragraph_item_then_nested_list",
     "<ol><li><p>Back up your configuration</p></li><li>Run the installer<ol><li>choose <em>Upgrade</em></li>"
     "<li>keep the data directory</li></ol></li><li>Restart the service</li></ol>",
     "<!-- velmora-list p=1 -->\n1. Back up your configuration\n1. Run the installer\n   1. choose *Upgrade*\n"
     "   1. keep the data directory\n1. Restart the service"},
    {"paragraph_items_with_lists_and_a_start",
     "<ol start=\"3\"><li><p>a</p><ul><li>n</li></ul></li><li>b</li><li><p>c</p></li></ol>",
     "<!-- velmora-list p=1,3 -->\n3. a\n   - n\n1. b\n1. c"},
    {"text_before_a_paragraph_keeps_the_markup", "<ul><li>a<p>b</p></li><li><p>c</p></li></ul>",
     "<ul><li>a<p>b</p></li><li><p>c</p></li></ul>"},
    {"two_paragraphs_keep_the_markup", "<ul><li><p>a</p><p>b</p></li><li>c</li></ul>",
     "<ul><li><p>a</p><p>b</p></li><li>c</li></ul>"},
    {"nested_mixed_list_names_its_paragraph_items", "<ul><li>x<ul><li><p>a</p></li><li>b</li></ul></li></ul>",
     "- x\n  <!-- velmora-list p=1 -->\n  - a\n  - b"},
};

// The numbers after p= count items from 1, whatever number the list starts at: in
// paragraph_items_with_lists_and_a_start the list begins at 3 and p=1,3 means its first and third
// items, a and c. Items after the first are written "1." because CommonMark takes a list's start
// from its first item and ignores the other numbers.
INSTANTIATE_TEST_SUITE_P(MixedLists, PulledTable, ::testing::ValuesIn(kMixedLists),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Layouts whose sections and cells carry attributes: the editors' ids are
// left out, the others stand on the section's header lines, after a cell's
// separator and on the marker line that starts the layout.
const Form kLayouts[] = {
    {"cloud_editor_ids_and_breakout_width",
     "<ac:layout ac:local-id=\"l1\"><ac:layout-section ac:type=\"two_equal\" ac:breakout-mode=\"wide\" "
     "ac:breakout-width=\"1800\" ac:local-id=\"s1\"><ac:layout-cell ac:local-id=\"c1\"><p local-id=\"p1\">a</p>"
     "</ac:layout-cell><ac:layout-cell ac:local-id=\"c2\"><ul><li>b</li></ul></ac:layout-cell></ac:layout-section>"
     "<ac:layout-section ac:type=\"single\" ac:breakout-width=\"760\"><ac:layout-cell /></ac:layout-section>"
     "</ac:layout>",
     "~~~~velmora-layout-section two_equal\nbreakout-mode: wide\nbreakout-width: 1800\n--- cell ---\na\n"
     "--- cell ---\n- b\n~~~~\n\n~~~~velmora-layout-section single\nbreakout-width: 760\n--- cell ---\n~~~~"},
    {"cell_and_layout_attributes",
     "<p>x</p><ac:layout ac:foo=\"1 2\"><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell ac:width=\"33.3\" "
     "ac:title=\"a=b c\"><p>a</p></ac:layout-cell><ac:layout-cell ac:note=\"\"><p>b</p></ac:layout-cell>"
     "</ac:layout-section></ac:layout><ac:layout ac:local-id=\"l2\"><ac:layout-section ac:type=\"single\">"
     "<ac:layout-cell><p>c</p></ac:layout-cell></ac:layout-section></ac:layout>",
     "x\n\n<!-- velmora-layout foo=1%202 -->\n~~~~velmora-layout-section two_equal\n"
     "--- cell --- width=33.3 title=a%3Db%20c\na\n--- cell --- note=\nb\n~~~~\n\n<!-- velmora-layout -->\n"
     "~~~~velmora-layout-section single\n--- cell ---\nc\n~~~~"},
};

// Values are percent-encoded where a space or an equals sign would break the list of words: "1 2"
// becomes 1%202 and "a=b c" becomes a%3Db%20c. An attribute with an empty value keeps its name and
// sign, as in note=. The second layout of cell_and_layout_attributes has only an editor's id,
// which is dropped, yet gets a bare marker: sections that merely follow one another belong to one
// layout, as the first entry shows.
INSTANTIATE_TEST_SUITE_P(Layouts, PulledTable, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Elements that wrap blocks: their blocks are Markdown between the
// wrapper's marker lines (or, without attributes, its tags), in any
// container, a span of blocks too.
const Form kWrappers[] = {
    {"data_center_content_wrapper",
     "<div class=\"content-wrapper\">\n<p>Two people a week.</p>\n<ac:task-list>\n<ac:task>\n<ac:task-id>3</ac:task-id>\n"
     "<ac:task-status>incomplete</ac:task-status>\n<ac:task-body>Publish the rota</ac:task-body>\n</ac:task>\n"
     "</ac:task-list>\n</div>",
     "<!-- velmora-wrapper div class=content-wrapper -->\n\nTwo people a week.\n\n"
     "- [ ] Publish the rota <!-- velmora-task 3 -->\n\n<!-- velmora-wrapper-end -->"},
    {"nested_wrappers_and_a_span_of_blocks",
     "<p>a</p><span class=\"x\" data-kind=\"note a\"><p>in span</p><div id=\"d1\"><p>deep</p></div></span>",
     "a\n\n<!-- velmora-wrapper span class=x data-kind=note%20a -->\n\nin span\n\n"
     "<!-- velmora-wrapper div id=d1 -->\n\ndeep\n\n<!-- velmora-wrapper-end -->\n\n<!-- velmora-wrapper-end -->"},
    {"wrapper_with_a_macro_in_a_cell",
     "<table><tbody><tr><th>Step</th><td><div class=\"content-wrapper\"><p>Run:</p>"
     "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[make]]></ac:plain-text-body>"
     "</ac:structured-macro></div></td></tr></tbody></table>",
     "<!-- velmora-table html -->\n<table>\n<tbody>\n<tr>\n<th>Step</th>\n<td>\n\n"
     "<!-- velmora-wrapper div class=content-wrapper -->\n\nRun:\n\n"
     "~~~velmora-code\nmake\n~~~\n\n<!-- velmora-wrapper-end -->\n\n</td>\n</tr>\n</tbody>\n</table>"},
    // The editor's id is its bookkeeping: the bare tags stand.
    {"div_with_an_id_of_the_editor", "<div local-id=\"a1\"><p>x</p></div>", "<div>\n\nx\n\n</div>"},
};

// End markers carry no name, so they close wrappers from the inside out: in
// nested_wrappers_and_a_span_of_blocks the first one ends the div and the second the span. The
// blank lines around a marker belong to the form. A wrapper without attributes to tell, like the
// div that has only a local-id, is written as plain tags, which need no marker.
INSTANTIATE_TEST_SUITE_P(Wrappers, PulledTable, ::testing::ValuesIn(kWrappers),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Facts that would make the marker line longer than one short line keep
// the table's markup, its cells still Markdown: on their lines while the
// marker of such cells is short, else between blank lines.
TEST(PulledTableMarker, TooLongAMarkerLeavesTheTableHtml) {
  // Two forms of the same wide table: plain paragraphs in the cells, whose short marker survives
  // on the HTML table, and right-aligned paragraphs, whose positions would again make the marker
  // too long.
  for (const bool aligned : {false, true}) {
    // Both rounds run the same assertion lines, so without this note a failure would not tell
    // which kind of cell it came from.
    SCOPED_TRACE(aligned ? "aligned cells" : "plain cells");
    std::string columns, cells;
    // With 24 columns the widths alone take 24 times the 7 characters of "100.0px" and 23 commas,
    // 191 characters in all. Alignment would add 24 entries from 1.1:right to 1.24:right, 254
    // characters with their commas. Lowering the count could bring the facts back onto the marker
    // and make the expectations below wrong.
    for (int i = 0; i < 24; ++i) {
      columns += "<col style=\"width: 100.0px;\" />";
      // The cells read c0 to c23, so the last one can be searched for by its text. The conversion
      // to std::string is needed because two character pointers cannot be joined with a plus sign.
      cells += std::string(aligned ? "<td><p style=\"text-align: right;\">" : "<td><p>") + "c" + std::to_string(i) +
               "</p></td>";
    }
    // One row of data cells without a header. The column group stands before the table body, where
    // HTML expects it and where the kept markup is looked for below.
    const std::string storage =
        "<table><colgroup>" + columns + "</colgroup><tbody><tr>" + cells + "</tr></tbody></table>";
    const std::string markdown = storage_to_markdown(storage);
    // The start of the text shows where each fact went. The widths stay in the column group as
    // markup in both rounds. Plain cells still get a marker with html and p, which says their text
    // sat in paragraphs; aligned cells get no marker line at all, so the text opens with the table
    // tag itself.
    EXPECT_TRUE(markdown.starts_with(std::string(aligned ? "" : "<!-- velmora-table html p -->\n") +
                                     "<table>\n<colgroup><col style=\"width: 100.0px;\" />"))
        << markdown;
    // Plain cells stay on their lines, and looking for c23 proves it for the last column and not
    // just the first. Aligned cells have their content set off by blank lines, where the paragraph
    // and its style can stand.
    EXPECT_NE(markdown.find(aligned ? "<td>\n\n" : "<td>c23</td>"), std::string::npos) << markdown;
    // Whatever form the wide table takes, it must come back as the same tree and pull the same
    // again, so falling back to markup costs no width and no alignment.
    EXPECT_EQ(testing::storage_round_trip_problem(storage), "");
  }
}

// Markers typed or edited by hand push to storage that keeps the
// invariants, whatever they name that the table lacks.
TEST(PulledTableMarker, HandWrittenMarkersPushToStableStorage) {
  // Most of these markers disagree with their table in some way: colour=9.9 points outside a table
  // of two rows and two columns, three widths stand over two columns, colspan=1.2:9 reaches past
  // the third column, and several rows are shorter than the header. Since people edit pulled
  // files, push has to turn such input into well-formed storage and not refuse it.
  const char* markdowns[] = {
      "<!-- velmora-table colour=9.9:red,1.1:#fff highlight=2.1:grey p -->\n| a | b |\n| --- | --- |\n| c |",
      "<!-- velmora-table widths=1px,2px,3px head=both th=x -->\n| a | b |\n| :--- | ---: |\n| c | d |\n| e | f |",
      "<!-- velmora-table p head=none -->\n| a<br />b | `c` |\n| --- | --- |\n|  | **d** |",
      "<!-- velmora-table wrapped columns -->\n\n| a |\n| --- |\n\ntext",
      "<table>\n<tr>\n<td>\n\n<!-- velmora-table head=column p -->\n| k | v |\n| --- | --- |\n\n</td>\n</tr>\n</table>",
      "<!-- velmora-table colspan=1.1,5.5 rowspan=2.1 align=1.2:justify,9.1:left -->\n| a | b |\n| --- | --- |\n| c |",
      "<!-- velmora-table p align=2.1:center -->\n| a |\n| --- |\n| c<br />d |",
      // Text typed into a cell a merged cell spans keeps its own cell.
      "<!-- velmora-table colspan=2.1:2 -->\n| a | b |\n| --- | --- |\n| c | typed |",
      "<!-- velmora-table colspan=1.2:9,2.1:2 p -->\n| a | b | c |\n| --- | --- | --- |\n| d |",
      // And into a cell a merged cell above spans.
      "<!-- velmora-table rowspan=1.1:3 -->\n| a | b |\n| --- | --- |\n| typed | c |\n|  | d |",
      "<!-- velmora-table rowspan=1.2:2,1.1:2 colspan=1.1:2 -->\n| a | b |\n| --- | --- |\n|  |  |",
  };
  // The helper pushes the Markdown first and then checks the storage it got as a body of its own.
  // It does not compare the second Markdown with the one typed here, so a marker may come back
  // corrected; what matters is that it stops changing after that.
  for (const char* md : markdowns) EXPECT_EQ(testing::markdown_round_trip_problem(md), "") << md;
}

// Bodies a pipe table must not take for its own: each comes back the same
// however it pulls.
TEST(PulledTableMarker, OddTablesComeBack) {
  // Each body has something that could be misread once its cells are written as Markdown: text
  // that looks like a closing cell tag, a line of backticks in a paragraph, a comment spelt like a
  // marker, cells reading --- or :-: that resemble a delimiter row, or cells in paragraphs beside
  // bare ones. No expected Markdown is given, so the form chosen for them is free to change.
  const char* bodies[] = {
      "<table><tbody><tr><td><p>a</p></td><td>x</td></tr><tr><td><p>&lt;/td&gt; b</p></td><td><p>c</p>"
      "<p>d</p></td></tr></tbody></table>",
      "<table><tbody><tr><th><p>A</p></th></tr><tr><td><h2>Title</h2><ac:structured-macro ac:name=\"toc\" />"
      "</td></tr></tbody></table>",
      "<table><tbody><tr><td><p><br /></p></td><td><ul><li>x</li></ul></td></tr></tbody></table>",
      "<table><tbody><tr><td>text <em>x</em><ul><li>y</li></ul>tail</td></tr></tbody></table>",
      "<table class=\"a\"><tbody class=\"b\"><tr class=\"c\"><td><p>x</p><table><tbody><tr><td><p>in</p></td>"
      "<td><ol><li>1</li></ol></td></tr></tbody></table></td></tr></tbody></table>",
      "<table><tbody><tr><th><p>a</p></th><th><p>b</p></th></tr><tr><td data-highlight-colour=\"x&quot;y\"><p>1</p>"
      "</td><td><p>2</p></td></tr></tbody></table>",
      "<table><thead><tr><th><p>h</p></th></tr></thead><tbody><tr><td><p>v</p></td></tr></tbody></table>",
      "<table><tbody><tr><td><p>a\n```\nb</p></td><td><ul><li>x</li></ul></td></tr></tbody></table>",
      // A column group of no column, which no marker word counts.
      "<table data-layout=\"default\"><colgroup></colgroup><tbody><tr><td><ul><li>x</li></ul></td></tr></tbody></table>",
      "<table><tbody><tr><td>a <!-- velmora-table p --></td><td><ul><li>x</li></ul></td></tr></tbody></table>",
      "<table><tbody><tr><td><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">Done"
      "</ac:parameter></ac:structured-macro></td><td><ul><li>x</li></ul></td></tr></tbody></table>",
      "<table><tbody><tr><td><ac:structured-macro ac:name=\"toc\" /> 40</td><td><ul><li>x</li></ul></td></tr>"
      "</tbody></table>",
      "<table><tbody><tr><th><p>a</p><!-- kept --></th></tr><tr><td><p>b</p></td></tr></tbody></table>",
      "<table><tbody><tr><td><p /></td><td><p> </p></td></tr><tr><td><p>---</p></td><td><p>:-:</p></td></tr>"
      "</tbody></table>",
      "<table><tbody><tr><td><p><br /></p></td></tr></tbody></table>",
  };
  // Runs with the default checks, so tree and stability both count. The body is streamed into the
  // message because these entries have no names, and the loop goes on after a failure.
  for (const char* body : bodies) EXPECT_EQ(testing::storage_round_trip_problem(body), "") << body;
}

// Builds a code macro from string literals; the argument must be a literal too, since the compiler
// joins the parts. The text goes into a CDATA section as it is, so a caller who wants "]]>" in the
// code has to split it: CODE("a]]]]><![CDATA[>b\n\n") makes two sections, "a]]" and ">b" with its
// line breaks, which together read a]]>b.
#define CODE(text) \
  "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[" text "]]></ac:plain-text-body></ac:structured-macro>"
// The argument is storage and not plain text, so it brings its own paragraphs, and other macros
// can be joined into it, as in INFO("<p>b</p>" CODE("x\n")).
#define INFO(body) "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body>" body "</ac:rich-text-body></ac:structured-macro>"

// Macros inside list items take their fences indented into the item, and an
// admonition inside another fence its own fence there, each giving back its
// text byte for byte.
const Form kNested[] = {
    {"code_with_a_cdata_end_in_a_loose_item",
     "<ul><li><p>Patch:</p>" CODE("a]]]]><![CDATA[>b\n\n") "</li><li><p>done</p></li></ul>",
     "- Patch:\n\n  ~~~velmora-code\n  a]]>b\n\n\n  ~~~\n\n- done"},
    {"two_macros_beside_item_text", "<ol><li>Run" CODE("make") CODE("  make test\n") "</li></ol>",
     "1. Run\n   ~~~velmora-code\n   make\n   ~~~\n   ~~~velmora-code\n     make test\n\n   ~~~"},
    {"macro_after_a_macro_whose_body_ends_in_white_space",
     "<ul><li>a<ac:structured-macro ac:name=\"expand\"><ac:rich-text-body><p>x</p>\n</ac:rich-text-body>"
     "</ac:structured-macro>" CODE("ls") "</li></ul>",
     "- a\n  :::velmora-expand\n  x\n  :::\n  ~~~velmora-code\n  ls\n  ~~~"},
    {"noformat_in_a_nested_item",
     "<ul><li>a<ul><li>b<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body><![CDATA[x\n  y]]>"
     "</ac:plain-text-body></ac:structured-macro></li></ul></li><li>c</li></ul>",
     "- a\n  - b\n    ~~~velmora-noformat\n    x\n      y\n    ~~~\n- c"},
    {"admonition_holding_a_list_in_an_item",
     "<ul><li><p>Note</p><ac:structured-macro ac:name=\"warning\"><ac:rich-text-body><p>Back up.</p><ul><li>db</li>"
     "</ul></ac:rich-text-body></ac:structured-macro></li><li><p>next</p></li></ul>",
     "- Note\n\n  :::velmora-warning\n  Back up.\n\n  - db\n  :::\n\n- next"},
    {"item_of_an_expand_alone",
     "<ul><li><ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">More</ac:parameter>"
     "<ac:rich-text-body><p>x</p></ac:rich-text-body></ac:structured-macro></li><li>b</li></ul>",
     "-\n  :::velmora-expand More\n  x\n  :::\n- b"},
    {"list_after_a_list_whose_item_starts_with_a_fence",
     "<ul><li><ac:structured-macro ac:name=\"jira\"><ac:parameter ac:name=\"key\">A-1</ac:parameter>"
     "</ac:structured-macro></li></ul><ul><li>b</li></ul>",
     "-\n  :::velmora-macro jira\n  key: A-1\n  :::\n\n* b"},
    {"macro_between_paragraphs_of_an_item",
     "<ol><li><p>See</p><ac:structured-macro ac:name=\"jira\"><ac:parameter ac:name=\"key\">OPS-1</ac:parameter>"
     "</ac:structured-macro><p>then close it</p></li><li><p>b</p></li></ol>",
     "1. See\n\n   :::velmora-macro jira\n   key: OPS-1\n   :::\n\n   then close it\n\n1. b"},
    {"legacy_macro_in_an_item", "<ul><li>a<ac:macro ac:name=\"toc\"></ac:macro></li></ul>",
     "- a\n  <!-- velmora-macro legacy -->\n  :::velmora-toc\n  :::"},
    // The marker's macro taken out before the fence around it: its body's
    // conversion left the marker as a comment and the macro in its new form.
    {"legacy_admonition_in_an_excerpt",
     "<ac:structured-macro ac:name=\"excerpt\"><ac:rich-text-body><ac:macro ac:name=\"warning\"><ac:rich-text-body>"
     "<p>x</p></ac:rich-text-body></ac:macro></ac:rich-text-body></ac:structured-macro>",
     "::::velmora-excerpt\n<!-- velmora-macro legacy -->\n:::velmora-warning\nx\n:::\n::::"},
    {"admonition_with_code_in_an_expand",
     "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">T</ac:parameter><ac:rich-text-body>"
     "<p>a</p>" INFO("<p>b</p>" CODE("x\n")) "</ac:rich-text-body></ac:structured-macro>",
     ":::velmora-expand T\na\n\n:::velmora-info\nb\n\n~~~velmora-code\nx\n\n~~~\n:::\n:::"},
    {"generic_fences_in_an_expand",
     "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">Tickets</ac:parameter><ac:rich-text-body>"
     "<ac:structured-macro ac:name=\"jira\"><ac:parameter ac:name=\"key\">A-1</ac:parameter></ac:structured-macro>"
     "<ac:structured-macro ac:name=\"panel\"><ac:parameter ac:name=\"title\">P</ac:parameter><ac:rich-text-body>"
     "<p>in panel</p></ac:rich-text-body></ac:structured-macro></ac:rich-text-body></ac:structured-macro>",
     ":::velmora-expand Tickets\n:::velmora-macro jira\nkey: A-1\n:::\n\n:::velmora-macro panel\ntitle: P\n---\n"
     "in panel\n:::\n:::"},
    {"admonition_in_an_excerpt",
     "<ac:structured-macro ac:name=\"excerpt\"><ac:parameter ac:name=\"hidden\">true</ac:parameter>"
     "<ac:rich-text-body>" INFO("<p>n</p>") "</ac:rich-text-body></ac:structured-macro>",
     ":::velmora-excerpt\nhidden: true\n---\n:::velmora-info\nn\n:::\n:::"},
    {"admonition_in_a_generic_macro",
     "<ac:structured-macro ac:name=\"section\"><ac:rich-text-body>" INFO("<p>t</p>") "<p>after</p>"
     "</ac:rich-text-body></ac:structured-macro>",
     ":::velmora-macro section\n---\n:::velmora-info\nt\n:::\n\nafter\n:::"},
    // A legacy macro in the body of another keeps its element: its marker
    // goes to it, also where a later pass reads the outer fence; a body
    // without parameters holding a "---" line takes the generic fence.
    {"legacy_macros_in_an_excerpt_and_an_expand",
     "<ac:structured-macro ac:name=\"excerpt\"><ac:rich-text-body><ac:macro ac:name=\"info\">"
     "<ac:parameter ac:name=\"title\">W</ac:parameter><ac:rich-text-body><p>d</p></ac:rich-text-body></ac:macro>"
     "<p>ask</p></ac:rich-text-body></ac:structured-macro><ac:structured-macro ac:name=\"expand\">"
     "<ac:rich-text-body><ac:macro ac:name=\"info\"><ac:rich-text-body><p>d</p></ac:rich-text-body></ac:macro>"
     "</ac:rich-text-body></ac:structured-macro>",
     "::::velmora-macro excerpt\n---\n<!-- velmora-macro legacy -->\n:::velmora-macro info\ntitle: W\n---\nd\n:::\n\n"
     "ask\n::::\n\n::::velmora-expand\n<!-- velmora-macro legacy -->\n:::velmora-info\nd\n:::\n::::"},
    {"break_in_an_excerpt",
     "<ac:structured-macro ac:name=\"excerpt\"><ac:rich-text-body><p>a</p><hr /><p>b</p></ac:rich-text-body>"
     "</ac:structured-macro>",
     ":::velmora-macro excerpt\n---\na\n\n---\n\nb\n:::"},
    {"admonition_in_an_item_in_an_expand",
     "<ac:structured-macro ac:name=\"expand\"><ac:rich-text-body><ul><li><p>a</p>" INFO("<p>i</p>")
     "</li><li><p>b</p></li></ul></ac:rich-text-body></ac:structured-macro>",
     ":::velmora-expand\n- a\n\n  :::velmora-info\n  i\n  :::\n\n- b\n:::"},
};

// A list's start, type and class stand on a marker line before it; a style,
// an item's attributes and those of a nested list keep the markup.
const Form kListForms[] = {
    // An item that opens with a list has that list's first line on its
    // marker's line; an extension block stays storage inside its item.
    {"item_opening_with_a_list",
     "<ol><li><ul><li><p>a</p></li><li><p>b</p></li></ul></li><li><p>c</p></li></ol>",
     "1. - a\n\n   - b\n\n1. c"},
    {"extension_block_in_an_item",
     "<ul><li><p>Decide:</p><ac:adf-extension><ac:adf-node type=\"decision-list\"><ac:adf-content>x"
     "</ac:adf-content></ac:adf-node><ac:adf-fallback><p>x</p></ac:adf-fallback></ac:adf-extension></li>"
     "<li><p>Write.</p></li></ul>",
     "- Decide:\n\n  ```velmora-storage\n<ac:adf-extension><ac:adf-node type=\"decision-list\"><ac:adf-content>x"
     "</ac:adf-content></ac:adf-node><ac:adf-fallback><p>x</p></ac:adf-fallback></ac:adf-extension>\n```\n\n"
     "- Write."},
    // Code in an item is a fence inside it; in a loose list a nested list
    // stands right under its item's paragraph, as people write it.
    {"code_and_a_nested_list_in_loose_items",
     "<ol><li><p>Install:</p><pre><code class=\"language-sh\">make\n</code></pre></li><li><p>Clone:</p>"
     "<ul><li>ssh</li><li>https</li></ul></li></ol>",
     "1. Install:\n\n   ```sh\n   make\n   ```\n\n1. Clone:\n   - ssh\n   - https"},
    {"start_one", "<ol start=\"1\"><li>x</li><li>y</li></ol>", "<!-- velmora-list start=1 -->\n1. x\n1. y"},
    {"type", "<ol type=\"a\"><li>x</li></ol>", "<!-- velmora-list type=a -->\n1. x"},
    {"start_and_type", "<ol start=\"3\" type=\"i\"><li>x</li></ol>", "<!-- velmora-list type=i -->\n3. x"},
    {"classes_on_a_bullet_list", "<ul class=\"steps wide\"><li>x</li></ul>",
     "<!-- velmora-list class=steps+wide -->\n- x"},
    {"start_one_with_code_in_items",
     "<ol start=\"1\"><li><p>Stop:</p><ac:structured-macro ac:name=\"code\"><ac:plain-text-body>"
     "<![CDATA[systemctl stop db\n]]></ac:plain-text-body></ac:structured-macro></li><li><p>Check</p></li></ol>",
     "<!-- velmora-list start=1 -->\n1. Stop:\n\n   ~~~velmora-code\n   systemctl stop db\n\n   ~~~\n\n1. Check"},
    {"marked_list_inside_an_item_of_another",
     "<p>a</p><ol type=\"A\"><li>x<ul><li>y</li></ul></li></ol><p>b</p>",
     "a\n\n<!-- velmora-list type=A -->\n1. x\n   - y\n\nb"},
    {"style_stays_markup", "<ol style=\"list-style-type: lower-alpha;\"><li>x</li></ol>",
     "<ol style=\"list-style-type: lower-alpha;\"><li>x</li></ol>"},
    {"nested_start_one_on_an_indented_marker", "<ul><li>a<ol start=\"1\"><li>x</li></ol></li></ul>",
     "- a\n  <!-- velmora-list start=1 -->\n  1. x"},
    {"class_with_a_quote_stays_markup", "<ul class=\"a&quot;b\"><li>x</li></ul>",
     "<ul class=\"a&quot;b\"><li>x</li></ul>"},
    // A list after a marked one takes the other delimiter as after any list,
    // or it would join the list before; its own marker line parts it already.
    {"list_after_a_list_with_a_marker_line", "<ul><li><p>a</p></li><li>b</li></ul><ul><li>c</li></ul>",
     "<!-- velmora-list p=1 -->\n- a\n- b\n\n* c"},
    {"empty_item_after_a_checked_box_in_a_marked_list",
     "<ul><li><p>a</p></li><li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> </li></ul><ul><li></li></ul>",
     "<!-- velmora-list p=1 -->\n- a\n- <input type=\"checkbox\" checked=\"\" disabled=\"\" />\n\n*"},
    {"ordered_list_after_a_marked_one", "<ol start=\"1\"><li>x</li></ol><ol><li>y</li></ol>",
     "<!-- velmora-list start=1 -->\n1. x\n\n1) y"},
    {"marked_list_after_a_list_keeps_its_delimiter", "<ul><li>a</li></ul><ul class=\"c\"><li>b</li></ul>",
     "- a\n\n<!-- velmora-list class=c -->\n- b"},
};

// A start of 3 is carried by the first item's number, but an explicit start="1" looks like no
// start at all, hence the marker start=1. Two lists in a row would merge in Markdown, so the
// second changes its delimiter: "*" after "-", or "1)" after "1.". A second list that has a marker
// line of its own is already parted and keeps the usual one. Classes are joined with a plus sign,
// so "steps wide" becomes steps+wide.
INSTANTIATE_TEST_SUITE_P(Lists, PulledForm, ::testing::ValuesIn(kListForms),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// In kNested a fence is indented to its item's content: two columns after "- ", three after "1. ",
// four in a nested bullet. An item that opens with a macro leaves its bullet alone on a line. Code
// keeps its own final line break beside the one that belongs to the fence, so "make" and "make\n"
// differ by one blank line. An outer fence gets a fourth colon where a legacy macro with its
// marker is inside; plain nesting keeps three.
INSTANTIATE_TEST_SUITE_P(Nested, PulledForm, ::testing::ValuesIn(kNested),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Constructs that Markdown carries with the dialect's markers and
// placeholder links: anchors and emoticons in headings, images with what a
// Markdown image cannot say, dates, text outside any block, and task lists
// nested in a task's body.
const Form kInlineForms[] = {
    {"heading_starting_with_an_anchor",
     "<h2><ac:structured-macro ac:name=\"anchor\" ac:schema-version=\"1\" ac:macro-id=\"a1\">"
     "<ac:parameter ac:name=\"\">setup</ac:parameter></ac:structured-macro>Setup</h2>",
     "## <!-- velmora-anchor setup -->Setup"},
    {"heading_with_an_anchor_between_text",
     "<h3>Step <ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"\">a b--c%</ac:parameter>"
     "</ac:structured-macro> two</h3>",
     "### Step <!-- velmora-anchor a%20b-%2Dc%25 --> two"},
    {"anchor_inside_a_paragraph",
     "<p>see <ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"\">x</ac:parameter>"
     "</ac:structured-macro>here</p>",
     "see <!-- velmora-anchor x -->here"},
    {"heading_with_a_cloud_emoticon",
     "<h2>Done <ac:emoticon ac:name=\"tick\" ac:emoji-shortname=\":check_mark:\" ac:emoji-id=\"2714\" "
     "ac:emoji-fallback=\"\u2714\" /></h2>",
     "## Done [\u2714](velmora-emoticon://emoticon?name=tick&emoji-shortname=%3Acheck_mark%3A&emoji-id=2714"
     "&emoji-fallback=%E2%9C%94)"},
    {"paragraph_starting_with_an_emoticon", "<p><ac:emoticon ac:name=\"warning\" /> mind the gap</p>",
     "[warning](velmora-emoticon://emoticon?name=warning) mind the gap"},
    {"sized_attachment_image",
     "<p><ac:image ac:height=\"250\" ac:width=\"400\" ac:align=\"center\"><ri:attachment ri:filename=\"x.png\" "
     "ri:version-at-save=\"2\" /></ac:image></p>",
     "![](attachments/x.png)<!-- velmora-image height=250 width=400 align=center -->"},
    {"cloud_image_with_caption",
     "<ac:image ac:align=\"center\" ac:layout=\"center\" ac:original-height=\"1080\" ac:original-width=\"1920\" "
     "ac:custom-width=\"true\" ac:alt=\"a\" ac:title=\"t\" ac:width=\"760\"><ri:attachment ri:filename=\"x.png\" />"
     "<ac:caption><p>Fig. 1</p></ac:caption></ac:image><p>after</p>",
     "<!-- velmora-unwrapped -->\n![a](attachments/x.png \"Fig. 1\")<!-- velmora-image caption align=center "
     "layout=center original=1920x1080 custom-width=true title=t width=760 -->\n\nafter"},
    // A title alone is the Markdown image's, as a person writes it.
    {"attachment_image_with_a_title",
     "<p><ac:image ac:alt=\"a\" ac:title=\"Offsite, &quot;June&quot;\"><ri:attachment ri:filename=\"x.png\" />"
     "</ac:image></p>",
     "![a](attachments/x.png \"Offsite, \\\"June\\\"\")"},
    // However long what the Cloud editor writes on an image, the marker
    // carries it and the list stays Markdown.
    {"long_captioned_image_in_a_list_item",
     "<ol><li><p>Open it.</p><ac:image ac:align=\"center\" ac:layout=\"center\" ac:original-height=\"720\" "
     "ac:original-width=\"1280\" ac:custom-width=\"true\" ac:local-id=\"9f54616d38cb\" ac:alt=\"console.png\" "
     "ac:width=\"480\"><ri:attachment ri:filename=\"console.png\" ri:version-at-save=\"1\" /><ac:caption><p>The "
     "<strong>Deploy</strong> button sits at the top right of the release page, next to the notes</p></ac:caption>"
     "<ac:adf-mark key=\"border\" size=\"2\" color=\"#091e4224\" /></ac:image></li><li><p>Confirm.</p></li></ol>",
     "1. Open it.\n\n   <!-- velmora-unwrapped -->\n   ![console.png](attachments/console.png \"The **Deploy** button "
     "sits at the top right of the release page, next to the notes\")<!-- velmora-image rich-caption align=center "
     "layout=center original=1280x720 custom-width=true width=480 mark=key:border,size:2,color:#091e4224 -->\n\n"
     "1. Confirm."},
    // A cell an HTML table cannot write, inline content holding a storage
    // element, is kept as storage inside its cell, not the table.
    {"image_cell_beside_a_heading_cell",
     "<table><tbody><tr><td><h3>Confirm</h3></td><td><ac:image ac:width=\"200\"><ri:attachment "
     "ri:filename=\"c.png\" /></ac:image></td></tr></tbody></table>",
     "<!-- velmora-table html -->\n<table>\n<tbody>\n<tr>\n<td>\n\n### Confirm\n\n</td>\n<td>![](attachments/c.png)<!-- velmora-image width=200 --></td>\n</tr>\n</tbody>\n</table>"},
    {"emoticon_in_the_head_of_a_head_only_table",
     "<table><thead><tr><th><ac:emoticon ac:name=\"tick\" /> Signed</th><th>Reproducible</th></tr></thead></table>",
     "<!-- velmora-table rows=head -->\n| [tick](velmora-emoticon://emoticon?name=tick) Signed | Reproducible |\n| --- | --- |"},
    {"image_of_an_address", "<p><ac:image><ri:url ri:value=\"https://example.com/a.png\" /></ac:image></p>",
     "![](https://example.com/a.png)<!-- velmora-image url -->"},
    {"sized_image_of_an_address_in_text",
     "<p>See <ac:image ac:height=\"50\" ac:alt=\"\"><ri:url ri:value=\"https://example.com/y.png\" /></ac:image> here</p>",
     "See ![](https://example.com/y.png)<!-- velmora-image url height=50 alt= --> here"},
    {"dates_in_text_and_tasks",
     "<p>due <time datetime=\"2024-03-15\" /></p><ac:task-list><ac:task><ac:task-id>4</ac:task-id>"
     "<ac:task-status>incomplete</ac:task-status><ac:task-body>by <time datetime=\"2024-04-01\" />"
     "</ac:task-body></ac:task></ac:task-list>",
     "due [2024-03-15](velmora-time://time?datetime=2024-03-15)\n\n"
     "- [ ] by [2024-04-01](velmora-time://time?datetime=2024-04-01) <!-- velmora-task 4 -->"},
    {"mention_in_a_cell",
     "<table><tbody><tr><th>Owner</th></tr><tr><td><ac:link><ri:user ri:account-id=\"a1\" /></ac:link></td></tr>"
     "</tbody></table>",
     "| Owner |\n| --- |\n| [a1](velmora-user://user?account-id=a1) |"},
    {"text_outside_any_block", "Legacy <strong>text</strong><p>para</p>more",
     "<!-- velmora-unwrapped -->\nLegacy **text**\n\npara\n\n<!-- velmora-unwrapped -->\nmore"},
    {"task_lists_nested_in_task_bodies",
     "<ac:task-list><ac:task><ac:task-id>1</ac:task-id><ac:task-status>incomplete</ac:task-status><ac:task-body>parent"
     "<ac:task-list><ac:task><ac:task-id>2</ac:task-id><ac:task-status>complete</ac:task-status><ac:task-body>child"
     "<ac:task-list><ac:task><ac:task-id>3</ac:task-id><ac:task-status>incomplete</ac:task-status><ac:task-body>deep"
     "</ac:task-body></ac:task></ac:task-list></ac:task-body></ac:task></ac:task-list></ac:task-body></ac:task>"
     "<ac:task><ac:task-id>4</ac:task-id><ac:task-status>complete</ac:task-status><ac:task-body>last</ac:task-body>"
     "</ac:task></ac:task-list>",
     "- [ ] parent <!-- velmora-task 1 -->\n  - [x] child <!-- velmora-task 2 -->\n    - [ ] deep <!-- velmora-task 3 -->\n"
     "- [x] last <!-- velmora-task 4 -->"},
    {"emoticon_and_date_outside_blocks", "<ac:emoticon ac:name=\"smile\" /> <time datetime=\"2024-01-02\" />"
     "<ac:task-list><ac:task><ac:task-status>complete</ac:task-status><ac:task-body>t</ac:task-body></ac:task>"
     "</ac:task-list><strong>after</strong>",
     "<!-- velmora-unwrapped -->\n[smile](velmora-emoticon://emoticon?name=smile) "
     "[2024-01-02](velmora-time://time?datetime=2024-01-02)\n\n- [x] t\n\n<!-- velmora-unwrapped -->\n**after**"},
    {"div_holding_text_and_blocks", "<div>intro<ul><li>a</li></ul></div>",
     "<div>\n\n<!-- velmora-unwrapped -->\nintro\n\n- a\n\n</div>"},
    // Inline elements holding links, mentions and emoticons keep their tags
    // around the Markdown of their content; the span the editors wrap a task
    // body in goes on the task's marker.
    {"task_bodies_in_spans_holding_page_links",
     "<ac:task-list><ac:task><ac:task-id>41</ac:task-id><ac:task-status>incomplete</ac:task-status><ac:task-body>"
     "<span>Read the <ac:link><ri:page ri:space-key=\"ENG\" ri:content-title=\"Style Guide\" /></ac:link></span>"
     "</ac:task-body></ac:task><ac:task><ac:task-id>42</ac:task-id><ac:task-status>complete</ac:task-status>"
     "<ac:task-body><span><ac:link><ri:user ri:account-id=\"a1\" /></ac:link> writes it by "
     "<time datetime=\"2024-03-19\" /></span></ac:task-body></ac:task></ac:task-list>",
     "- [ ] Read the [Style Guide](velmora-page://page?space-key=ENG&content-title=Style+Guide) "
     "<!-- velmora-task 41 in=span -->\n- [x] [a1](velmora-user://user?account-id=a1) writes it by "
     "[2024-03-19](velmora-time://time?datetime=2024-03-19) <!-- velmora-task 42 in=span -->"},
    {"styled_inline_elements_holding_storage_elements",
     "<p>See <span style=\"color: rgb(255,86,48);\" title=\"a &amp; &quot;b&quot;\">the <ac:link><ri:page "
     "ri:content-title=\"Home\" /><ac:plain-text-link-body><![CDATA[home page]]></ac:plain-text-link-body>"
     "</ac:link></span>, <u>ask <ac:link><ri:user ri:account-id=\"a1\" /></ac:link></u> and "
     "H<sub>2<ac:emoticon ac:name=\"smile\" /></sub> x<sup><em>n</em> <ac:emoticon ac:name=\"tick\" /></sup></p>",
     "See <span style=\"color: rgb(255,86,48);\" title=\"a &amp; &quot;b&quot;\">the "
     "[home page](velmora-page://page?content-title=Home)</span>, <u>ask [a1](velmora-user://user?account-id=a1)</u> "
     "and H<sub>2[smile](velmora-emoticon://emoticon?name=smile)</sub> "
     "x<sup>*n* [tick](velmora-emoticon://emoticon?name=tick)</sup>"},
};

// Names in an anchor marker are percent-encoded so that they cannot end the comment or split into
// words: "a b--c%" becomes a%20b-%2Dc%25, with the space, the second hyphen and the percent sign
// replaced. Placeholder links are encoded as query strings, where "Style Guide" becomes
// Style+Guide and U+2714 its three UTF-8 bytes, %E2%9C%94. An image's original size is written
// width first: 1920x1080. An empty alt= keeps an empty attribute apart from an absent one.
INSTANTIATE_TEST_SUITE_P(Inline, PulledForm, ::testing::ValuesIn(kInlineForms),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// A paragraph with the first reference to note 1, in the markup push writes for it. Its href must
// match the id of the note's list item and its id the note's back link, so it pairs with NOTE("1",
// ...). If one of these strings is changed alone, the reference and its note no longer belong
// together.
#define REF1 "<p>A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>.</p>"
// The same paragraph in Markdown when its note cannot be written as one: the tags of the paragraph
// are gone and the reference stays as inline markup. It has to be kept in step with REF1.
#define REF1_MD "A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>."
// Commented text made of emphasis and a link. Used as the whole text of a note, it makes the note
// open with a comment, which is what keeps that list in storage in
// note_opening_with_a_comment_around_links.
#define COMMENTED \
  "<ac:inline-comment-marker ac:ref=\"r1\"><em>x</em><a href=\"https://e.com/\">y</a></ac:inline-comment-marker>"
// A footnote section whose one note is referred to twice, and so has two back links: the first to
// fnref-1, the second to fnref-1-2 with a small 2 beside its arrow. It stands in both the storage
// and the expected Markdown of one entry, which therefore also checks that the section is kept
// byte for byte inside the raw block.
#define TWICE_NOTED                                                                                           \
  "<section class=\"footnotes\" data-footnotes=\"\"><ol><li id=\"fn-1\"><p>First. <a href=\"#fnref-1\" "               \
  "class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\u21a9</a> <a "              \
  "href=\"#fnref-1-2\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\u21a9" \
  "<sup class=\"footnote-ref\">2</sup></a></p></li></ol></section>"
// One note of a single paragraph with a single back link. The label fills both the id of the item
// and the target of the link back. The macro adds the space between the text and the arrow, so the
// text should not end in one. Both arguments must be literals. A note of two paragraphs or with
// two references does not fit this shape and is written out in full where it is needed.
#define NOTE(label, text)                                                                                         \
  "<li id=\"fn-" label "\"><p>" text " <a href=\"#fnref-" label "\" class=\"footnote-backref\" "                      \
  "data-footnote-backref=\"\" aria-label=\"Back to content\">\u21a9</a></p></li>"

// What push writes for GitHub's alerts and footnotes comes back as the
// person wrote it; text that only looks like them stays text.
const Form kGitHubForms[] = {
    {"alert_on_its_own_line", "<blockquote><p>[!NOTE]\nRemember this.</p></blockquote>",
     "> [!NOTE]\n> Remember this."},
    {"alert_alone_in_its_paragraph", "<blockquote><p>[!Warning]</p><p>Mind the gap.</p></blockquote>",
     "> [!Warning]\n>\n> Mind the gap."},
    // The text after the alert's line goes on its paragraph: a marker
    // comment, which would open an HTML block at a line's start, stays on
    // the alert's line, and what would open a list is escaped.
    {"alert_before_a_comment_around_links",
     "<blockquote><p>[!TIP]\n<ac:inline-comment-marker ac:ref=\"r1\"><em>x</em><a href=\"https://e.com/\">y</a>"
     "</ac:inline-comment-marker></p></blockquote>",
     "> \\[!TIP\\] <!-- velmora-comment-start ref=r1 --><em>x</em>[y](https://e.com/)<!-- velmora-comment ref=r1 -->"},
    {"alert_before_a_list_marker", "<blockquote><p>[!NOTE]\n1. one</p></blockquote>", "> [!NOTE]\n> 1\\. one"},
    {"alert_word_before_text_on_its_line", "<blockquote><p>[!TIP] Press tab.</p></blockquote>",
     "> \\[!TIP\\] Press tab."},
    {"unknown_alert_kind", "<blockquote><p>[!HINT]\nx</p></blockquote>", "> \\[!HINT\\] x"},
    {"footnotes_of_one_and_of_two_blocks",
     "<p>A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup> and "
     "B<sup class=\"footnote-ref\"><a href=\"#fn-long\" id=\"fnref-long\" data-footnote-ref=\"\">2</a></sup>"
     "<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1-2\" data-footnote-ref=\"\">1</a></sup>.</p>"
     "<section class=\"footnotes\" data-footnotes=\"\"><ol><li id=\"fn-1\"><p>First <em>note</em>. "
     "<a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">"
     "\u21a9</a> <a href=\"#fnref-1-2\" class=\"footnote-backref\" data-footnote-backref=\"\" "
     "aria-label=\"Back to content\">\u21a9<sup class=\"footnote-ref\">2</sup></a></p></li><li id=\"fn-long\">"
     "<p>Second.</p><p>More of it. <a href=\"#fnref-long\" class=\"footnote-backref\" data-footnote-backref=\"\" "
     "aria-label=\"Back to content\">\u21a9</a></p></li></ol></section>",
     "A[^1] and B[^long][^1].\n\n[^1]: First *note*.\n[^long]: Second.\n\n    More of it."},
    // A note's Markdown is one paragraph after its label: a line break at
    // its end, or a marker comment opening it (an HTML block there), has
    // no place in it.
    {"note_ending_in_a_line_break",
     REF1 "<section class=\"footnotes\" data-footnotes=\"\"><ol>" NOTE("1", "First.<br />") "</ol></section>",
     "A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>.\n\n<!-- velmora-wrapper section class=footnotes data-footnotes= -->\n\n<!-- velmora-list ids=fn-1 p -->\n1. First.  \n   <a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\xE2\x86\xA9</a>\n\n<!-- velmora-wrapper-end -->"},
    {"note_opening_with_a_comment_around_links",
     REF1 "<section class=\"footnotes\" data-footnotes=\"\"><ol>" NOTE("1", COMMENTED) "</ol></section>",
     "A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>.\n\n<!-- velmora-wrapper section class=footnotes data-footnotes= -->\n\n```velmora-storage\n<ol><li id=\"fn-1\"><p><ac:inline-comment-marker ac:ref=\"r1\"><em>x</em><a href=\"https://e.com/\">y</a></ac:inline-comment-marker> <a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\xE2\x86\xA9</a></p></li></ol>\n```\n\n<!-- velmora-wrapper-end -->"},
    // A reference whose note is gone keeps its markup: "[^x]" would be text.
    {"footnote_reference_without_its_note",
     "<p>A<sup class=\"footnote-ref\"><a href=\"#fn-x\" id=\"fnref-x\" data-footnote-ref=\"\">1</a></sup>.</p>",
     "A<sup class=\"footnote-ref\"><a href=\"#fn-x\" id=\"fnref-x\" data-footnote-ref=\"\">1</a></sup>."},
    // Push would leave out a note nothing refers to and move the notes
    // after what follows them: such notes keep their markup.
    {"note_nothing_refers_to", REF1 "<section class=\"footnotes\" data-footnotes=\"\"><ol>" NOTE("1", "First.")
     NOTE("2", "Lost.") "</ol></section>",
     "A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>.\n\n<!-- velmora-wrapper section class=footnotes data-footnotes= -->\n\n<!-- velmora-list ids=fn-1,fn-2 -->\n1. First. <a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\xE2\x86\xA9</a>\n\n1. Lost. <a href=\"#fnref-2\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\xE2\x86\xA9</a>\n\n<!-- velmora-wrapper-end -->"},
    // Nor where the paragraph holding a reference stays storage: push
    // would read no reference to the note.
    {"notes_whose_reference_stays_storage",
     "<p>A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup> "
     "<ac:link ac:anchor=\" x\"></ac:link></p><section class=\"footnotes\" data-footnotes=\"\"><ol>" NOTE("1", "First.")
     "</ol></section>",
     "```velmora-storage\n<p>A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a>"
     "</sup> <ac:link ac:anchor=\" x\"></ac:link></p>\n```\n\n```velmora-storage\n<section class=\"footnotes\" "
     "data-footnotes=\"\"><ol>" NOTE("1", "First.") "</ol></section>\n```"},
    // Code that says "[^1]" is no reference, nor a reason to keep the notes.
    {"notes_after_code_naming_a_reference",
     REF1 "<pre><code>[^1]\n</code></pre><section class=\"footnotes\" data-footnotes=\"\"><ol>" NOTE("1", "First.")
     "</ol></section>",
     "A[^1].\n\n```\n[^1]\n```\n\n[^1]: First."},
    // A reference in a note, which push numbers after the others, leaves
    // the notes as markup (reading them for it read them again, without end).
    {"note_referring_to_another_note",
     REF1 "<section class=\"footnotes\" data-footnotes=\"\"><ol>"
     NOTE("1", "See<sup class=\"footnote-ref\"><a href=\"#fn-b\" id=\"fnref-b\" data-footnote-ref=\"\">2</a></sup>.")
     NOTE("b", "Other.") "</ol></section>",
     "A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>.\n\n<!-- velmora-wrapper section class=footnotes data-footnotes= -->\n\n<!-- velmora-list ids=fn-1,fn-b -->\n1. See<sup class=\"footnote-ref\"><a href=\"#fn-b\" id=\"fnref-b\" data-footnote-ref=\"\">2</a></sup>. <a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\xE2\x86\xA9</a>\n\n1. Other. <a href=\"#fnref-b\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\xE2\x86\xA9</a>\n\n<!-- velmora-wrapper-end -->"},
    // There the references written before it keep their markup too: "[^1]"
    // without its note would be text.
    {"notes_whose_second_reference_stays_storage",
     REF1 "<p>B<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1-2\" data-footnote-ref=\"\">1</a></sup> "
     "<ac:link ac:anchor=\" x\"></ac:link></p>" TWICE_NOTED,
     REF1_MD "\n\n```velmora-storage\n<p>B<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1-2\" "
     "data-footnote-ref=\"\">1</a></sup> <ac:link ac:anchor=\" x\"></ac:link></p>\n```\n\n```velmora-storage\n"
     TWICE_NOTED "\n```"},
    {"notes_before_a_paragraph", REF1 "<section class=\"footnotes\" data-footnotes=\"\"><ol>" NOTE("1", "First.")
     "</ol></section><p>After.</p>",
     "A<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>.\n\n<!-- velmora-wrapper section class=footnotes data-footnotes= -->\n\n<!-- velmora-list ids=fn-1 p -->\n1. First. <a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\xE2\x86\xA9</a>\n\n<!-- velmora-wrapper-end -->\n\nAfter."},
};

// A section of notes becomes [^1]: lines only if push would rebuild the same section from them.
// REF1 with the note "First." does so in notes_after_code_naming_a_reference, while in
// notes_before_a_paragraph the same pair keeps its markup because a paragraph follows the section.
// The label is taken from the id and not from the number shown: fn-long is displayed as 2 but
// written [^long]. A note's second paragraph is indented by four spaces.
INSTANTIATE_TEST_SUITE_P(GitHub, PulledForm, ::testing::ValuesIn(kGitHubForms),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// White space beside a macro shows only where the macro stands in a line of
// text: beside text or an inline element, not because loose text stands
// elsewhere in the body.
TEST(Measure, MacroIsInlineOnlyBesideText) {
  // An empty macro holding no text of its own, so a difference between the trees below can come
  // only from the white space put between two of them.
  const std::string toc = "<ac:structured-macro ac:name=\"toc\"/>";
  // The heading stands between the loose text and the macros, so neither macro is in a line of
  // text and the line break between them must not count. Loose text elsewhere in the same body is
  // what makes this case differ from a body of blocks alone.
  EXPECT_EQ(normalized_storage("<p>a</p>loose<h2>h</h2>" + toc + toc),
            normalized_storage("<p>a</p>loose<h2>h</h2>" + toc + "\n" + toc));
  // The same body without the heading: the first macro now follows the word directly, both macros
  // are in its line, and a line break between them would be seen as a space. This guards against a
  // measure that simply drops white space beside macros, which would satisfy the check above.
  EXPECT_NE(normalized_storage("<p>a</p>loose" + toc + toc), normalized_storage("<p>a</p>loose" + toc + "\n" + toc));
  // Text after the macros counts as well as text before them, and the comment between does not
  // part them from it, since a browser shows nothing there. Here the white space is a plain space,
  // so both kinds are covered.
  EXPECT_NE(normalized_storage(toc + toc + "<!-- c -->loose"), normalized_storage(toc + " " + toc + "<!-- c -->loose"));
}

}  // namespace
}  // namespace velmora::push_roundtrip_test
