// Words of the dialect push cannot read whole (a fence of no known name, a
// link of a "velmora-" scheme with a parameter it does not take, a marker
// whose words do not read or that stands beside nothing of its kind, a
// layout section of too few cells) are refused naming their line, never
// stored as text, a code block, a comment or a link no browser opens.
#include "markdown/push/to_storage.h"

#include <gtest/gtest.h>

#include <string>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::push_dialect_words_test {
namespace {

// One input that push must refuse, with what its error has to report. The tests below fill tables
// of these and hand them one by one to expect_refused.
struct Refused {
  // Shown through SCOPED_TRACE when a check fails, so it should tell the case apart from the
  // others in its table.
  const char* name;
  // Owns its text, unlike the fields beside it: the marker cases build theirs by joining a marker
  // to a shared table, and a plain pointer into that temporary would dangle.
  std::string markdown;
  // Counted from 1 within this case's own markdown. The paragraph put in front by expect_refused
  // is not counted here.
  std::size_t line;
  // Matched as a substring of the displayed error, so a case may fix a whole sentence or just one
  // word. Backquotes in it narrow the match: "`date`" is not found in a message that only has
  // "`datetime=`".
  const char* says;  // a part of the message
};

// Each case stands under a first paragraph, so that its line is not the first.
void expect_refused(const Refused& c) {
  // The checks sit in this helper, so a failure would give the same source position for every
  // case. The trace adds the case's name to it.
  SCOPED_TRACE(c.name);
  const Result<std::string> r = markdown_to_storage("Intro.\n\n" + c.markdown, false);
  // The checks below read r.error(), so they need a failed result. On an unexpected success this
  // prints the storage push made and returns from this helper only; the caller's loop goes on to
  // the next case.
  ASSERT_FALSE(r.ok()) << *r;
  EXPECT_EQ(conversion_error_line(r.error()), c.line + 2) << r.error().display();
  EXPECT_NE(r.error().display().find(c.says), std::string::npos) << r.error().display();
  // Only the presence of a hint is checked, not its wording, so a new kind of refusal must carry a
  // hint too if its cases go through here.
  EXPECT_TRUE(conversion_error_hint(r.error()).has_value()) << r.error().display();
  // The lossy switch lets storage markup through as text, never these.
  EXPECT_FALSE(markdown_to_storage("Intro.\n\n" + c.markdown, true).ok());
}

// Two kinds of refusal are told apart. "Opens no velmora fence" is for a name push does not know;
// "is read as no fence" is for a known name whose line has extra text or stands where Markdown
// does not take it as a fence.
TEST(DialectWords, FencesPushCannotReadAreRefused) {
  const Refused cases[] = {
      {"a misspelt macro name", ":::velmora-tco\nmaxLevel: 2\n:::", 1, "`:::velmora-tco` opens no velmora fence"},
      {"a generic fence without its macro", ":::velmora-macro\nx: 1\n:::", 1, "names no macro"},
      {"text after a panel's name", ":::velmora-info Careful\nx\n:::", 1, "`:::velmora-info Careful` is read as no fence"},
      {"text after a named fence", ":::velmora-toc 2\n:::", 1, "is read as no fence"},
      {"a misspelt code fence", "~~~velmora-cod sh\nls\n~~~", 1, "`~~~velmora-cod sh` opens no velmora fence"},
      {"a misspelt layout", "~~~~velmora-layout two_equal\n--- cell ---\na\n~~~~", 1, "opens no velmora fence"},
      {"a misspelt raw block", "```velmora-storag\n<p>x</p>\n```", 1, "opens no velmora fence"},
      {"an unknown fence joined onto one line", ":::velmora-nothing :::", 1, "opens no velmora fence"},
      {"off its item's content column", "- a\n\n   ~~~velmora-code\n   x\n   ~~~", 3, "is read as no fence"},
      {"indented under a paragraph", "text\n  :::velmora-info\n  x\n  :::", 2, "is read as no fence"},
      {"its lines leave the item", "- a\n  ~~~velmora-code\nx\n  ~~~", 2, "is read as no fence"},
      // In a fence's body, the fence's own line is named.
      {"in a panel's body", "x\n\n:::velmora-note\nsee\n\n:::velmora-tip2\n:::\n:::", 3, "`:::velmora-tip2`"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// The counterpart of the refusals: the same fence-like lines pass when Markdown makes them code or
// escaped text, so push must not search the raw source for ":::velmora-" and refuse on a match.
TEST(DialectWords, FenceLinesThatAreTextOrCodeStaySo) {
  // Code holds any line; pull escapes a paragraph's fence-like start.
  EXPECT_EQ(*markdown_to_storage("```\n:::velmora-nosuch\n~~~velmora-cod\n```", false),
            "<pre><code>:::velmora-nosuch\n~~~velmora-cod\n</code></pre>");
  // The backslash alone decides the first paragraph: without it, extra text after a panel's name
  // is refused, as in the test above. It is gone from the stored text.
  EXPECT_EQ(*markdown_to_storage("\\:::velmora-info extra\n\n`:::velmora-x`", false),
            "<p>:::velmora-info extra</p>\n<p><code>:::velmora-x</code></p>");
}

// Covers the parts of a dialect link in turn: scheme, host, path, fragment, parameter names,
// required values, repeated names, and for some schemes the label, which push reads as data and so
// refuses when it is formatted or does not fit.
TEST(DialectWords, LinksOfTheDialectPushCannotReadAreRefused) {
  const Refused cases[] = {
      {"a misspelt lozenge parameter", "A [Done](velmora-status://status?title=Done&colur=Red).", 1,
       "the status lozenge link `velmora-status://status?title=Done&colur=Red` has the parameter `colur`"},
      {"a lozenge without its title", "[Done](velmora-status://status?colour=Red)", 1, "lacks its `title=`"},
      {"a misspelt user parameter", "Hi [Ana](velmora-user://user?acount-id=1)", 1, "has the parameter `acount-id`"},
      {"a mention of nobody", "Hi [Ana](velmora-user://user?)", 1, "names no user"},
      {"a page link naming no page", "[k](velmora-page://page?space-key=DOC)", 1, "names no page"},
      {"a misspelt page parameter", "[k](velmora-page://page?content-titel=Home)", 1, "`content-titel`"},
      {"an emoticon without a name", "[x](velmora-emoticon://emoticon?emoji-id=1f642)", 1, "lacks its `name=`"},
      {"a date without its datetime", "[2024-03-12](velmora-time://time?date=2024-03-12)", 1, "`date`"},
      {"a comment of no ref", "[x](velmora-comment://comment?ref=)", 1, "lacks its `ref=`"},
      {"a colour of none", "[x](velmora-colour://colour?color=red)", 1, "`color`"},
      {"an instruction's unknown parameter", "[x](velmora-instruction://instruction?kind=mention)", 1, "`kind`"},
      {"a macro parameter named twice", "[jira](velmora-macro://macro?key=A&key=B)", 1, "names a parameter twice"},
      {"a misspelt scheme", "[x](velmora-times://time?datetime=2024-03-12)", 1, "of no velmora scheme"},
      {"another scheme's host", "[x](velmora-emoticon://time?name=smile)", 1, "is not of the form"},
      {"a path", "[x](velmora-user://user/ana?username=ana)", 1, "is not of the form"},
      {"an anchor where none is kept", "[x](velmora-user://user?username=ana#top)", 1, "has a `#` part"},
      {"an image of a mention", "![x](velmora-user://user?username=ana)", 1, "shows no image"},
      {"a date whose label is no date", "On [March 12](velmora-time://time?datetime=2024-03-12).", 1,
       "the label of the date link to `2024-03-12` is no date: \"March 12\""},
      {"a formatted date label", "On [**2024-03-12**](velmora-time://time?datetime=2024-03-12).", 1, "is formatted"},
      {"a formatted instruction", "[*your team*](velmora-instruction://instruction?)", 1, "is formatted"},
      {"a macro label of no name", "[my macro](velmora-macro://macro?key=A)", 1, "is no macro name"},
      {"in a table cell", "| a |\n| --- |\n| [x](velmora-status://status?titel=x) |", 3, "`titel`"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// Two labels are accepted for a date link. One equal to the datetime value is kept even if it is
// no date, as "x" is here; a real date replaces the value, so "2025-01-31" over "datetime=x"
// stores 2025-01-31.
TEST(DialectWords, DatesTakeAnEditedDateOrTheDateAsPulled) {
  // The label pull wrote (whatever the page held) and a new date both read.
  EXPECT_EQ(*markdown_to_storage("[x](velmora-time://time?datetime=x) [2025-01-31](velmora-time://time?datetime=x)", false),
            "<p><time datetime=\"x\" /> <time datetime=\"2025-01-31\" /></p>");
  // Month 13 is no date, and the label differs from the stored "x", so neither rule accepts it.
  EXPECT_FALSE(markdown_to_storage("[2025-13-01](velmora-time://time?datetime=x)", false).ok());
}

// An empty value differs from a missing parameter: "name=" is stored as an empty name, while an
// emoticon link with no name parameter is refused above. This does not hold for every link, since
// a comment link with an empty "ref=" is refused.
TEST(DialectWords, AnEmptyValueReadsWhereTheElementHoldsOne) {
  // As pull writes an emoticon, a date or a lozenge of no name, date or title.
  EXPECT_EQ(*markdown_to_storage("a [emoticon](velmora-emoticon://emoticon?name=) [](velmora-time://time?datetime=)", false),
            "<p>a <ac:emoticon ac:name=\"\" /> <time datetime=\"\" /></p>");
}

// Three outcomes are kept apart: "holds words" when a marker's words do not read, "stands where
// no" when they read but nothing fitting is beside it, and "is no marker of the dialect" when the
// name is unknown.
TEST(DialectWords, MarkersPushCannotReadOrPlaceAreRefused) {
  // Joined after a marker and a newline, so the table starts on the second line of a case while
  // the error must name the first, where the marker is.
  const std::string table = "| a | b |\n| --- | --- |\n| 1 | 2 |";
  const Refused cases[] = {
      {"a table marker's unknown word", "<!-- velmora-table wrapped nosuch -->\n" + table, 1,
       "the table marker `<!-- velmora-table wrapped nosuch -->` holds words push does not read"},
      {"a malformed table marker value", "<!-- velmora-table layout=\"x\" -->\n" + table, 1, "holds words"},
      {"an attribute of no XML name", "<!-- velmora-table attrs=1class:grid -->\n" + table, 1, "holds words"},
      {"a table marker before a paragraph", "<!-- velmora-table wrapped -->\ntext", 1,
       "stands where no table marker is read"},
      {"an HTML table's word before an HTML table it does not fit",
       "<!-- velmora-table html head=none -->\n<table>\n<tr>\n<td>*b*</td>\n</tr>\n</table>", 1,
       "holds words push does not read"},
      {"a table's facts before an HTML table whose tags are not bare",
       "<!-- velmora-table html wrapped -->\n<table class=\"x\">\n<tr>\n<td>*b*</td>\n</tr>\n</table>", 1,
       "stands where no table marker is read"},
      {"an HTML table's marker before a pipe table", "<!-- velmora-table html p -->\n" + table, 1,
       "stands where no table marker is read"},
      {"a layout marker before no layout", "<!-- velmora-layout id=7 -->\n\ntext", 1,
       "stands where no layout marker"},
      {"a list marker's unknown word", "<!-- velmora-list start=3 kind=a -->\n3. x", 1, "holds words"},
      {"a heading marker before a paragraph", "<!-- velmora-heading id=a -->\ntext", 1, "stands where no heading marker"},
      {"a paragraph marker's unknown alignment", "<!-- velmora-paragraph align=middle -->\ntext", 1, "holds words"},
      {"an unwrapped marker before a heading", "<!-- velmora-unwrapped -->\n\n# T", 1, "stands where no unwrapped"},
      {"a macro marker before no fence", "<!-- velmora-macro legacy -->\ntext", 1, "stands where no macro marker"},
      {"a macro marker's unknown word", "<!-- velmora-macro legasy -->\n:::velmora-toc\n:::", 1, "holds words"},
      {"a layout marker before a paragraph", "<!-- velmora-layout -->\ntext", 1, "stands where no layout marker"},
      {"a link marker's unknown word", "[a](https://x.example)<!-- velmora-link bold -->", 1, "holds words"},
      {"a link marker after text", "see <!-- velmora-link url -->", 1, "stands where no link marker"},
      {"an image marker's unknown word", "![a](attachments/a.png)<!-- velmora-image nosuch -->", 1, "holds words"},
      {"an image marker's misspelt attribute", "![a](attachments/a.png)<!-- velmora-image widht=400 -->", 1,
       "holds words"},
      {"an image marker after a link", "[a](https://x.example)<!-- velmora-image width=4 -->", 1,
       "stands where no image marker"},
      {"a task marker's words", "- [ ] a <!-- velmora-task 3&x -->", 1, "holds words"},
      {"a task marker not at its end", "- [ ] <!-- velmora-task 3 --> a", 1, "stands where no task marker"},
      {"a task marker in a plain item", "- a <!-- velmora-task 3 -->", 1, "stands where no task marker"},
      {"a comment marker after text", "text<!-- velmora-comment ref=c1 -->", 1, "stands where no comment marker"},
      {"a comment start without its end", "See <!-- velmora-comment-start ref=c1 -->[a](https://x.example) b", 1,
       "stands where no comment start marker"},
      {"an anchor marker of two words", "## A <!-- velmora-anchor a b -->", 1, "holds words"},
      {"no marker of the dialect", "<!-- velmora-tabel wrapped -->\n" + table, 1, "is no marker of the dialect"},
      {"in a list item", "- a\n\n  <!-- velmora-list nosuch -->\n  - b", 3, "holds words"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// Too many cells are refused as well as too few. Cells are counted by their "--- cell ---" lines,
// so two of them with nothing between still make 2 in the three_equal case.
TEST(DialectWords, LayoutSectionsHoldTheCellsOfTheirType) {
  const Refused cases[] = {
      {"two columns, one cell", "~~~~velmora-layout-section two_equal\n--- cell ---\nOnly one.\n~~~~", 1,
       "a `two_equal` layout section has 2 cells, this one 1"},
      {"one column, two cells", "~~~~velmora-layout-section single\n--- cell ---\na\n--- cell ---\nb\n~~~~", 1,
       "a `single` layout section has 1 cell, this one 2"},
      {"the second section of a layout",
       "~~~~velmora-layout-section single\n--- cell ---\na\n~~~~\n\n~~~~velmora-layout-section three_equal\n"
       "--- cell ---\n--- cell ---\n~~~~",
       6, "a `three_equal` layout section has 3 cells, this one 2"},
  };
  for (const Refused& c : cases) expect_refused(c);
  // A type the editors do not write is stored as written.
  EXPECT_TRUE(markdown_to_storage("~~~~velmora-layout-section custom\n--- cell ---\na\n~~~~", false).ok());
}

}  // namespace
}  // namespace velmora::push_dialect_words_test
