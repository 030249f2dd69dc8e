#include "support.h"

#include "downwrite/lib.h"

using downwrite_test::Case;

DOWNWRITE_CASES(Paragraphs,
    Case{"StandsAlone", "a<p>b</p>c", "a\n\nb\n\nc"},
    Case{"BreakIsHardLineBreak", "<p>a<br>b</p>", "a  \nb"},
    // Right under a line of text "---" would underline it as a heading.
    Case{"RuleAfterInlineTextStandsApart", "a<hr>b", "a\n\n---\n\nb"},
    Case{"DivPutsTextOnItsOwnLines", "x<div>in</div>y", "x\n\nin\n\ny"},
    // A class or style has no Markdown form: the paragraph stays HTML.
    Case{"WithAttributesWholeAsHtml", "a<p class='note' style='x'>b <b>c</b>\nd</p>e",
         "a\n\n<p class=\"note\" style=\"x\">b <b>c</b> d</p>\n\ne"});

DOWNWRITE_CASES(Headers,
    // Left open over blocks a heading is none, and its text starts a line.
    Case{"LeftOpenTextStartsALine", "<h2>&gt; q<p>x</p></h2><h3>1. a<p>y</p></h3>", "\\> q\n\nx\n\n1\\. a\n\ny"},
    Case{"EveryLevelMarked", "<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>",
         "# a\n\n## b\n\n### c\n\n#### d\n\n##### e\n\n###### f"},
    Case{"EmptyH1AndH2", "<h1></h1><h2> </h2>x", "#\n\n##\n\nx"},
    // A closing run of "#" would end the heading early.
    Case{"TrailingHashesEscaped", "<h2>C #</h2><h3>##</h3><h4>a#</h4>", "## C \\#\n\n### \\##\n\n#### a#"},
    // A heading left open holds the blocks after it: no marks, and no rule
    // under the last of them.
    Case{"HoldingBlocksKeepsTheTextOnly", "<h2>Asked<h2><p>Why?<p>Because.", "## Asked\n\nWhy?\n\nBecause."});

DOWNWRITE_CASES(Quotes,
    Case{"TwoParagraphs", "<blockquote><p>one</p><p>two</p></blockquote>", "> one\n>\n> two"},
    Case{"Nested", "<blockquote>a<blockquote>b</blockquote></blockquote>", "> a\n> > b"},
    // "q" and "cite" are phrasing: they stay in the line, tags and all.
    Case{"InlineQStaysInTheLine", "<p>say <q cite='u'>hi_there</q> now</p>", "say <q cite=\"u\">hi\\_there</q> now"},
    Case{"CiteStaysInTheLine", "<p>see <cite>Book</cite>.</p>", "see <cite>Book</cite>."},
    // Its tags would stand in different blocks.
    Case{"QHoldingABlockKeepsTheTextOnly", "<q>a<h3>b</h3>c</q>", "a\n\n### b\n\nc"});

// Past eight levels a quote keeps its tags: its lines get no more "> ", so the
// text grows with the body, not with the square of the nesting.
TEST(Quotes, DeepNestingKeepsTagsPastEightLevels) {
  std::string html;
  for (int i = 0; i < 10; ++i) html += "<blockquote>";
  html += "x";
  for (int i = 0; i < 10; ++i) html += "</blockquote>";
  const std::string md = downwrite::parse_html(html);
  std::size_t tags = 0;
  for (std::size_t at = md.find("<blockquote>"); at != std::string::npos; at = md.find("<blockquote>", at + 1)) ++tags;
  EXPECT_EQ(tags, 2u) << md;
  EXPECT_NE(md.find("\n> > > > > > > > x\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("> > > > > > > > >"), std::string::npos) << md;
}

DOWNWRITE_CASES(Lists,
    Case{"TopLevelAfterEmptyLine", "text<ul><li>a</li><li>b</li></ul>", "text\n\n- a\n- b"},
    Case{"NestedUnordered", "<ul><li>a<ul><li>b</li><li>c</li></ul></li></ul>", "- a\n  - b\n  - c"},
    // Every ordered item "1.", as the storage converter writes them.
    // A list that starts elsewhere says so in its first number.
    Case{"OrderedNumbering", "<ol start='5'><li>a</li> <li>b</li>\n<li>c</li></ol>", "5. a\n1. b\n1. c"},
    Case{"OrderedNumberingFromOne", "<ol><li>a</li><li>b</li></ol>", "1. a\n1. b"},
    Case{"StartWidensIndent", "<ol start='10'><li><p>p1</p><p>p2</p></li><li>b</li></ol>", "10. p1\n\n    p2\n\n1. b"},
    Case{"StartNotANumber", "<ol start='x'><li>a</li></ol>", "1. a"},
    // Right after a list of its kind a list takes the other marker, or
    // Markdown would read both as one.
    Case{"AdjacentListsAlternate", "<ul><li>a</ul><ul><li>b<ul><li>c</ul><ul><li>d</ul></ul><ul><li>e</ul>"
                                   "<ol><li>f</ol><ol start=4><li>g</ol><ol><li>h</ol>",
         "- a\n\n* b\n  - c\n\n  * d\n\n- e\n\n1. f\n\n4) g\n\n1. h"},
    Case{"NonItemElementInListStaysHtml", "<ol><li>a</li><span>s</span><li>b</li></ol>",
         "<ol>\n\n<li>\n\na\n\n</li>\n\ns\n\n<li>\n\nb\n\n</li>\n\n</ol>"},
    Case{"ParagraphOnMarkerLineAndIndentUl", "<ul><li><p>p1</p><p>p2</p></li></ul>", "- p1\n\n  p2"},
    Case{"IndentOl", "<ol><li><p>p1</p><p>p2</p></li></ol>", "1. p1\n\n   p2"},
    // The tenth item's marker is as wide as the first's.
    Case{"IndentOlTenthItem",
         "<ol><li>1</li><li>2</li><li>3</li><li>4</li><li>5</li><li>6</li><li>7</li><li>8</li>"
         "<li>9</li><li><p>x</p><p>y</p></li></ol>",
         "1. 1\n1. 2\n1. 3\n1. 4\n1. 5\n1. 6\n1. 7\n1. 8\n1. 9\n1. x\n\n   y"},
    Case{"IndentMenu", "<menu><li><p>p1</p><p>p2</p></li></menu>", "- p1\n\n  p2"},
    Case{"OrderedInsideUnordered", "<ul><li>a<ol><li>b</li><li>c</li></ol></li></ul>", "- a\n  1. b\n  1. c"},
    Case{"ItemOutsideListStaysHtml", "before <li>loose <b>x</b></li>", "before\n\n<li>\n\nloose **x**\n\n</li>"},
    Case{"EmptyItem", "<ul><li> </li><li>b</li></ul>", "-\n- b"},
    // Right under the item's text an empty "-" would make that text a
    // heading, an empty "1." would join it.
    Case{"EmptyFirstItemUnderText", "<ul><li>a<ul><li></li></ul></li><li>b<ol><li></li><li>c</li></ol></li></ul>",
         "- a\n\n  -\n\n- b\n\n  1.\n  1. c"});
