#include "support.h"

#include "downwrite/hex.h"
#include "downwrite/lib.h"

#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using downwrite_test::Case;

DOWNWRITE_CASES(TextAndEscaping,
    Case{"Empty", "", ""},
    Case{"OnlyWhitespaceAndComments", "  <!-- a comment -->\n  <!doctype html> ", ""},
    Case{"MarkupCharacters", "<p>a_b *c* ~d~ \\ &lt;x&gt;</p>", "a\\_b \\*c\\* \\~d\\~ \\\\ \\<x>"},
    // ">" is markup only at a line's start.
    Case{"GreaterThanAtLineStart", "<p>&gt; q<br>&gt; r</p>", "\\> q  \n\\> r"},
    // Right after a list item's marker the item's text starts its line.
    Case{"MarkerAtItemStart", "<ul><li>+44 1</li><li>a + b</li></ul>", "- \\+44 1\n- a + b"},
    Case{"TokenKeepsBackslashPerUnderscore", "<p>VELMORA_MACRO_PLACEHOLDER_12</p>",
         "VELMORA\\_MACRO\\_PLACEHOLDER\\_12"},
    Case{"EscapedInHeadingsLinksItems",
         "<h3>a_b</h3><a href='x'>c_d</a><ul><li>e*f</li></ul>",
         "### a\\_b\n\n[c\\_d](x)\n\n- e\\*f"},
    Case{"LineStartMarkers", "<p># h</p><p>- d</p><p>+ p</p><p>= e</p><p>&gt; q</p>",
         "\\# h\n\n\\- d\n\n\\+ p\n\n\\= e\n\n\\> q"},
    // A line that starts like a list item or heading would become one.
    Case{"ListNumberAtLineStartEscaped", "<p>1. one</p><p>2) two</p><p>3.5 three</p>", "1\\. one\n\n2\\) two\n\n3.5 three"},
    // A line break in text shows as a space: what follows it starts no line.
    Case{"NewlineInsideTextIsASpace", "<p>a\n# b\n- c\n1. d\nx - e</p>", "a # b - c 1. d x - e"},
    Case{"NewlineInHeadingAndCell", "<h2>x\ny</h2><table><tr><td>p\nq</td></tr></table>",
         "## x y\n\n| p q |\n| --- |"},
    Case{"NewlineBetweenElementsSeparatesWords", "<p>a<span>\nb</span>\n<b>c</b></p>", "a b **c**"},
    Case{"BacktickBracketAndReferenceEscaped", "<p>a `b` [c](d) &amp;copy; &amp;#169; & x</p>",
         "a \\`b\\` \\[c\\](d) \\&copy; \\&#169; & x"},
    Case{"MarkerMidLineKept", "<p>a <b>#</b> b</p>", "a **#** b"},
    Case{"WhitespaceRunsCollapse", "<p>a  \t\n b\nc</p>", "a b c"},
    // A browser shows white space beyond ASCII: it never folds into one space.
    Case{"NoBreakSpaceIsText", "<p>a&nbsp;&nbsp;b &#x2003; c</p>", "a&nbsp;&nbsp;b &#x2003; c"},
    Case{"NoBreakSpaceInCodeAsIs", "<code>a&nbsp;b</code>", "`a\xC2\xA0" "b`"},
    Case{"WhitespaceBetweenInlines", "<span>a</span>  <span>b</span>", "a b"},
    Case{"LeadingWhitespaceRunPrintsOneSpace", "  <span>a</span>", "a"},
    // Elements no browser knows show their text; hidden ones stay HTML,
    // their text unshown.
    Case{"TextOfUnknownElementsHiddenOnesKept",
         "<html><head><title>T</title><style>s{}</style></head><body><foo-bar>u</foo-bar>"
         "<script>var a_b;</script></body></html>",
         "<title>T</title>\n\n<style>s{}</style>\n\nu<script>var a&#95;b;</script>"},
    Case{"CodeNotEscapedButCollapsed", "<p><code>a_b  *c*\n</code></p>", "`a_b *c* `"},
    // A line break in code shows as a space too, also at an element's edge.
    Case{"LineBreakInCodeSeparatesWords", "<p><code>a<e>b\n</e>c</code> <code>d<span>\ne</span></code></p>",
         "`ab c` `d e`"},
    Case{"PreUnchangedThenTidied", "<pre>  x_1\n\n\n\ny  \nz <b>*b*</b>\n   \n</pre>",
         "```\n  x_1\n\ny  \nz *b*\n\n```"},
    Case{"PreElementsAddNoMarkup", "<pre><a href='u'>l</a><code class='c'>k</code></pre>",
         "```c\nlk\n```"},
    // References beyond the last code point come out as U+FFFD, never as
    // broken UTF-8.
    Case{"ReferencesBeyondTheLastCodePoint", "a&#x888888888 <b>&#x1888888888;</b>", "a\xEF\xBF\xBD **\xEF\xBF\xBD**"});

TEST(Tidy, FoldsAndTrims) {
  using downwrite::tidy_markdown;
  EXPECT_EQ(tidy_markdown("\n\na  \n   \nb \n\n\n\nc \t\n "), "a  \n\nb\n\nc");
  EXPECT_EQ(tidy_markdown("x \ny"), "x\ny");
  EXPECT_EQ(tidy_markdown(""), "");
  EXPECT_EQ(tidy_markdown("\n\n \n"), "");
  // A space after a letter beyond ASCII goes too; after white space beyond
  // ASCII it stays, and such white space at the end goes with the rest.
  EXPECT_EQ(tidy_markdown("caf\xC3\xA9 \nb\xC2\xA0 \nc\xE2\x80\x83"), "caf\xC3\xA9\nb\xC2\xA0 \nc");
  EXPECT_EQ(tidy_markdown(" \n  x \n\n\n\n y  \n z \xE2\x80\x83 \t"), "  x\n\n y  \n z");
}

namespace {

// Prints "[tag]" in place of the element and leaves its children unwalked.
class Marker : public downwrite::TagHandler {
 public:
  void handle(const downwrite::Node& node, downwrite::StructuredPrinter& p) override {
    p.append_str("[" + downwrite::node_name(node) + ":" + std::to_string(p.open_tags.size()) + "]");
  }
  void after_handle(downwrite::StructuredPrinter&) override {}
  bool skip_descendants() const override { return true; }
};

class MarkerFactory : public downwrite::HandlerFactory {
 public:
  std::unique_ptr<downwrite::TagHandler> new_handler() const override { return std::make_unique<Marker>(); }
};

}  // namespace

TEST(Custom, FactoryReplacesTableAndUnknownNamesAreLowerCased) {
  downwrite::HandlerMap custom;
  custom["my-tag"] = std::make_shared<MarkerFactory>();
  custom["b"] = std::make_shared<MarkerFactory>();
  // document, html, body are open above the element.
  EXPECT_EQ(downwrite::parse_html_custom("<My-Tag>hidden</My-Tag> <b>x</b> <pre><b>y</b></pre>", custom),
            "[my-tag:3] [b:3]\n\n```\ny\n```");
}

TEST(Walk, DeepNestingDoesNotExhaustTheStack) {
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<span>";
  html += "deep";
  EXPECT_EQ(downwrite::parse_html(html), "deep");
}

TEST(Walk, ConversionsOnSeveralThreads) {
  const std::string html = "<ul><li><b>a_b</b></li></ul><table><tr><td>x</td></tr></table>";
  const std::string expected = downwrite::parse_html(html);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) ok[t] += downwrite::parse_html(html) == expected;
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 50);
}

// Escapes decoded where two hexadecimal digits follow the "%"; any other
// "%" stays, and the text after it is read on from the next byte.
TEST(PercentDecode, EscapesAndWhatStays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain/path.md", "plain/path.md"},
      {"a%20b", "a b"},
      {"%2F%2f", "//"},
      {"%C3%A9%c3%a9", "\xC3\xA9\xC3\xA9"},
      {"%", "%"},
      {"a%", "a%"},
      {"%2", "%2"},
      {"x%4", "x%4"},
      {"%2g%g2%zz", "%2g%g2%zz"},
      {"%%41", "%A"},
      {"%41%42%", "AB%"},
      {"100%25", "100%"},
      {"%2500", "%00"},
      {std::string_view("%00", 3), std::string_view("\0", 1)},
      {"a+b", "a+b"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(downwrite::percent_decode(text), decoded) << text;
}
