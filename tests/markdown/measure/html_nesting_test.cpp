// The measure reads a well-formed body off its XML tree where the HTML
// parser would nest the same nodes; it must read there what the parser's own
// tree gives, and leave every other body to the parser.
#include "markdown/measure/html_as_xml.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"
#include "markdown/storage_xml.h"
#include "markdown/text_util.h"

#include "fixture_bodies.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

std::optional<storage::Document> parsed(const std::string& body) {
  return storage::parse_document("<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + body + "</root>");
}

bool read_off_xml(const std::string& body) {
  const auto doc = parsed(body);
  return doc && storage::html_nesting(*doc).has_value();
}

bool read_in_one_pass(const std::string& body) {
  return storage::plain_html_nesting(text::trim_markup(body)).has_value();
}

// The measure reads what the HTML parser's tree gives, in one pass and off
// the XML tree alike.
void expect_read_alike(const std::string& body) {
  const std::string by_parser = legacy_measure_by_html_parser(body);
  EXPECT_EQ(legacy_measure(body), by_parser) << body;
  EXPECT_EQ(legacy_measure_off_tree(body), by_parser) << body;
}

// Where the one pass reads a body, the tree parses it and the parser nests
// it as XML does, and the two read the same: the verdict on a push read so
// is the verdict on its tree.
void expect_one_pass_reads_as_tree(const std::string& body, const std::string& what, int& read) {
  if (read_in_one_pass(body)) {
    ++read;
    EXPECT_TRUE(read_off_xml(std::string(text::trim_markup(body)))) << what;
  }
  EXPECT_EQ(legacy_measure(body), legacy_measure_off_tree(body)) << what;
}

// Bodies the parser nests otherwise than XML, in ways the XML tree can
// follow: what they show must come out the same.
TEST(HtmlNesting, FollowsWhereTheParserNestsDeeper) {
  const std::vector<std::string> bodies = {
      // An empty-element tag of a name HTML does not know stays open and
      // holds what follows it.
      "<ac:link><ri:page ri:content-title=\"T\"/><ac:plain-text-link-body><![CDATA[the page]]>"
      "</ac:plain-text-link-body></ac:link> after",
      "<p>Due <time datetime=\"2024-01-02\"/> or later, <b>bold</b> and <a href=\"x\">linked</a></p>",
      "<ul><li>a</li><ac:emoticon ac:name=\"tick\"/><li>b</li></ul><p>next</p>",
      // The end tag of one unknown element closes another: the first
      // parameter holds the second, whose value would count twice.
      "<ac:structured-macro ac:name=\"m\"><ac:parameter ac:name=\"a\"><ac:link><ri:page ri:content-title=\"T\"/>"
      "</ac:link></ac:parameter><ac:parameter ac:name=\"b\">2</ac:parameter></ac:structured-macro><p>x</p>",
      "<ac:layout><ac:layout-section ac:type=\"single\"/><ac:layout-cell><p>a</p></ac:layout-cell></ac:layout>",
      // Rows with no body get one; text and references read as XML reads them.
      "<table><tr><th>h</th></tr><tr><td>R1 &amp; R2&nbsp;x &#8212;</td></tr></table>",
      "<pre>line one\n\nline three</pre><p>a<br/>b <code>c</code> <del>d</del> <u>e</u></p>",
  };
  for (const std::string& body : bodies) {
    ASSERT_TRUE(read_off_xml(body)) << body;
    expect_read_alike(body);
  }
}

// Where the parser closes, moves, drops or reads otherwise what XML reads,
// the body goes to the parser.
TEST(HtmlNesting, LeavesToTheParserWhatItReadsAnotherWay) {
  const std::vector<std::string> bodies = {
      "<p>a<div>b</div></p>",               // a block ends the paragraph
      "<h2>a<h3>b</h3></h2>",               // a heading ends the heading it is in
      "<a href=\"x\">a<a href=\"y\">b</a></a>",  // a link ends the link
      "<p>a<br></br>b</p>",                 // "</br>" is a second line break
      "<p>a<span/>b</p>",                   // an element HTML knows left open
      "<table><p>x</p></table>",            // moved out before the table
      "<table>text</table>",
      "<tr><td>x</td></tr>",                // a row outside a table is dropped
      "<li>x</li>",
      "<pre>\nx</pre>",                     // the first line feed is dropped
      "<p>&#150;</p>",                      // read as U+2013
      "<p>&copy;</p>",
      "<p>a\xc2\x80 b \xef\xb7\x90</p>",    // C1 controls and noncharacters read as U+FFFD
      "<!-->x-->",                          // the comment ends at "<!-->"
      "<?pi x?>",
      "<p><svg/></p>",
      "<pre><ac:emoticon ac:name=\"tick\"/></pre>",
      "<p Class=\"x\">a</p>",
      "<x:link xmlns:x=\"urn:velmora-ac\">a</x:link>",
      // Four of one formatting element open at once: the parser's repair of
      // the end tags around an element left open no longer follows them.
      "<p><strong><strong><strong><strong>-</strong></strong></strong><ac:link><ri:page ri:content-title=\"P\" />"
      "</ac:link></strong>\n_</p>",
  };
  for (const std::string& body : bodies) {
    ASSERT_TRUE(parsed(body).has_value()) << body;
    EXPECT_FALSE(read_off_xml(body)) << body;
    expect_read_alike(body);
  }
}

// Random well-formed bodies of the common elements, storage elements, empty-
// element tags, references, comments and CDATA: every one read off its XML
// tree reads as the parser reads it.
TEST(HtmlNesting, GeneratedBodiesReadAlike) {
  static const char* const kNames[] = {
      "p", "h2", "ul", "ol", "li", "dl", "dt", "dd", "blockquote", "div", "pre", "table", "tbody", "tr", "td", "th",
      "a", "b", "strong", "em", "code", "span", "sub", "u", "del", "font", "tt", "time", "section", "img", "br",
      "hr", "ac:link", "ri:page", "ri:user", "ac:parameter", "ac:structured-macro", "ac:rich-text-body",
      "ac:plain-text-body", "ac:emoticon", "ac:layout-cell", "ac:task"};
  static const char* const kText[] = {"a", "two words", " ", "\n", "&amp;", "&lt;x&gt;", "&nbsp;", "&#x85;",
                                      "&quot;", " tail ", "\n\nx", "\xc3\xa9", "\xc2\x85"};
  static const char* const kAttributes[] = {"", " href=\"http://x/y z\"", " class=\"c\"", " ac:name=\"code\"",
                                            " ri:content-title=\"T\"", " name=\"n\"", " title=\"\"", " alt=\"a\nb\""};
  std::mt19937 random(20261216);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  auto generate = [&](auto& self, std::string& out, int depth) -> void {
    for (int k = pick(4); k > 0; --k) {
      const int choice = pick(10);
      if (choice < 3 || depth > 4) {
        out += kText[pick(std::size(kText))];
      } else if (choice == 3) {
        out += pick(2) ? "<!-- c -->" : "<![CDATA[x<y>&]]>";
      } else {
        const std::string name = kNames[pick(std::size(kNames))];
        const std::string tag = "<" + name + kAttributes[pick(std::size(kAttributes))];
        if (pick(3) == 0) {
          out += tag + "/>";
        } else {
          out += tag + ">";
          self(self, out, depth + 1);
          out += "</" + name + ">";
        }
      }
    }
  };
  int read_off = 0, one_pass = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    generate(generate, body, 0);
    if (!read_off_xml(body)) continue;
    ++read_off;
    one_pass += read_in_one_pass(body);
    expect_read_alike(body);
  }
  EXPECT_GT(read_off, 1000);
  EXPECT_GT(one_pass, 500);
}

// Every fixture and corpus body, its push through Markdown, and the push
// of each read as Markdown (the push seeds are Markdown).
TEST(PlainNesting, ReadsAsTheTreeOnEveryFixtureAndPush) {
  int bodies = 0, read = 0;
  testing::for_each_fixture_body([&](const std::string& path, const std::string& body) {
    ++bodies;
    expect_one_pass_reads_as_tree(body, path, read);
    for (const std::string& markdown : {storage_to_markdown(body), body}) {
      const auto pushed = markdown_to_storage(markdown, false);
      if (pushed.ok()) expect_one_pass_reads_as_tree(*pushed, path + " pushed", read);
    }
  });
  EXPECT_GT(bodies, 100);
  EXPECT_GT(read, 200);
}

// Bodies the one pass leaves to the tree: not well-formed, or outside the
// plain subset. Each reads as before.
TEST(PlainNesting, LeavesToTheTreeWhatIsNotPlainStorage) {
  const std::vector<std::string> bodies = {
      "<p>a</q>", "<p>a", "</p>", "<p>a</p></p>", "<p>a<br>b</p>", "<p>a <b>b</p></b>",
      // References: unknown, unterminated, outside XML's characters, read
      // otherwise by HTML, or a named one XML does not know.
      "<p>&bogus;</p>", "<p>a &amp b</p>", "<p>&#0;</p>", "<p>&#xD800;</p>", "<p>&#x85;</p>", "<p>&#xFFFE;</p>",
      "<p>&#X41;</p>", "<p>&#;</p>", "<p>&nbsp;</p>", "<p title=\"&bogus;\">x</p>",
      // Characters neither keeps alike, and bytes that are no UTF-8.
      "<p>\x01</p>", "<p>a\r\nb</p>", "<p>\x7f</p>", "<p>\xc2\x85</p>", "<p>\xef\xbf\xbe</p>", "<p>\xff</p>",
      "<p>\xc0\xaf</p>", "<p>\xed\xa0\x80</p>", "<p>\xe2\x82</p>",
      // Markup XML refuses in text or in a tag.
      "<p>a]]>b</p>", "<p a=\"1\" a=\"2\">x</p>", "<p a=\"<\">x</p>", "<p a=x>y</p>", "<p a=\"x\"b=\"y\">z</p>",
      "<p a=\"x>y</p>",
      // Markup outside the subset, however well-formed.
      "<!-- c --><p>x</p>", "<?pi x?><p>x</p>", "<P>x</P>", "<x:y/>", "<ac:Link/>", "<p xml:lang=\"en\">x</p>",
      "<ac:link xmlns:ac=\"urn:velmora-ac\"/>", "<p a = \"x\">y</p>", "<p><![CDATA[]]></p>", "<p>xmlns</p>",
      "<section>x</section>",
      // Nesting the HTML parser reads otherwise.
      "<p>a<div>b</div></p>", "<table>text</table>", "<li>x</li>", "<pre>\nx</pre>", "<pre><![CDATA[\nx]]></pre>",
      "<p>a<span/>b</p>", "<pre><ac:emoticon ac:name=\"tick\"/></pre>",
  };
  int read = 0;
  for (const std::string& body : bodies) {
    EXPECT_FALSE(read_in_one_pass(body)) << body;
    expect_one_pass_reads_as_tree(body, body, read);
  }
}

// What the one pass reads it decodes as XML does: references, white space
// in values, CDATA sections beside text, characters of every width.
TEST(PlainNesting, ReadsWhatTheTreeReads) {
  const std::vector<std::string> bodies = {
      "<p>a &amp; &lt;b&gt; &quot;q&quot; &apos;s&apos; &#233; &#x1F600; caf\xc3\xa9 \xf0\x9f\x98\x80 ]]</p>",
      "<p>before <a href=\"http://x/a b?c=1&amp;d=&#10;2\" title=\"a\nb\tc\">x</a> after</p>",
      "<p>a<![CDATA[<b>&amp;]]>c <![CDATA[d]]></p>",
      "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">c</ac:parameter>"
      "<ac:plain-text-body><![CDATA[int x = a < b && c;\n  y();]]></ac:plain-text-body></ac:structured-macro>",
      "<ac:link><ri:page ri:content-title=\"T\" ri:space-key='K'/><ac:plain-text-link-body><![CDATA[the page]]>"
      "</ac:plain-text-link-body></ac:link> after",
      "<ul><li>a</li><ac:emoticon ac:name=\"tick\"/><li>b</li></ul><p>next</p>",
      "<ac:structured-macro ac:name=\"m\"><ac:parameter ac:name=\"a\"><ac:link><ri:page ri:content-title=\"T\"/>"
      "</ac:link></ac:parameter><ac:parameter ac:name=\"b\">2</ac:parameter></ac:structured-macro><p>x</p>",
      "<table><tbody><tr><th>h</th></tr><tr><td>R1 &amp; R2 <br/>x</td></tr></tbody></table>",
      "<pre>line one\n\nline three</pre><p>a<br/>b <code>c</code> <del>d</del> <u>e</u></p>",
      "  \n<h2 >Title</h2 >\n\n<p>text</p>\n",
  };
  for (const std::string& body : bodies) {
    EXPECT_TRUE(read_in_one_pass(body)) << body;
    expect_read_alike(body);
  }
}

}  // namespace
}  // namespace velmora
