// A legacy body (not well-formed XML) whose Markdown would not show it again
// is pulled whole, as storage: the tree a browser reads, written as XML.
#include "markdown/dialect.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "kept_whole_check.h"
#include "round_trip_check.h"
#include "sync/legacy_pull.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::kept_whole_test {
namespace {

using testing::expect_written_as_shown;

TEST(LegacyBodyAsStorage, WritesTheTreeABrowserReadsAsXml) {
  expect_written_as_shown({
      {"elements left open are closed", "<p>a<br>b", "<p>a<br />b</p>"},
      {"the document's wrappers leave what they hold",
       "<html><head><title>t</title></head><body><p>x<br></body></html>", "<title>t</title><p>x<br /></p>"},
      {"void elements", "<p>x<br><img src=x.png><hr><input type=text><wbr>",
       "<p>x<br /><img src=\"x.png\" /></p><hr /><input type=\"text\" /><wbr />"},
      {"an old name of a void element", "<p>a <image src=i.png><br>", "<p>a <img src=\"i.png\" /><br /></p>"},
      {"text and attribute values escaped", "<p title='a&lt;b&amp;c>'>Tom & Jerry, 1 < 2 > 0<br>",
       "<p title=\"a&lt;b&amp;c&gt;\">Tom &amp; Jerry, 1 &lt; 2 &gt; 0<br /></p>"},
      // XML would read white space in a value as spaces, and a quote ends it.
      {"attribute values holding line breaks, tabs and quotes", "<p title=\"a\nb\tc &quot;d&quot; 'e'\">x<br>",
       "<p title=\"a&#10;b&#9;c &quot;d&quot; 'e'\">x<br /></p>"},
      {"a CDATA section is text", "<p>a<br><![CDATA[x<y]]>", "<p>a<br />x&lt;y</p>"},
      {"an element no browser knows, a plain span", "<p>a <foo-bar z=1>b</foo-bar><br>",
       "<p>a <span>b</span><br /></p>"},
      // A name XML cannot write shows what it holds, as a plain span does.
      {"an unknown prefixed name", "<p>Ask <riu:ser x=\"1\">j</riu:ser><br>", "<p>Ask <span>j</span><br /></p>"},
      {"attribute names XML cannot hold, and prefixed ones on HTML",
       "<p xmlns:q=\"urn:q\" q:a=\"1\" ac:b=\"2\">x<br>", "<p>x<br /></p>"},
      // Not the known element whose name it starts with.
      {"a name holding a control character", "<p>x <q\v y=1>z</q\v> <b\v>w</b\v><br>",
       "<p>x <span>z</span> <span>w</span><br /></p>"},
      {"xmlns on an HTML element", "<p xmlns=\"urn:x\">x<br>", "<p xmlns=\"urn:x\">x<br /></p>"},
      {"a heading inside a heading", "<h2>a<x-y><h3>b</h3></x-y>c<br>", "<h2>a<span><h3>b</h3></span>c<br /></h2>"},
      {"storage elements", "<ac:image ac:width=\"9\"><ri:attachment ri:filename=\"a.png\"></ac:image><p>a<br>",
       "<ac:image ac:width=\"9\"><ri:attachment ri:filename=\"a.png\"></ri:attachment><p>a<br /></p></ac:image>"},
      {"xmp and listing as pre", "<xmp>a <b> c</xmp><listing>d</listing><br>",
       "<pre>a &lt;b&gt; c</pre><pre>d</pre><br />"},
      // A parser drops the line break right after the start tag.
      {"pre text starting with a line break", "<pre>\n\nx</pre><br>", "<pre>\n\nx</pre><br />"},
      {"listing text starting with a line break", "<listing>\n\nx</listing><br>", "<pre>\n\nx</pre><br />"},
      {"textarea text starting with a line break", "<textarea>\n\nt</textarea><br>",
       "<textarea>\n\nt</textarea><br />"},
      {"pre with one line break dropped", "<pre>\nx</pre><br>", "<pre>x</pre><br />"},
      {"a line break in pre after an element", "<pre><b>\nx</b></pre><br>", "<pre><b>\nx</b></pre><br />"},
      // A browser shows none; XML cannot hold them.
      {"control characters left out", "<p>a&#1;b&#xb;c<br><p title=\"a&#1;b\">c",
       "<p>abc<br /></p><p title=\"ab\">c</p>"},
      {"comments holding \"--\" or ending in \"-\"", "<!-- a -- b --><p>x<!--c----><br>",
       "<!-- a - - b --><p>x<!--c- - --><br /></p>"},
      // A comment is read as written, references too; a form feed, which
      // XML cannot hold, is a space.
      {"a comment holding a reference and a form feed", "<p>x<!-- &lt;a\fb --><br>", "<p>x<!-- &lt;a b --><br /></p>"},
      // Foster parenting: text in a row is shown before the table.
      {"text moved out of a table", "<table><tr><td>a</td>b</tr></table><br>",
       "b<table><tbody><tr><td>a</td></tr></tbody></table><br />"},
      {"a table's text and a table started in a table", "<table><tr><td>a<td>b</table>c<table>d<tr><td>e</table><br>",
       "<table><tbody><tr><td>a</td><td>b</td></tr></tbody></table>cd<table><tbody><tr><td>e</td></tr></tbody>"
       "</table><br />"},
      {"formatting re-opened across blocks", "<p>a<b>x<h2>y", "<p>a<b>x</b></p><h2><b>y</b></h2>"},
      // XML holds neither U+FFFE nor U+FFFF, and a browser shows neither.
      {"a reference to U+FFFE", "<p>a&#xFFFE;b<br>", "<p>ab<br /></p>"},
      {"a reference to U+FFFF", "<p>a&#xFFFF;b<br>", "<p>ab<br /></p>"},
      // Inside a drawing or math a name XML cannot write is no element.
      {"an unwritable name in svg", "<svg><riu:x>t</riu:x></svg><br>", "<svg>t</svg><br />"},
      {"an unwritable name in math", "<math><mi>x</mi><riu:y>z</riu:y></math><br>", ""},
      // A link a parser's repairs left inside another link: a browser reading
      // the written tree takes the two apart once more, and each word still
      // follows the innermost link.
      {"a link inside a link", "<a><table><p><a>", ""},
      {"a link inside a link in pre", "<a><table><pre><a>", ""},
  });
}

// A "pre" a parser left inside another one, beside storage or unknown
// elements: pull reads the outer one to its own end tag, as the parser nests
// them, so the text, code or element after the inner one stays in it.
TEST(LegacyBodyAsStorage, WritesAPreInsideAPreAsTheParserNestsIt) {
  expect_written_as_shown({
      {"pre in pre after a storage element, then text", "<pre><h2><ac:h><pre></h3> o", ""},
      {"pre in pre after a storage element, then a reference", "<pre><ac:t></e><pre><t\x10></pre> &", ""},
      {"pre in pre holding unknown elements", "<pre><pre><e><time><t\x10></pre>a", ""},
      {"pre in pre in code", "<code><pre><d<><code><pre><ac:p>", ""},
  });
}

// Kept whole, a "pre" inside another one pushes to storage that each pull
// after the first apply reads the same.
TEST(KeptWhole, PreInPreKeptWholeIsPulledAsItselfAfterAnApply) {
  EXPECT_EQ(testing::storage_round_trip_problem("<pre><pre>></pre><z:>\n<"), "");
}

struct Pulled {
  const char* name;
  std::string body;
};

// Bodies whose fallback Markdown pushes to something a browser shows
// otherwise: pull keeps each whole, as one raw storage block.
TEST(KeptWhole, ALegacyBodyTheFallbackCannotCarryPullsAsOneStorageBlock) {
  const std::vector<Pulled> cases = {
      // Code holding a heading: the Markdown has a code span and no heading.
      {"a heading in code", "<code>x<h2>y"},
      // A no-break space is content, at the start of the block too.
      {"a heading in code after a no-break space", "&nbsp;a<code>x<h2>y"},
      {"a heading in code after a paragraph", "<p>Build it<br>then ship it.</p><code>make<h2>Ship</h2></code>"},
      // Two code elements a browser shows as one run of code.
      {"code continued past an unknown end tag", "<prhte><code>q</x>&"},
      {"a link holding a heading", "<a href=\"#x\">a <a href=\"#y\">b<h2>c"},
      // Control characters the fallback's Markdown holds and push cannot.
      {"referenced control characters", "<p>a&#1;b&#xb;c<br><p title=\"a&#1;b\">c"},
  };
  for (const Pulled& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(testing::well_formed_storage(c.body)) << "a legacy body";
    EXPECT_FALSE(pushed_markdown_shows_body(c.body, storage_to_markdown(c.body))) << storage_to_markdown(c.body);
    const std::string markdown = checked_storage_to_markdown(c.body);
    EXPECT_EQ(markdown, dialect::raw_storage_block(legacy_body_as_storage(c.body)));
    EXPECT_EQ(testing::storage_round_trip_problem(c.body), "");
    // The storage block pulls as itself once applied; it is never checked
    // again, as it is well-formed.
    auto pushed = testing::push_as_apply(markdown);
    ASSERT_TRUE(pushed.ok()) << pushed.error().display();
    EXPECT_EQ(*pushed, legacy_body_as_storage(c.body));
  }
}

// Bodies the fallback carries, and well-formed ones, pull as they did.
TEST(KeptWhole, BodiesTheMarkdownCarriesStayMarkdown) {
  const std::vector<Pulled> cases = {
      {"a line break", "<p>a<br>b"},
      {"a bare ampersand", "<p>Tom & Jerry<br>"},
      {"items left open", "<ul><li>a<li>b</ul><br>"},
      {"text moved out of a table", "<table><tr><td>a</td>b</tr></table><br>"},
      {"formatting re-opened across blocks", "<p>a<b>x<h2>y"},
      {"well-formed", "<p>a</p><h2>b</h2>"},
      // Well-formed storage takes no check, whatever its Markdown shows.
      {"well-formed code holding a heading", "<code>x<h2>y</h2></code>"},
  };
  for (const Pulled& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string markdown = checked_storage_to_markdown(c.body);
    EXPECT_EQ(markdown, storage_to_markdown(c.body));
    EXPECT_EQ(markdown.find("velmora-storage"), std::string::npos) << markdown;
  }
}

// The check is handed what the fallback read of the body (its storage
// elements as read, the tree of the text it parsed): compared with it, the
// body shows what it shows read alone, to the difference named.
TEST(KeptWhole, CheckReadsTheBodyAsTheMeasureReadsItAlone) {
  const std::vector<Pulled> cases = {
      {"HTML only", "<p>a<br>b"},
      // Read on its own, the macro ends the bold it leaves open.
      {"storage elements",
       "<p>Ask <ac:link><ri:user ri:username=\"j\"></ac:link> now<br><ac:structured-macro ac:name=\"note\">"
       "<ac:rich-text-body><p>kept <b>off</ac:rich-text-body></ac:structured-macro> site"},
      {"a CDATA section", "<p>a<br><![CDATA[x<y]]>"},
      {"an address pull spells", "<p><a href=\"velmora-page://x\">p</a><br>"},
      {"white space around it", "\n <p>a<br>b \n"},
      {"a body its Markdown does not show", "<a href=\"#x\">a <a href=\"#y\">b<h2>c"},
  };
  for (const Pulled& c : cases) {
    SCOPED_TRACE(c.name);
    int checks = 0;
    const LegacyBodyCheck compare = [&](const LegacyBody& body, std::string_view markdown) {
      ++checks;
      const auto pushed = testing::push_as_apply(markdown);
      EXPECT_TRUE(pushed.ok());
      for (const std::string written : {pushed.ok() ? *pushed : std::string(), std::string("<p>a</p>")}) {
        const std::optional<BodyDifference> alone = body_difference(body.text, written);
        const std::optional<BodyDifference> pulled = pulled_body_difference(body, written);
        EXPECT_EQ(pulled.has_value(), alone.has_value()) << written;
        if (pulled && alone) EXPECT_EQ(pulled->construct, alone->construct) << written;
      }
      return true;
    };
    storage_to_markdown(c.body, PageAttachmentTarget{}, PageUrlTarget{}, compare);
    EXPECT_EQ(checks, 1);
  }
}

}  // namespace
}  // namespace velmora::kept_whole_test
