// Layout sections and the admonition, expand, code and noformat fences.
#include "markdown/push/to_storage.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <algorithm>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::push_fences_test {
namespace {

std::string push(std::string_view md) {
  auto r = markdown_to_storage(md, false);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  if (!r.ok()) return "<error>";
  EXPECT_EQ(testing::xml_problem(*r), "") << *r;
  return *r;
}

std::string error_of(std::string_view md) {
  auto r = markdown_to_storage(md, false);
  EXPECT_FALSE(r.ok()) << *r;
  return r.ok() ? std::string() : r.error().display();
}

TEST(Layouts, SectionsCellsAndBreakoutMode) {
  EXPECT_EQ(push("~~~~velmora-layout-section single\n--- cell ---\ntext\n~~~~"),
            "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>text</p></ac:layout-cell>"
            "</ac:layout-section></ac:layout>");
  EXPECT_EQ(push("~~~~velmora-layout-section a&b\nbreakout-mode: wide\n\n--- cell ---\n--- cell ---\n--- cell ---\n~~~~"),
            "<ac:layout><ac:layout-section ac:type=\"a&amp;b\" ac:breakout-mode=\"wide\">"
            "<ac:layout-cell></ac:layout-cell><ac:layout-cell></ac:layout-cell><ac:layout-cell></ac:layout-cell>"
            "</ac:layout-section></ac:layout>");
  // A blank line joins two sections into one layout; a paragraph splits them.
  const std::string one = push(
      "~~~~velmora-layout-section a\n--- cell ---\nx\n~~~~\n\n~~~~velmora-layout-section b\n--- cell ---\ny\n~~~~\n\nafter");
  EXPECT_EQ(one,
            "<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell><p>x</p></ac:layout-cell></ac:layout-section>"
            "<ac:layout-section ac:type=\"b\"><ac:layout-cell><p>y</p></ac:layout-cell></ac:layout-section></ac:layout>\n"
            "<p>after</p>");
  const std::string two = push(
      "~~~~velmora-layout-section a\n--- cell ---\n~~~~\n\nmid\n\n~~~~velmora-layout-section b\n--- cell ---\n~~~~");
  EXPECT_EQ(two.find("<ac:layout>", 1) != std::string::npos, true) << two;
  EXPECT_NE(two.find("<p>mid</p>"), std::string::npos);
}

TEST(Layouts, AttributesOfTheLayoutSectionsAndCells) {
  // Header lines in their order, a name again replacing its value; a
  // separator's words on the cell; the marker's on the layout.
  EXPECT_EQ(push("<!-- velmora-layout id=7 -->\n~~~~velmora-layout-section a\nbreakout-width: 1\nbreakout-mode: wide\n"
                 "breakout-width: 2 & 3\n--- cell --- width=50 title=a%20%3C\n--- cell ---   \n~~~~"),
            "<ac:layout ac:id=\"7\"><ac:layout-section ac:type=\"a\" ac:breakout-width=\"2 &amp; 3\" "
            "ac:breakout-mode=\"wide\"><ac:layout-cell ac:width=\"50\" ac:title=\"a &lt;\"></ac:layout-cell>"
            "<ac:layout-cell></ac:layout-cell></ac:layout-section></ac:layout>");
  // A line that only starts like a separator is a line of the cell.
  EXPECT_EQ(push("~~~~velmora-layout-section a\n--- cell ---\n--- cell --- words\n--- cell --- a=1 a=2\n~~~~"),
            "<ac:layout><ac:layout-section ac:type=\"a\"><ac:layout-cell>"
            "<p>--- cell --- words\n--- cell --- a=1 a=2</p></ac:layout-cell></ac:layout-section></ac:layout>");
}

TEST(Layouts, CellsHoldAnyBlocks) {
  const std::string out = push(
      "~~~~velmora-layout-section two_equal\n--- cell ---\n:::velmora-info\nhi\n:::\n--- cell ---\n- [x] done\n~~~~");
  EXPECT_EQ(out,
            "<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><ac:structured-macro ac:name=\"info\">"
            "<ac:rich-text-body><p>hi</p></ac:rich-text-body></ac:structured-macro></ac:layout-cell><ac:layout-cell>"
            "<ac:task-list><ac:task><ac:task-status>complete</ac:task-status><ac:task-body>done</ac:task-body></ac:task>"
            "</ac:task-list></ac:layout-cell></ac:layout-section></ac:layout>");
}

TEST(Layouts, ErrorMessages) {
  struct Case {
    const char* markdown;
    const char* message;
  } cases[] = {
      {"~~~~velmora-layout-section\n--- cell ---\n~~~~", "missing layout section type in: ~~~~velmora-layout-section"},
      {"~~~~velmora-layout-section   \n--- cell ---\n~~~~", "missing layout section type in: ~~~~velmora-layout-section   "},
      {"~~~~velmora-layout-sectionx a\n~~~~", "invalid velmora layout section header: ~~~~velmora-layout-sectionx a"},
      {"  ~~~~velmora-layout-section a\n~~~~", "invalid velmora layout section header:   ~~~~velmora-layout-section a"},
      {"~~~~velmora-layout-section a\n--- cell ---\ntext", "unterminated velmora layout section `a`"},
      {"~~~~velmora-layout-section a\n~~~~", "velmora layout section is missing `--- cell ---` delimiters"},
      {"~~~~velmora-layout-section a\nbreakout-mode: x\n~~~~", "velmora layout section is missing `--- cell ---` delimiters"},
      {"~~~~velmora-layout-section a\n  oops  \n--- cell ---\n~~~~", "invalid velmora layout metadata line: oops"},
      {"~~~~velmora-layout-section a\n type : 3\n--- cell ---\n~~~~", "unsupported velmora layout metadata key: type"},
      {"~~~~velmora-layout-section a\nBreakout Width: 3\n--- cell ---\n~~~~",
       "unsupported velmora layout metadata key: Breakout Width"},
      {"~~~~velmora-layout-section a\n--- cell ---\n:::velmora-toc\n~~~~", "unterminated velmora toc block"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.markdown), c.message) << c.markdown;
}

TEST(LayoutCells, StopAtTheFirstFailingCell) {
  EXPECT_EQ(error_of("~~~~velmora-layout-section a\n--- cell ---\nok\n--- cell ---\n<ac:x a=\"1\"/>\n--- cell ---\n"
                     ":::velmora-toc\n~~~~"),
            "raw Confluence XML was escaped during Markdown conversion");
}

TEST(BuiltInFences, Admonitions) {
  EXPECT_EQ(push(":::velmora-warning\n**careful**\n:::\n\nafter"),
            "<ac:structured-macro ac:name=\"warning\"><ac:rich-text-body><p><strong>careful</strong></p>"
            "</ac:rich-text-body></ac:structured-macro>\n<p>after</p>");
  // Empty bodies, with and without an empty line; two in a row.
  EXPECT_EQ(push(":::velmora-tip\n:::\n\n:::velmora-note\n\n:::"),
            "<ac:structured-macro ac:name=\"tip\"><ac:rich-text-body></ac:rich-text-body></ac:structured-macro>\n"
            "<ac:structured-macro ac:name=\"note\"><ac:rich-text-body></ac:rich-text-body></ac:structured-macro>");
  // Directly one after the other, the two token lines share one paragraph.
  const std::string adjacent = push(":::velmora-tip\n:::\n:::velmora-note\n:::");
  EXPECT_NE(adjacent.find("ac:name=\"tip\""), std::string::npos) << adjacent;
  EXPECT_NE(adjacent.find("ac:name=\"note\""), std::string::npos) << adjacent;
  // Text after the name is no fence, and refused rather than stored as text.
  EXPECT_EQ(error_of(":::velmora-info extra\nx\n:::"), "the fence line `:::velmora-info extra` is read as no fence");
  // No nesting: the outer body ends at the first closing line, which leaves
  // the inner fence open.
  EXPECT_EQ(error_of(":::velmora-info\n:::velmora-note\ninner\n:::\n:::"), "unterminated velmora note block");
}

TEST(BuiltInFences, ExpandWithTitleAndInfoInside) {
  EXPECT_EQ(push(":::velmora-expand   More  <details> \n:::velmora-info\ninside\n:::\n:::"),
            "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">More  &lt;details&gt;</ac:parameter>"
            "<ac:rich-text-body><ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>inside</p></ac:rich-text-body>"
            "</ac:structured-macro></ac:rich-text-body></ac:structured-macro>");
  EXPECT_EQ(push(":::velmora-expand\nbody\n:::"),
            "<ac:structured-macro ac:name=\"expand\"><ac:rich-text-body><p>body</p></ac:rich-text-body></ac:structured-macro>");
}

// Fences nested deeper than the conversion goes are refused, not followed
// until the stack runs out; as deep as it goes they convert.
TEST(BuiltInFences, NestingDeeperThanTheLimitIsRefused) {
  auto nested = [](int depth) {
    std::string md;
    for (int i = 0; i < depth; ++i) md += std::string(depth - i - 1, ':') + ":::velmora-expand\n";
    for (int i = depth; i-- > 0;) md += std::string(depth - i - 1, ':') + ":::\n";
    return md;
  };
  auto converted = markdown_to_storage(nested(512), false);
  ASSERT_TRUE(converted.ok()) << converted.error().display();
  const std::string& deepest = *converted;
  std::size_t expands = 0;
  for (std::size_t at = deepest.find("<ac:rich-text-body>"); at != std::string::npos;
       at = deepest.find("<ac:rich-text-body>", at + 1)) {
    ++expands;
  }
  EXPECT_EQ(expands, 512u);
  EXPECT_EQ(error_of(nested(513)), "velmora fences nested more than 512 deep");
}

TEST(BuiltInFences, CodeAndNoformat) {
  EXPECT_EQ(push("~~~velmora-code python\nprint(1)\n~~~"),
            "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">python</ac:parameter>"
            "<ac:plain-text-body><![CDATA[print(1)]]></ac:plain-text-body></ac:structured-macro>");
  EXPECT_EQ(push("~~~velmora-code python\nlanguage: sql\ntitle: Query\n---\n\nselect 1\n]]>\n\n\n~~~"),
            "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sql</ac:parameter>"
            "<ac:parameter ac:name=\"title\">Query</ac:parameter><ac:plain-text-body><![CDATA[\nselect 1\n]]]]><![CDATA[>\n\n]]>"
            "</ac:plain-text-body></ac:structured-macro>");
  EXPECT_EQ(error_of("~~~velmora-code\nno colon here\n---\ncode\n~~~"),
            "invalid velmora code macro header line: no colon here");
  EXPECT_EQ(error_of("~~~velmora-noformat\n: x\n---\ntext\n~~~"), "invalid velmora noformat macro header line: : x");
  EXPECT_EQ(push("~~~velmora-noformat\n\nkeep  *this*\n~~~"),
            "<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body><![CDATA[\nkeep  *this*]]>"
            "</ac:plain-text-body></ac:structured-macro>");
  // Empty bodies.
  EXPECT_EQ(push("~~~velmora-code\n~~~"),
            "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[]]></ac:plain-text-body></ac:structured-macro>");
  // A longer fence holds a line of three tildes.
  EXPECT_EQ(push("~~~~~velmora-code\na\n~~~\nb\n~~~~~"),
            "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[a\n~~~\nb]]></ac:plain-text-body>"
            "</ac:structured-macro>");
  // A fence line inside a CommonMark code block stays code.
  EXPECT_EQ(push("```\n:::velmora-info\nx\n:::\n```"), "<pre><code>:::velmora-info\nx\n:::\n</code></pre>");
}

// Where the passes before CommonMark see a code block, and where they do not.
struct CodeCase {
  const char* name;
  const char* markdown;
  const char* storage;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class CodeBlocks : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeBlocks, HideFencesFromThePassesBeforeCommonMark) {
  EXPECT_EQ(push(GetParam().markdown), GetParam().storage);
}

const CodeCase kCodeCases[] = {
    // Code that hides a fence.
    {"tilde_code_holding_macro_fence", "~~~\n:::velmora-toc\n:::\n~~~",
     "<pre><code>:::velmora-toc\n:::\n</code></pre>"},
    {"longer_closing_run", "```\n:::velmora-info\nx\n:::\n`````",
     "<pre><code>:::velmora-info\nx\n:::\n</code></pre>"},
    {"code_in_list_item", "- ```\n  :::velmora-toc\n  :::\n  ```",
     "<ul>\n<li>\n<pre><code>:::velmora-toc\n:::\n</code></pre>\n</li>\n</ul>"},
    {"code_in_block_quote", "> ```\n> ~~~velmora-noformat\n> x\n> ~~~\n> ```",
     "<blockquote>\n<pre><code>~~~velmora-noformat\nx\n~~~\n</code></pre>\n</blockquote>"},
    // A quoted fence line in code at the margin is its text, not its close.
    {"quoted_fence_line_in_code", "```\n> ```\nsee ```velmora-storage\n<p>x</p>\n```\n\nafter",
     "<pre><code>&gt; ```\nsee ```velmora-storage\n&lt;p&gt;x&lt;/p&gt;\n</code></pre>\n<p>after</p>"},
    // Fences next to code blocks are still read.
    {"raw_block_after_code_block", "```\na\n```\n\n```velmora-storage\n<hr />\n```",
     "<pre><code>a\n</code></pre>\n<hr />"},
    {"fence_after_code_block", "```\na\n```\n:::velmora-info\nx\n:::",
     "<pre><code>a\n</code></pre>\n<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x</p>"
     "</ac:rich-text-body></ac:structured-macro>"},
    // A fence that is never closed hides nothing after it.
    {"unclosed_code_fence_in_list_item", "- ```\n  a\n\n:::velmora-info\nx\n:::",
     "<ul>\n<li>\n<pre><code>a\n\n</code></pre>\n</li>\n</ul>\n<ac:structured-macro ac:name=\"info\">"
     "<ac:rich-text-body><p>x</p></ac:rich-text-body></ac:structured-macro>"},
    // Backticks in the info text: inline code, not a fence.
    {"inline_code_line", "```a`\n:::velmora-info\nx\n:::\n```",
     "<p>```a`</p>\n<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x</p>"
     "</ac:rich-text-body></ac:structured-macro>\n<pre><code></code></pre>"},
};

INSTANTIATE_TEST_SUITE_P(Push, CodeBlocks, ::testing::ValuesIn(kCodeCases),
                         [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

// A comment line among a fence's parameters stands in the macro where it
// stood among the parameter lines, whichever order the macro's writer puts
// its parameters in.
class CommentLines : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CommentLines, StandAmongTheParameters) { EXPECT_EQ(push(GetParam().markdown), GetParam().storage); }

const CodeCase kCommentLines[] = {
    {"code_after_the_language", "~~~velmora-code sh\n<!-- kept -->\ntitle: T\n---\nx\n~~~",
     "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sh</ac:parameter><!-- kept -->"
     "<ac:parameter ac:name=\"title\">T</ac:parameter><ac:plain-text-body><![CDATA[x]]></ac:plain-text-body>"
     "</ac:structured-macro>"},
    {"page_parameter_written_last", ":::velmora-children\n<!-- c -->\npage: velmora-page://page?content-title=Home\n:::",
     "<ac:structured-macro ac:name=\"children\"><!-- c --><ac:parameter ac:name=\"page\"><ac:link>"
     "<ri:page ri:content-title=\"Home\" /></ac:link></ac:parameter></ac:structured-macro>"},
    {"comment_alone_makes_a_parameter_line", ":::velmora-change-history\n<!-- c -->\n:::",
     "<ac:structured-macro ac:name=\"change-history\"><!-- c --></ac:structured-macro>"},
    {"legacy_element", ":::velmora-content-properties-report\n<!-- c -->\ncql: x\n:::",
     "<ac:macro ac:name=\"detailssummary\"><!-- c --><ac:parameter ac:name=\"cql\">x</ac:parameter></ac:macro>"},
    {"fence_in_a_list_item", "- item\n\n  ~~~velmora-noformat\n  <!-- c -->\n  ---\n  x\n  ~~~",
     "<ul>\n<li>\n<p>item</p>\n<ac:structured-macro ac:name=\"noformat\"><!-- c --><ac:plain-text-body><![CDATA[x]]>"
     "</ac:plain-text-body></ac:structured-macro>\n</li>\n</ul>"},
};

INSTANTIATE_TEST_SUITE_P(Push, CommentLines, ::testing::ValuesIn(kCommentLines),
                         [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

TEST(CommentLines, AnythingXmlDoesNotReadAsOneCommentIsRefused) {
  EXPECT_EQ(error_of(":::velmora-toc\n<!-- a -- b -->\n:::"), "invalid velmora toc macro header line: <!-- a -- b -->");
}

// A fence indented to a list item's content column stays in that item; any
// other indent is no fence.
class ItemFences : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ItemFences, StayInTheirItem) { EXPECT_EQ(push(GetParam().markdown), GetParam().storage); }

const CodeCase kItemFences[] = {
    {"admonition_in_loose_item", "- a\n\n  :::velmora-info\n  x\n  :::\n- b",
     "<ul>\n<li>\n<p>a</p>\n<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x</p></ac:rich-text-body>"
     "</ac:structured-macro>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>"},
    {"macro_fence_beside_item_text", "1. a\n   :::velmora-toc\n   maxLevel: 2\n   :::\n1. b",
     "<ol>\n<li>a<ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"maxLevel\">2</ac:parameter>"
     "</ac:structured-macro></li>\n<li>b</li>\n</ol>"},
    {"fences_in_a_nested_item_and_after_it",
     "- a\n  - b\n\n    ~~~velmora-noformat\n      n\n\n    ~~~\n\n  :::velmora-expand E\n  - c\n  :::",
     "<ul>\n<li>\n<p>a</p>\n<ul>\n<li>\n<p>b</p>\n<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body>"
     "<![CDATA[  n\n]]></ac:plain-text-body></ac:structured-macro>\n</li>\n</ul>\n<ac:structured-macro ac:name=\"expand\">"
     "<ac:parameter ac:name=\"title\">E</ac:parameter><ac:rich-text-body><ul>\n<li>c</li>\n</ul></ac:rich-text-body>"
     "</ac:structured-macro>\n</li>\n</ul>"},
    // In a loose item, a fence's lines end the paragraph above and below.
    {"typed_right_above_and_below_in_a_loose_item",
     "- a\n\n  typed\n  :::velmora-info\n  x\n  :::\n  more\n- b",
     "<ul>\n<li>\n<p>a</p>\n<p>typed</p>\n<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x</p>"
     "</ac:rich-text-body></ac:structured-macro>\n<p>more</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>"},
    // A line at the margin right under it is outside the list, as under a
    // raw block opened on the item's line.
    {"typed_at_the_margin_right_below", "- a\n  :::velmora-toc\n  :::\nTyped.",
     "<ul>\n<li>a<ac:structured-macro ac:name=\"toc\"></ac:structured-macro></li>\n</ul>\n<p>Typed.</p>"},
};

INSTANTIATE_TEST_SUITE_P(Push, ItemFences, ::testing::ValuesIn(kItemFences),
                         [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

// "[x]" later on an item's line, in a link label, code or text, does not
// tick the box.
TEST(TaskLists, TheBoxAloneDecidesTheStatus) {
  const struct {
    const char* markdown;
    const char* status;
  } cases[] = {
      {"- [ ] see [x](u)", "incomplete"},
      {"- [ ] run `[X]`", "incomplete"},
      {"- [x] a\n-   [ ] b [x] c", "complete</ac:task-status><ac:task-body>a</ac:task-body></ac:task><ac:task><ac:task-status>incomplete"},
      {"- [x] [ ](u)", "complete"},
      {"* [X] done", "complete"},
  };
  for (const auto& c : cases) {
    const std::string out = push(c.markdown);
    EXPECT_NE(out.find(std::string("<ac:task-status>") + c.status + "<"), std::string::npos) << c.markdown << "\n" << out;
  }
}


// Each fence kind with one closing line, and the storage its fence alone
// gives.
struct FenceKind {
  const char* fence;
  const char* close;  // the closing line, as a refusal shows it
};
constexpr FenceKind kFenceKinds[] = {
    {":::velmora-children\n:::", "`:::`"},
    {":::velmora-macro roadmap\nkey: A\n:::", "`:::`"},
    {":::velmora-info\nnote\n:::", "`:::`"},
    {":::velmora-expand More\nbody\n:::", "`:::`"},
    {"~~~velmora-code sh\nls\n~~~", "`~~~`"},
    {"~~~velmora-noformat\nplain\n~~~", "`~~~`"},
    {"~~~~velmora-layout-section single\n--- cell ---\ncell\n~~~~", "`~~~~`"},
    {"```velmora-storage\n<ul><li>x</li></ul>\n```", "```"},
    // A list item kept as storage: opened on its marker's line, closed at
    // the margin.
    {"- ```velmora-storage\n<p>x</p>\n```", "```"},
};

// A line typed right above an opening line, at the margin or as the last
// line of a block quote, a list item or a table, is that block's, and the
// fence is a block after it: as it is alone, byte for byte.
TEST(OpeningLines, TheLineRightAboveOneEndsItsBlock) {
  const struct {
    const char* above;
    const char* storage;
  } aboves[] = {
      {"A line.", "<p>A line.</p>"},
      {"> A quote.", "<blockquote>\n<p>A quote.</p>\n</blockquote>"},
      // Another bullet than the list item kind's, so that the two are two lists.
      {"* An item.", "<ul>\n<li>An item.</li>\n</ul>"},
      {"| a |\n| --- |\n| A row. |",
       "<table>\n<tbody>\n<tr>\n<th>a</th>\n</tr>\n<tr>\n<td>A row.</td>\n</tr>\n</tbody>\n</table>"},
  };
  for (const FenceKind& kind : kFenceKinds) {
    SCOPED_TRACE(kind.fence);
    const std::string alone = push(kind.fence);
    for (const auto& above : aboves) {
      SCOPED_TRACE(above.above);
      EXPECT_EQ(push(std::string(above.above) + "\n" + kind.fence), std::string(above.storage) + "\n" + alone);
      // Under the fence too, and in a fence's body.
      EXPECT_EQ(push(std::string(above.above) + "\n" + kind.fence + "\nA line."),
                std::string(above.storage) + "\n" + alone + "\n<p>A line.</p>");
      const std::string nested = push(std::string(":::::velmora-note\n") + above.above + "\n" + kind.fence + "\n:::::");
      EXPECT_NE(nested.find(std::string(above.storage) + "\n" + alone + "</ac:rich-text-body>"), std::string::npos)
          << nested;
    }
  }
}

// A formatter that reflows text joins a fence's lines into one: that line
// is refused, naming it, never taken for a paragraph or the start of a
// code block that runs to the end.
TEST(OpeningLines, AFenceJoinedOntoOneLineFailsNamingItsLine) {
  for (const FenceKind& kind : kFenceKinds) {
    std::string joined = kind.fence;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    SCOPED_TRACE(joined);
    auto r = markdown_to_storage("intro\n\n" + joined + "\n\nmore", false);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(conversion_error_line(r.error()), 3u) << r.error().display();
    EXPECT_NE(r.error().display().find("stand on one line"), std::string::npos) << r.error().display();
  }
  // In a code block it is code; with the name of no fence, refused as one.
  EXPECT_EQ(push("```\n:::velmora-toc :::\n```"), "<pre><code>:::velmora-toc :::\n</code></pre>");
  EXPECT_EQ(error_of(":::velmora-nothing :::"), "`:::velmora-nothing :::` opens no velmora fence push knows");
}

// A line typed right under a closing line is a paragraph after the block,
// never text in a paragraph around it, and the block is as it is alone.
TEST(ClosingLines, TextRightUnderOneIsAParagraphAfterTheBlock) {
  for (const FenceKind& kind : kFenceKinds) {
    SCOPED_TRACE(kind.fence);
    const std::string alone = push(kind.fence);
    for (const char* after : {"\nA line.", "\nA line.\n", "\nA line.\nmore\n\nlast"}) {
      const std::string out = push(std::string(kind.fence) + after);
      EXPECT_TRUE(out.starts_with(alone + "\n<p>A line.")) << out;
    }
    // In a fence's body too.
    const std::string nested = push(std::string(":::::velmora-note\n") + kind.fence + "\nA line.\n:::::");
    EXPECT_NE(nested.find(alone + "\n<p>A line.</p>"), std::string::npos) << nested;
  }
}

// A fence left open, or whose closing line got text typed onto it (a file
// without a final line break, then `>>`), fails naming the line to fix;
// raw storage blocks too, which would otherwise run on as code to the end or
// take the text into a paragraph around the block.
TEST(ClosingLines, AFenceNothingClosesFailsNamingItsLine) {
  for (const FenceKind& kind : kFenceKinds) {
    SCOPED_TRACE(kind.fence);
    const std::string fence = kind.fence;
    const std::string open = fence.substr(0, fence.rfind('\n'));
    struct Case {
      std::string markdown;
      std::size_t line;
      bool text_after;
    } cases[] = {
        {"intro\n\n" + fence + "A line.\n", 3 + static_cast<std::size_t>(std::count(fence.begin(), fence.end(), '\n')),
         true},
        {"intro\n\n" + open + "\n\nmore", 3, false},
        {fence + "\n\n" + fence + "A line.", 3 + 2 * static_cast<std::size_t>(std::count(fence.begin(), fence.end(), '\n')),
         true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.markdown);
      auto r = markdown_to_storage(c.markdown, false);
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(conversion_error_line(r.error()), c.line);
      ASSERT_NE(r.error().find_cli_error(), nullptr);
      EXPECT_EQ(r.error().find_cli_error()->kind, CliErrorKind::InvalidInput);
      EXPECT_EQ(r.error().display().find(std::string("text follows its closing ") + kind.close + " on the same line") !=
                    std::string::npos,
                c.text_after)
          << r.error().display();
    }
  }
}

// The paragraph a line right under a closing line becomes stands on no line
// of its own in the file: a refusal further down still names its own line.
TEST(ClosingLines, ARefusalAfterTextRightUnderOneNamesItsOwnLine) {
  for (const FenceKind& kind : kFenceKinds) {
    SCOPED_TRACE(kind.fence);
    const std::string fence = kind.fence;
    const std::size_t fence_lines = 1 + static_cast<std::size_t>(std::count(fence.begin(), fence.end(), '\n'));
    auto r = markdown_to_storage(fence + "\nA line.\n\n```sh linenums\nls\n```\n", false);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(conversion_error_line(r.error()), fence_lines + 3) << r.error().display();
  }
}

}  // namespace
}  // namespace velmora::push_fences_test
