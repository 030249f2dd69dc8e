// The push pipeline: CommonMark rendering, raw storage blocks, token restore,
// task lists, the lossy check and line breaks.
#include "markdown/push/to_storage.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velmora {
namespace {

std::string push(std::string_view md, bool lossy = false) {
  auto r = markdown_to_storage(md, lossy);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  if (!r.ok()) return "<error>";
  EXPECT_EQ(testing::xml_problem(*r), "") << *r;
  return *r;
}

std::string push_error(std::string_view md, bool lossy = false) {
  auto r = markdown_to_storage(md, lossy);
  EXPECT_FALSE(r.ok()) << *r;
  return r.ok() ? std::string() : r.error().display();
}

struct Case {
  const char* name;
  const char* markdown;
  const char* storage;
};

TEST(Pipeline, RendersTheDialectsPlainConstructs) {
  const Case cases[] = {
      {"empty", "", ""},
      {"blank", " \n\t\n", ""},
      {"heading", "# Title", "<h1>Title</h1>"},
      {"paragraphs", "one\n\ntwo", "<p>one</p>\n<p>two</p>"},
      {"break and rule", "a  \nb\n\n---", "<p>a<br />\nb</p>\n<hr />"},
      {"image", "![alt](x.png)", "<p><img src=\"x.png\" alt=\"alt\" /></p>"},
      {"escapes", "a \\* b \\_ < & >", "<p>a * b _ &lt; &amp; &gt;</p>"},
      {"strikethrough", "~~gone~~", "<p><del>gone</del></p>"},
      {"table", "| a | b |\n| --- | --- |\n| 1 | 2 |",
       "<table>\n<tbody>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n<tr>\n<td>1</td>\n"
       "<td>2</td>\n</tr>\n</tbody>\n</table>"},
      {"code block", "```js\nx < 1\n```", "<pre><code class=\"language-js\">x &lt; 1\n</code></pre>"},
      {"punctuation as written", "\"hi\" -- 'there' ...", "<p>&quot;hi&quot; -- 'there' ...</p>"},
      {"raw html", "<u>under</u> line", "<p><u>under</u> line</p>"},
      {"raw void elements closed, past quoted values, not in comments",
       "a <br> b <img src=\"x\" alt='y>z'> c <hr/> <!-- <br> --> <wbr >d",
       "<p>a <br/> b <img src=\"x\" alt='y>z'/> c <hr/> <!-- <br> --> <wbr />d</p>"},
      {"metadata block", "---\ntitle: x\n---\n\nbody", "<p>body</p>"},
      {"plus metadata block", "+++\ntitle = 1\n+++\nbody", "<p>body</p>"},
      {"rule first is no metadata", "---\n\ntext\n\n---", "<hr />\n<p>text</p>\n<hr />"},
      {"superscript and subscript", "x^2^ and H~2~O", "<p>x<sup>2</sup> and H<sub>2</sub>O</p>"},
      {"escaped tilde and caret", "a\\~b\\~ c\\^d\\^", "<p>a~b~ c^d^</p>"},
      {"inline math", "$a+b$ costs $5 and $10",
       "<p><span class=\"math math-inline\">a+b</span> costs $5 and $10</p>"},
      {"display math", "$$x^2$$", "<p><span class=\"math math-display\">x^2</span></p>"},
      {"wiki link", "see [[Home Page|home]] and [[Other]]",
       "<p>see <a href=\"Home%20Page\">home</a> and <a href=\"Other\">Other</a></p>"},
      {"escaped wiki link", "\\[\\[Home\\]\\]", "<p>[[Home]]</p>"},
      {"heading attributes", "## Setup {#setup .wide}", "<h2 id=\"setup\" class=\"wide\">Setup</h2>"},
      // The dialect's stand-ins for storage inside text; a date's label is
      // its date, so an edited label moves it.
      {"anchor marker", "## A <!-- velmora-anchor a%20b -->",
       "<h2>A <ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"\">a b</ac:parameter>"
       "</ac:structured-macro></h2>"},
      {"emoticon placeholder", "[x](velmora-emoticon://emoticon?name=smile&emoji-id=1f642)",
       "<p><ac:emoticon ac:name=\"smile\" ac:emoji-id=\"1f642\" /></p>"},
      {"date placeholder", "[2024-04-01](velmora-time://time?datetime=2024-03-15) [](velmora-time://time?datetime=x)",
       "<p><time datetime=\"2024-04-01\" /> <time datetime=\"x\" /></p>"},
      {"unwrapped paragraph", "<!-- velmora-unwrapped -->\ntext *x*\n\npara", "text <em>x</em>\n<p>para</p>"},
      {"unwrapped paragraph reads no definition", "<!-- velmora-unwrapped -->\nTerm ^a^\n: meaning",
       "Term <sup>a</sup>\n: meaning"},
      // Stand-ins replaced before the span and destination passes: what
      // they moved out is read, what they dropped is not.
      {"label moved out of its stand-in keeps its spans",
       "[x^2^](velmora-comment://comment?ref=c1) and [y~1~](velmora-colour://colour?colour=red)",
       "<p><ac:inline-comment-marker ac:ref=\"c1\">x<sup>2</sup></ac:inline-comment-marker> and "
       "<span style=\"color: red;\">y<sub>1</sub></span></p>"},
      {"destinations kept around replaced stand-ins",
       "[2024-04-01](velmora-time://time?datetime=2024-03-15) [a](<x y>) [:)](velmora-emoticon://emoticon?name=smile) "
       "[b](<\u00fc>)",
       "<p><time datetime=\"2024-04-01\" /> <a href=\"x y\">a</a> <ac:emoticon ac:name=\"smile\" /> "
       "<a href=\"\u00fc\">b</a></p>"},
      {"heading braces", "## Use {x}", "<h2>Use {x}</h2>"},
      {"definition list", "Term\n: the meaning", "<dl><dt>Term</dt><dd>the meaning</dd></dl>"},
      {"code keeps backslashes", "`a\\^b`", "<p><code>a\\^b</code></p>"},
      {"pipe in a table cell's code", "| `a\\|b` |\n| --- |",
       "<table>\n<tbody>\n<tr>\n<th><code>a|b</code></th>\n</tr>\n</tbody>\n</table>"},
  };
  for (const Case& c : cases) EXPECT_EQ(push(c.markdown), c.storage) << c.name;
}

// A table marker gives back what a pipe table cannot say, also after the
// table was edited.
TEST(Pipeline, TableMarkersGiveBackWhatTheySay) {
  const Case cases[] = {
      {"widths, header column, paragraphs",
       "<!-- velmora-table layout=default widths=100px,200px head=column p -->\n| K | *v* |\n| --- | --- |\n| L |  |",
       "<table data-layout=\"default\">\n<colgroup><col style=\"width: 100px;\" /><col style=\"width: 200px;\" />"
       "</colgroup>\n<tbody>\n<tr>\n<th><p>K</p></th>\n<td><p><em>v</em></p></td>\n</tr>\n<tr>\n<th><p>L</p></th>\n"
       "<td><p></p></td>\n</tr>\n</tbody>\n</table>"},
      {"a column added after the widths is bare",
       "<!-- velmora-table widths=100px -->\n| a | b |\n| --- | :---: |",
       "<table>\n<colgroup><col style=\"width: 100px;\" /><col /></colgroup>\n<tbody>\n<tr>\n<th>a</th>\n"
       "<th align=\"center\">b</th>\n</tr>\n</tbody>\n</table>"},
      {"classes and both headers",
       "<!-- velmora-table class=confluenceTable head=both th=confluenceTh td=confluenceTd -->\n| a | b |\n"
       "| --- | --- |\n| c | d |",
       "<table class=\"confluenceTable\">\n<tbody>\n<tr>\n<th class=\"confluenceTh\">a</th>\n<th class=\"confluenceTh\">b</th>"
       "\n</tr>\n<tr>\n<th class=\"confluenceTh\">c</th>\n<td class=\"confluenceTd\">d</td>\n</tr>\n</tbody>\n</table>"},
      {"no header row", "<!-- velmora-table head=none -->\n| a |\n| --- |\n| b |",
       "<table>\n<tbody>\n<tr>\n<td>a</td>\n</tr>\n<tr>\n<td>b</td>\n</tr>\n</tbody>\n</table>"},
      {"widths without their semicolons",
       "<!-- velmora-table widths=120px,80px col-style=no-semicolon -->\n| a | b |\n| --- | --- |",
       "<table>\n<colgroup><col style=\"width: 120px\" /><col style=\"width: 80px\" /></colgroup>\n<tbody>\n<tr>\n"
       "<th>a</th>\n<th>b</th>\n</tr>\n</tbody>\n</table>"},
      {"a header row alone", "<!-- velmora-table rows=head -->\n| a |\n| --- |",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>"},
      // An HTML table's cell of one line is Markdown, a paragraph under "p"
      // unless named inline; a line that is not a paragraph's text stays as
      // written, as do cells whose content is on lines of its own.
      {"cells of one line",
       "<!-- velmora-table html p inline=2.2 align=2.1:center -->\n<table>\n<tr>\n<th>*A*</th>\n<th>- b</th>\n</tr>\n"
       "<tr>\n<td>c</td>\n<td>*d*</td>\n</tr>\n</table>",
       "<table>\n<tr>\n<th><p><em>A</em></p></th>\n<th>- b</th>\n</tr>\n<tr>\n<td><p style=\"text-align: center;\">c</p>"
       "</td>\n<td><em>d</em></td>\n</tr>\n</table>"},
      {"cells of one line in a cell",
       "<table>\n<tr>\n<td>\n\n<!-- velmora-table html -->\n<table>\n<tr>\n<td>`x`</td>\n</tr>\n</table>\n\n</td>\n"
       "</tr>\n</table>",
       "<table>\n<tr>\n<td>\n<table>\n<tr>\n<td><code>x</code></td>\n</tr>\n</table>\n</td>\n</tr>\n</table>"},
      {"the table's facts at its bare tags",
       "<!-- velmora-table html wrapped style-width=50% columns=2 rows=thead -->\n<table>\n<tr>\n<th>a</th>\n<th>b</th>\n"
       "</tr>\n<tr>\n<td>*c*</td>\n<td>d</td>\n</tr>\n</table>",
       "<table class=\"wrapped\" style=\"width: 50%;\">\n<colgroup><col /><col /></colgroup>\n<thead>\n<tr>\n<th>a</th>\n"
       "<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td><em>c</em></td>\n<td>d</td>\n</tr>\n</tbody>\n</table>"},
      {"a cell of lines stays as written",
       "<!-- velmora-table html -->\n<table>\n<tr>\n<td>\n*a*\n</td>\n<td>*b*</td>\n</tr>\n</table>",
       "<table>\n<tr>\n<td>\n*a*\n</td>\n<td><em>b</em></td>\n</tr>\n</table>"},
      // A "<?" or "<!--" that a cell's Markdown reads as text opens nothing
      // that hides the tags after it.
      {"a section's opening as text in a cell of one line",
       "<!-- velmora-table html wrapped -->\n<table>\n<tr>\n<td>a \\<?b</td>\n<td>`<!--`</td>\n</tr>\n<tr>\n"
       "<td>*c*</td>\n</tr>\n</table>",
       "<table class=\"wrapped\">\n<tbody>\n<tr>\n<td>a &lt;?b</td>\n<td><code>&lt;!--</code></td>\n</tr>\n<tr>\n"
       "<td><em>c</em></td>\n</tr>\n</tbody>\n</table>"},
  };
  for (const Case& c : cases) EXPECT_EQ(push(c.markdown), c.storage) << c.name;
}

TEST(Pipeline, FootnotesAreWellFormed) {
  std::string out = push("Text[^1].\n\n[^1]: The note.");
  EXPECT_NE(out.find("data-footnote-ref=\"\""), std::string::npos) << out;
  EXPECT_NE(out.find("data-footnotes=\"\""), std::string::npos) << out;
  EXPECT_NE(out.find("data-footnote-backref=\"\""), std::string::npos) << out;
}

// The parser takes a "[^" label that runs over a line break for a footnote
// reference where it makes no link, and cuts it by its columns; such labels
// come out as the text the reader sees, code keeps its bytes, and links and
// footnotes stay as they are.
TEST(Pipeline, FootnoteLabelsOverALineBreakKeepTheirText) {
  const Case cases[] = {
      {"label after the break", "[^\nabcdefg]", "<p>[^\nabcdefg]</p>"},
      {"indented label", "x [^\n  abc] y", "<p>x [^\nabc] y</p>"},
      {"label before and after", "a [^one\ntwo three] b", "<p>a [^one\ntwo three] b</p>"},
      {"escape inside", "a [^x\n\\^y] b", "<p>a [^x\n^y] b</p>"},
      {"carriage return and escape", "[^\r\\[7]", "<p>[^\n[7]</p>"},
      {"two labels", "[^a\nb] and [^c\nd]", "<p>[^a\nb] and [^c\nd]</p>"},
      {"code span inside", "[^a\n`b]` c]", "<p>[^a\n<code>b]</code> c]</p>"},
      {"nested brackets", "[^a\n[b] c] d", "<p>[^a\n[b] c] d</p>"},
      {"nested labels", "[^a\n[^b\nc] d] e", "<p>[^a\n[^b\nc] d] e</p>"},
      {"label in a link", "[^\nfoo [^\nbar] baz](/u)", "<p><a href=\"/u\">^\nfoo [^\nbar] baz</a></p>"},
      {"inside link text", "[a [^\nb] c](/u)", "<p><a href=\"/u\">a [^\nb] c</a></p>"},
      {"emphasis around", "*x [^\ny] z*", "<p><em>x [^\ny] z</em></p>"},
      {"indented code", "    [^\n    abc] x", "<pre><code>[^\nabc] x\n</code></pre>"},
      {"code fence with a blank line", "```\n[^\nabc]\n\n```", "<pre><code>[^\nabc]\n\n</code></pre>"},
      {"escaped in a code fence", "```\n[^\n\\[a]\n\n```", "<pre><code>[^\n\\[a]\n\n</code></pre>"},
      {"raw HTML", "<span>[^\na] b</span>", "<p><span>[^\na] b</span></p>"},
      // Brackets or a parenthesis after the label that make no link.
      {"label naming no definition after", "[^\nfoo][undefined]", "<p>[^\nfoo][undefined]</p>"},
      {"empty label after", "[^\nfoo][]", "<p>[^\nfoo][]</p>"},
      {"unclosed destination", "[^\nfoo](/u", "<p>[^\nfoo](/u</p>"},
      {"carriage returns and unclosed destinations", "]([7](.[^\r\\[9](.[^\r\\[9]",
       "<p>]([7](.[^\n[9](.[^\n[9]</p>"},
      // What may hold the first "]" after the label, so that the parser
      // closes the label on the next line.
      {"raw HTML holding the bracket", "[^a <b title=\"]\">x</b>\nc] d", "<p>[^a <b title=\"]\">x</b>\nc] d</p>"},
      {"comment holding the bracket", "[^a <!-- ] -->\nc] d", "<p>[^a <!-- ] -->\nc] d</p>"},
      {"autolink holding the bracket", "[^a <http://x]>\nc] d",
       "<p>[^a <a href=\"http://x]\">http://x]</a>\nc] d</p>"},
      {"image title holding the bracket", "[^a ![b](u \"]\nx\") c] d",
       "<p>[^a <img src=\"u\" alt=\"b\" title=\"]\nx\" /> c] d</p>"},
      // A definition's form inside a paragraph defines nothing.
      {"definition inside a paragraph", "a\n[^ foo]: /u\n\n[^\nfoo]", "<p>a\n[^ foo]: /u</p>\n<p>[^\nfoo]</p>"},
      {"break at the end of a footnote's label", "[^foo\n]\n\n[^foo]: note", "<p>[^foo\n]</p>"},
      // Left to the parser.
      {"inline link", "[^\nfoo](/u)", "<p><a href=\"/u\">^\nfoo</a></p>"},
      {"full reference link", "[^\nfoo][r]\n\n[r]: /u", "<p><a href=\"/u\">^\nfoo</a></p>"},
      {"shortcut link", "[^\nFoo]\n\n[^ foo]: /u", "<p><a href=\"/u\">^\nFoo</a></p>"},
      {"collapsed reference link", "[^\nfoo][]\n\n[^ foo]: /u", "<p><a href=\"/u\">^\nfoo</a></p>"},
      {"definition over a line break", "[^\nfoo]\n\n[^\nfoo]: /u", "<p><a href=\"/u\">^\nfoo</a></p>"},
      {"shortcut link in a block quote", "> [^\n> foo]\n>\n> [^ foo]: /u",
       "<blockquote>\n<p><a href=\"/u\">^\nfoo</a></p>\n</blockquote>"},
      {"one-line labels naming the same link", "[^ foo] [^\nfoo] [x][^ FOO]\n\n[^ foo]: /u",
       "<p><a href=\"/u\">^ foo</a> <a href=\"/u\">^\nfoo</a> <a href=\"/u\">x</a></p>"},
      // Labels match as the parser folds their case, beyond ASCII too.
      {"shortcut link with a letter in another case", "[^\n\u00c4]\n\n[^ \u00e4]: /u",
       "<p><a href=\"/u\">^\n\u00c4</a></p>"},
      {"shortcut link with a letter folding to ASCII", "[^\nK]\n\n[^ \u212a]: /u", "<p><a href=\"/u\">^\nK</a></p>"},
      {"shortcut link with a letter folding to two", "[^\n\u1e9e]\n\n[^ ss]: /u", "<p><a href=\"/u\">^\n\u1e9e</a></p>"},
      {"code span holding the label", "`[^a\nb]`", "<p><code>[^a b]</code></p>"},
      {"over a blank line", "[^a\n\nb]", "<p>[^a</p>\n<p>b]</p>"},
  };
  for (const Case& c : cases) {
    const std::string out = push(c.markdown);
    EXPECT_EQ(out, c.storage) << c.name;
    EXPECT_EQ(out.find("\xE2\xB8\xAE"), std::string::npos) << c.name;
    EXPECT_EQ(out.find("\xF3\xB0"), std::string::npos) << c.name;
  }
  // Footnotes themselves are untouched.
  const std::string notes = push("a[^1] [^\nb]\n\n[^1]: n");
  EXPECT_NE(notes.find("[^\nb]"), std::string::npos) << notes;
  EXPECT_NE(notes.find("data-footnote-ref"), std::string::npos) << notes;
  EXPECT_NE(notes.find("data-footnotes"), std::string::npos) << notes;
  // Text that spells the form a hidden caret travels in stays as written.
  const std::string spelled = "\u2E2E\U000F0003\u2E2E";
  EXPECT_EQ(push(spelled + " [^\nx] `" + spelled + "`"), "<p>" + spelled + " [^\nx] <code>" + spelled + "</code></p>");
  // Also where a label holds what could open code or raw HTML.
  const std::string odd = push("x[^a<b] y[^c`d]\n[^a<b]: note\n\n[^c`d]: other`");
  EXPECT_NE(odd.find("id=\"fnref-a%3Cb\""), std::string::npos) << odd;
  EXPECT_NE(odd.find("id=\"fnref-c%60d\""), std::string::npos) << odd;
  EXPECT_NE(odd.find("<p>other` <a"), std::string::npos) << odd;
}

TEST(Pipeline, RawStorageBlocksComeBackByteForByte) {
  const std::string xml = "<ac:structured-macro ac:name=\"x\"><![CDATA[a &amp; <b>]]>&nbsp;</ac:structured-macro>";
  EXPECT_EQ(*markdown_to_storage("```velmora-storage\n" + xml + "\n```", false), xml);
  // Blank lines after the tag line are not part of the XML.
  EXPECT_EQ(push("```velmora-storage  \n\n<p>x</p>\n```"), "<p>x</p>");
  // One empty line: an empty fragment; none at all: an ordinary code block.
  EXPECT_EQ(push("```velmora-storage\n\n```"), "");
  EXPECT_EQ(push("```velmora-storage\n```"), "<pre><code class=\"language-velmora-storage\"></code></pre>");
  // A suffix on the tag line is no raw block, and no code block either.
  EXPECT_FALSE(markdown_to_storage("```velmora-storagex\n<p/>\n```", false).ok());
}

// A raw storage block opens only where a block may: in a line of text (as
// older releases and the HTML fallback wrote some) it is refused, naming
// the line, rather than stored inside the paragraph or read as code.
TEST(Pipeline, ARawBlockOpenedInALineOfTextIsRefusedNamingItsLine) {
  const struct {
    const char* markdown;
    std::size_t line;
  } refused[] = {
      {"intro\n\nbefore ```velmora-storage\n<b>x</b>\n``` after", 3},
      {"intro\n\n- item ```velmora-storage\n<b>x</b>\n```", 3},
      // Four spaces in, under a line of text, it is that paragraph's text.
      {"intro\n    ```velmora-storage\n<b>x</b>\n```", 2},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.markdown);
    auto r = markdown_to_storage(c.markdown, false);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(conversion_error_line(r.error()), c.line);
    EXPECT_NE(r.error().display().find("a raw storage block opens on a line of its own"), std::string::npos)
        << r.error().display();
  }
  // Where no line closes it, or in the text of a code block, it is text.
  EXPECT_EQ(push("see ```velmora-storage\nthere"), "<p>see ```velmora-storage\nthere</p>");
  EXPECT_EQ(push("intro\n\n    ```velmora-storage\n    <b>x</b>\n    ```\n\n```\nc\n```"),
            "<p>intro</p>\n<pre><code>```velmora-storage\n&lt;b&gt;x&lt;/b&gt;\n```\n</code></pre>\n"
            "<pre><code>c\n</code></pre>");
  EXPECT_EQ(push("~~~sh ```velmora-storage\n<b>x</b>\n```\n~~~", true),
            "<pre><code class=\"language-sh\">&lt;b&gt;x&lt;/b&gt;\n```\n</code></pre>");
}

// Where a block's fragment still ends up in a line of text after rendering
// (a list item the line above does not let start), the conversion refuses,
// naming the line, rather than write a block inside a paragraph.
TEST(Pipeline, ABlockLeftInALineOfTextIsRefusedNamingItsLine) {
  for (const char* markdown : {"A line.\n2. ```velmora-storage\n<p>x</p>\n```",
                               "A line.\n2. ```velmora-storage\n<p>x</p>\n```\n\n:::velmora-info\ni\n:::"}) {
    SCOPED_TRACE(markdown);
    auto r = markdown_to_storage(markdown, false);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(conversion_error_line(r.error()), 2u) << r.error().display();
    EXPECT_NE(r.error().display().find("ended up inside a line of text"), std::string::npos) << r.error().display();
  }
  // In a fence's body, the fence's line is named.
  auto nested = markdown_to_storage("intro\n\n:::velmora-info\nA line.\n2. ```velmora-storage\n<p>x</p>\n```\n:::", false);
  ASSERT_FALSE(nested.ok()) << *nested;
  EXPECT_EQ(conversion_error_line(nested.error()), 3u) << nested.error().display();
}

// Pull keeps a list item as storage in a raw block opened on its marker's
// line and closed at the margin; closed inside the item, the fence is the
// item's code, as CommonMark reads it.
TEST(Pipeline, RawStorageBlockOnAListItemsMarkerLine) {
  EXPECT_EQ(push("- a\n- ```velmora-storage\n<p>x</p>\n```\n- c"), "<ul>\n<li>a</li>\n<li><p>x</p></li>\n<li>c</li>\n</ul>");
  EXPECT_EQ(push("- a\n  1. ```velmora-storage\nx <b>y</b>\n```\n  1. c"),
            "<ul>\n<li>a\n<ol>\n<li>x <b>y</b></li>\n<li>c</li>\n</ol>\n</li>\n</ul>");
  EXPECT_EQ(push("- ```velmora-storage\n  <p>x</p>\n  ```\n\n```\ny\n```"),
            "<ul>\n<li>\n<pre><code class=\"language-velmora-storage\">&lt;p&gt;x&lt;/p&gt;\n</code></pre>\n</li>\n</ul>\n"
            "<pre><code>y\n</code></pre>");
}

TEST(Pipeline, LongerRawFencesHoldBacktickLines) {
  const std::string xml = "<ac:x>\n```\ncode\n```\n</ac:x>";
  EXPECT_EQ(push("````velmora-storage\n" + xml + "\n````\n\nafter"), xml + "\n<p>after</p>");
}

TEST(Pipeline, ElevenAndMoreRawBlocksComeBackInPlace) {
  std::string md, expected;
  for (int i = 0; i < 12; ++i) {
    md += fmt::format("```velmora-storage\n<ac:b n=\"{}\"/>\n```\n\n", i);
    expected += fmt::format("<ac:b n=\"{}\"/>\n", i);
  }
  expected.pop_back();
  EXPECT_EQ(push(md), expected);
}

TEST(Pipeline, TaskLists) {
  EXPECT_EQ(push("- [ ] one\n- [x] *two*"),
            "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body>one</ac:task-body></ac:task>"
            "<ac:task><ac:task-status>complete</ac:task-status><ac:task-body><em>two</em></ac:task-body></ac:task>"
            "</ac:task-list>");
  std::string two = push("- [ ] a\n\nmiddle\n\n- [x] b");
  EXPECT_EQ(two.find("<ac:task-list>"), 0u) << two;
  EXPECT_NE(two.find("<p>middle</p>\n<ac:task-list>"), std::string::npos) << two;
  // Ordered lists, loose lists and lists mixing ordinary items stay HTML, and no item is lost.
  EXPECT_EQ(push("1. [ ] a").find("ac:task"), std::string::npos);
  // A loose list keeps each item's paragraph inside its task body.
  std::string loose = push("- [ ] a\n\n- [x] b");
  EXPECT_NE(loose.find("<ac:task-body><p>a</p></ac:task-body>"), std::string::npos) << loose;
  std::string mixed = push("- [ ] a\n- plain");
  EXPECT_EQ(mixed.find("ac:task"), std::string::npos) << mixed;
  EXPECT_NE(mixed.find("plain"), std::string::npos);
  // A task list under a task is a task list in its body.
  EXPECT_EQ(push("- [ ] a\n  - [x] b\n    - [ ] c\n- [ ] d"),
            "<ac:task-list><ac:task><ac:task-status>incomplete</ac:task-status><ac:task-body>a<ac:task-list>"
            "<ac:task><ac:task-status>complete</ac:task-status><ac:task-body>b<ac:task-list><ac:task>"
            "<ac:task-status>incomplete</ac:task-status><ac:task-body>c</ac:task-body></ac:task></ac:task-list>"
            "</ac:task-body></ac:task></ac:task-list></ac:task-body></ac:task><ac:task><ac:task-status>incomplete"
            "</ac:task-status><ac:task-body>d</ac:task-body></ac:task></ac:task-list>");
  std::string under_task = push("- [ ] a\n  - plain");
  EXPECT_EQ(under_task.find("ac:task"), std::string::npos) << under_task;
  EXPECT_NE(under_task.find("plain"), std::string::npos) << under_task;
}

TEST(Pipeline, TaskMarkersKeepTaskIdentities) {
  // An edited text keeps its ID and UUID; a loose list keeps them too.
  EXPECT_EQ(push("- [x] new *text* <!-- velmora-task 7 a-1.b_2 -->"),
            "<ac:task-list><ac:task><ac:task-id>7</ac:task-id><ac:task-uuid>a-1.b_2</ac:task-uuid>"
            "<ac:task-status>complete</ac:task-status><ac:task-body>new <em>text</em></ac:task-body></ac:task>"
            "</ac:task-list>");
  std::string loose = push("- [ ] a <!-- velmora-task 3 -->\n\n- [ ] b");
  EXPECT_NE(loose.find("<ac:task><ac:task-id>3</ac:task-id><ac:task-status>incomplete</ac:task-status>"
                       "<ac:task-body><p>a</p></ac:task-body>"),
            std::string::npos)
      << loose;
  // A marker whose words could be markup, or that is not at the end, is
  // refused, never stored as a comment in the task.
  for (const char* md : {"- [ ] a <!-- velmora-task 3&x -->", "- [ ] a <!-- velmora-task 3 4 5 -->",
                         "- [ ] <!-- velmora-task 3 --> a"}) {
    EXPECT_FALSE(markdown_to_storage(md, false).ok()) << md;
  }
}

TEST(Pipeline, EscapedStorageMarkupIsRefusedUnlessLossy) {
  const std::string message = "raw Confluence XML was escaped during Markdown conversion";
  EXPECT_EQ(push_error("see <ri:page ri:content-title=\"x\" />"), message);
  EXPECT_EQ(push_error("a </ac:link> b"), message);
  // Code shows markup on purpose, and "\<" is text.
  EXPECT_EQ(push("`<ac:link>`"), "<p><code>&lt;ac:link&gt;</code></p>");
  EXPECT_EQ(push("\\<ri:page/> \\</ac:link>"), "<p>&lt;ri:page/&gt; &lt;/ac:link&gt;</p>");
  EXPECT_EQ(push("~~~velmora-code\n&lt;ac:x\n~~~"),
            "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[&lt;ac:x]]></ac:plain-text-body></ac:structured-macro>");
  // Nested: the message comes back unchanged from a macro body.
  EXPECT_EQ(push_error(":::velmora-info\n<ri:user a=\"1\"/>\n:::"), message);
  std::string lossy = push("see <ri:page />", true);
  EXPECT_NE(lossy.find("&lt;ri:page"), std::string::npos) << lossy;
}

// A code block keeps its language alone; words after it would be dropped
// without a word, so they are refused unless lossy. A title after the
// language is the code macro's title.
TEST(Pipeline, CodeInfoAfterTheLanguageIsRefusedUnlessLossy) {
  EXPECT_EQ(push_error("```sh title=\"x\" linenums\necho\n```"),
            "the code block's info \"sh title=\"x\" linenums\" says more than its language, which is all storage "
            "keeps");
  EXPECT_EQ(push("```sh title=\"a <b>\"\necho\n\n```"),
            "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">sh</ac:parameter>"
            "<ac:parameter ac:name=\"title\">a &lt;b&gt;</ac:parameter><ac:plain-text-body><![CDATA[echo]]>"
            "</ac:plain-text-body></ac:structured-macro>");
  EXPECT_EQ(push_error(":::velmora-info\n~~~ py   linenums\nx\n~~~\n:::"),
            "the code block's info \"py   linenums\" says more than its language, which is all storage keeps");
  for (const char* in_blocks : {"- ```sh a\n  x\n  ```", "> ~~~sh a\n> x\n> ~~~", "1. a\n\n   ```sh a\n   x\n   ```"}) {
    EXPECT_NE(push_error(in_blocks).find("says more than its language"), std::string::npos) << in_blocks;
  }
  EXPECT_EQ(push("```sh  \necho\n```"), "<pre><code class=\"language-sh\">echo\n</code></pre>");
  EXPECT_EQ(push("```sh linenums\necho\n```", true), "<pre><code class=\"language-sh\">echo\n</code></pre>");
}

// A wrapper's marker lines give back its element around the blocks between
// them, pairs nested in pairs and in any container; a line without its
// other half among the blocks beside it is refused unless lossy, and then
// stays a comment.
TEST(Pipeline, WrapperMarkersGiveBackTheirElement) {
  EXPECT_EQ(push("<!-- velmora-wrapper div class=content-wrapper style=a%3B%20b -->\n\ntext\n\n"
                 "<!-- velmora-wrapper span -->\n\n- a\n\n<!-- velmora-wrapper-end -->\n\n<!-- velmora-wrapper-end -->"),
            "<div class=\"content-wrapper\" style=\"a; b\">\n<p>text</p>\n<span>\n<ul>\n<li>a</li>\n</ul>\n</span>\n"
            "</div>");
  EXPECT_EQ(push("- item\n\n  <!-- velmora-wrapper div class=x -->\n  right under\n  <!-- velmora-wrapper-end -->"),
            "<ul>\n<li>\n<p>item</p>\n<div class=\"x\">\n<p>right under</p>\n</div>\n</li>\n</ul>");
  const std::string no_end = "the wrapper marker line \"<!-- velmora-wrapper div class=x -->\" has no end marker line "
                             "among the blocks beside it";
  EXPECT_EQ(push_error("a\n\n<!-- velmora-wrapper div class=x -->\n\nb"), no_end);
  // Its end inside a list item is no end of a wrapper outside the list.
  EXPECT_EQ(push_error("<!-- velmora-wrapper div class=x -->\n\n- b\n\n  <!-- velmora-wrapper-end -->"), no_end);
  EXPECT_EQ(push_error("b\n\n<!-- velmora-wrapper-end -->"),
            "the wrapper marker line \"<!-- velmora-wrapper-end -->\" has no start marker line among the blocks beside it");
  EXPECT_EQ(push("<!-- velmora-wrapper div class=x -->\n\nb", true), "<!-- velmora-wrapper div class=x -->\n<p>b</p>");
  // A marker of another form does not read.
  EXPECT_EQ(push_error("<!-- velmora-wrapper table class=x -->\n\nb"),
            "the wrapper marker `<!-- velmora-wrapper table class=x -->` holds words push does not read");
}

TEST(Pipeline, WindowsLineBreaksGiveTheSameResult) {
  const std::string lf =
      "# T\n\n:::velmora-info\nbody\n:::\n\n~~~velmora-code py\nx = 1\n~~~\n\n"
      "~~~~velmora-layout-section single\n--- cell ---\ncell\n~~~~\n\n:::velmora-toc\nmaxLevel: 2\n:::\n\n"
      "```velmora-storage\n<ac:x/>\n```\n\n- [ ] t";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(push(crlf), push(lf));
}

TEST(Pipeline, TokensOfEnclosingCallsSurviveNestedBodies) {
  // An admonition (converted first) inside an expand body (converted later).
  std::string out = push(":::velmora-expand T\n:::velmora-note\ninner\n:::\n\nafter\n:::");
  // The note's closing line ends the expand's body.
  EXPECT_NE(out.find("<ac:structured-macro ac:name=\"note\">"), std::string::npos) << out;
  // A nested call's own tokens carry its level, so the enclosing call's
  // literal token text is not taken for one of them.
  std::string literal = push(":::velmora-info\n```velmora-storage\n<ac:a/>\n```\n\nVELMORA_XML_PLACEHOLDER_0\n:::");
  EXPECT_EQ(literal,
            "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><ac:a/>\n"
            "<p>VELMORA_XML_PLACEHOLDER_0</p></ac:rich-text-body></ac:structured-macro>");
}

TEST(Pipeline, TokenTextInABodyStaysText) {
  // The tokens of a conversion never match text of its input, escaped or not.
  EXPECT_EQ(push(":::velmora-toc\n:::\n\n:::velmora-anchor\nname: a\n:::\n\nVELMORA_MACRO_PLACEHOLDER_12 "
                 "VELMORA\\_MACRO\\_PLACEHOLDER\\_1 VELMORAX_MACRO_PLACEHOLDER_0"),
            "<ac:structured-macro ac:name=\"toc\"></ac:structured-macro>\n"
            "<ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"\">a</ac:parameter></ac:structured-macro>\n"
            "<p>VELMORA_MACRO_PLACEHOLDER_12 VELMORA_MACRO_PLACEHOLDER_1 VELMORAX_MACRO_PLACEHOLDER_0</p>");
}

TEST(Pipeline, ControlCharactersDoNotBreakTheXml) {
  EXPECT_EQ(push("a\x01" "b"), "<p>a\xEF\xBF\xBD" "b</p>");
}

// Bodies far larger than the rendering's memory blocks, whose pieces and
// buffers outgrow them and are moved as they grow, come out as their small
// forms repeated; a small body after each comes out whole too.
TEST(Pipeline, LargeBodiesComeOutAsTheirPartsDo) {
  struct Large {
    const char* name;
    std::string markdown, storage;
  };
  auto times = [](std::string_view part, int n, std::string_view between) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += between;
      out += part;
    }
    return out;
  };
  const Large cases[] = {
      {"paragraphs", times("para *x*", 4000, "\n\n"), times("<p>para <em>x</em></p>", 4000, "\n")},
      {"one long line", times("word", 50000, " "), "<p>" + times("word", 50000, " ") + "</p>"},
      {"code block", "```\n" + times("x < y", 20000, "\n") + "\n```",
       "<pre><code>" + times("x &lt; y", 20000, "\n") + "\n</code></pre>"},
      {"table rows", "| a |\n|---|\n" + times("| x |", 3000, "\n"),
       "<table>\n<tbody>\n<tr>\n<th>a</th>\n</tr>\n" + times("<tr>\n<td>x</td>\n</tr>", 3000, "\n") +
           "\n</tbody>\n</table>"},
      {"list items", times("- item", 5000, "\n"), "<ul>\n" + times("<li>item</li>", 5000, "\n") + "\n</ul>"},
  };
  for (const Large& c : cases) {
    EXPECT_EQ(push(c.markdown), c.storage) << c.name;
    EXPECT_EQ(push("*after*"), "<p><em>after</em></p>") << c.name;
  }
}

}  // namespace
}  // namespace velmora
