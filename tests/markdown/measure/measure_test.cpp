// Whether two bodies show the same page: the strict normal form of
// well-formed storage, and a legacy body as a browser reads it.
#include "markdown/measure/storage_measure.h"
#include "markdown/storage_xml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

struct Case {
  const char* name;
  std::string stored;
  std::string written;
  const char* difference;  // the construct named; nullptr when they agree
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::optional<BodyDifference> d = body_difference(c.stored, c.written);
    // The stored body parsed once, as pull holds it, gives the same verdict
    // and names the same construct.
    const StoredBody stored(c.stored);
    EXPECT_EQ(shows_stored(stored, c.written), !d) << c.name;
    const std::optional<BodyDifference> again = body_difference(StoredBody(c.stored), c.written);
    EXPECT_EQ(again ? again->construct : "(none)", d ? d->construct : "(none)") << c.name;
    if (c.difference == nullptr) {
      EXPECT_FALSE(d) << c.name << ": " << d->construct << "\n" << legacy_measure(c.stored) << "---\n"
                      << legacy_measure(c.written);
    } else {
      ASSERT_TRUE(d) << c.name;
      EXPECT_EQ(d->construct, c.difference) << c.name;
    }
  }
}

// The stored bodies are not well-formed ("<br>", "&bogus;", elements left
// open); the written ones are what push makes of their Markdown.
TEST(LegacyMeasure, KeepsWordsAndElementsWhereverTheyLand) {
  expect_cases({
      {"re-nested", "<p>Stuck? Ask <b>the on-call<p>engineer</b> first.",
       "<p>Stuck? Ask <strong>the on-call</strong></p><p><strong>engineer</strong> first.</p>", nullptr},
      // Formatting counts by the words it formats, however many elements
      // carry it.
      {"formatting over paragraphs", "<b>Title<p>para</b> end<br>",
       "<p><b>Title</b></p><p><b>para</b> end</p>", nullptr},
      {"formatting over words", "<p><u>a</u> <u>b</u><br>", "<p><u>a b</u></p>", nullptr},
      {"shown alike", "<p><b>a</b> <i>b</i> <strike>c</strike> <s>d</s> <tt>e</tt><br>",
       "<p><strong>a</strong> <em>b</em> <del>c</del> <del>d</del> <code>e</code></p>", nullptr},
      {"white space as shown", "<p>a\n  b <b> </b>c<br></p><p>d<br><br>e",
       "<p>a b c</p><p>d</p><p>e</p>", nullptr},
      // Empty, they show nothing (but an image, a rule or a cell).
      {"nothing in them", "<table class=\"wrapped\"></table><h4></h4><ul></ul><p>x<br>", "<p>x</p>", nullptr},
      {"a rule", "<p>x<hr><br>", "<p>x</p>", "<hr>"},
      // Its editor meant the second heading to end; the page after it is
      // no heading.
      {"heading left open", "<h2>Asked<h2><p>Why?<p>Because.", "<h2>Asked</h2><p>Why?</p><p>Because.</p>", nullptr},
      // What a macro's body leaves open ends with it.
      {"open inside a macro",
       "<p>Note <ac:structured-macro ac:name=\"note\" ac:macro-id=\"7\"><ac:rich-text-body><p>kept <b>off site"
       "</ac:rich-text-body></ac:structured-macro>\n<p>after",
       "<p>Note</p><ac:structured-macro ac:name=\"note\"><ac:rich-text-body><p>kept <b>off site</b></p>"
       "</ac:rich-text-body></ac:structured-macro><p>after</p>",
       nullptr},
      {"parameters in any order",
       "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"a\">1</ac:parameter><ac:parameter "
       "ac:name=\"b\">2</ac:parameter></ac:structured-macro><p>&bogus;",
       "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"b\">2</ac:parameter><ac:parameter "
       "ac:name=\"a\">1</ac:parameter></ac:structured-macro><p>&amp;bogus;</p>",
       nullptr},
      {"preformatted lines across elements", "<pre>a <span>b</span>  c\n\nd</pre><br>",
       "<pre><code>a b  c\n\nd\n</code></pre>", nullptr},
      // A mangled name no browser knows shows only what it holds.
      {"unknown element", "<p>Ask <riu:ser x=\"1\">j</riu:ser><br>", "<p>Ask j</p>", nullptr},
      {"math name outside math", "<p>Ask <mi>j</mi> <desc>k</desc><br>", "<p>Ask j k</p>", nullptr},
      {"storage name that is no XML name", "<p>a <ac:5>b<br>", "<p>a b</p>", nullptr},
      {"unknown names read as known ones", "<p>a <b\v>b</b\v> <p\v>c<br>", "<p>a b c</p>", nullptr},
      {"address as read", "<p><img src=\"a b.png\" alt=\"\"><br>", "<p><img src=\"a%20b.png\"/></p>", nullptr},
      // Sectioning elements are blocks a browser styles no other way; what
      // a frame holds never shows.
      {"section that never ends", "<p>a</p><![CDATA[d", "<p>a</p>", nullptr},
      {"obsolete preformatted text", "<xmp>a  b</xmp><listing>c</listing><br>",
       "<pre><code>a  b</code></pre><pre><code>c</code></pre>", nullptr},
      {"legend is a line of its own", "<fieldset><legend>l</legend>v</fieldset><br>",
       "<fieldset><legend>l</legend><p>v</p></fieldset>", nullptr},
      {"sectioning elements", "<section><header>a</header><p>b<br>", "<p>a</p><p>b</p>", nullptr},
      {"content of a frame", "<p>a<iframe>fallback</iframe><br>", "<p>a<iframe></iframe></p>", nullptr},
      // Names no browser feature reads and nothing can write back.
      {"attributes of no writable name", std::string("<p 1=\"a\" x:y=\"b\"\n\0 \xC3\xA9=\"c\" ac:t>x<br>", 36),
       "<p>x</p>", nullptr},
      {"block ids", "<p local-id=\"a\">x<br><ul local-id=\"b\"><li local-id=\"c\">y</ul>",
       "<p>x</p><ul><li>y</li></ul>", nullptr},
      {"code of a macro as written",
       "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[a  <b>\n]]></ac:plain-text-body>"
       "</ac:structured-macro><br>",
       "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[a  <b>]]></ac:plain-text-body>"
       "</ac:structured-macro>",
       nullptr},
      // Never closed, a CDATA section is the comment a browser reads up to
      // the first ">"; what follows shows.
      {"section never closed", "<p>a<br><![CDATA[b c]> d", "<p>a</p><p>d</p>", nullptr},
      // No browser knows an attribute of such a name; storage cannot hold it.
      {"attribute no markup spells", "<p><a h%ef=\"x\" href=\"#a\" d\xC3\xA9j\xC3\xA0=\"y\">t</a><br>",
       "<p><a href=\"#a\">t</a></p>", nullptr},
      {"prefixed attribute of an HTML element", "<p><a c:s=\"x\" ac:name=\"y\">t</a><br>", "<p><a>t</a></p>",
       nullptr},
      {"prefixed attribute of a storage element",
       "<ac:structured-macro ac:name=\"x\"/><br>", "<ac:structured-macro/>", "<ac:structured-macro ac:name=\"x\">"},

      {"lost u", "<p>a <u>b</u> c<br>", "<p>a b c</p>", "<u> on text \"b c\""},
      {"added u", "<p>a b c<br>", "<p>a <u>b</u> c</p>", "<u> on text \"b c\""},
      {"lost attribute", "<p>x <font color=\"red\" face=Arial>y</font><br>", "<p>x <font face=\"Arial\">y</font></p>",
       "<font color=\"red\" face=\"Arial\"> on text \"y\""},
      {"lost attribute of HTML's own", "<p id=\"a\" data-x=\"b\">x<br>", "<p id=\"a\">x</p>", "<p data-x=\"b\" id=\"a\">"},
      {"lost section attribute", "<section class=\"s\"><p>b<br>", "<p>b</p>", "<section class=\"s\">"},
      {"lost frame", "<p>a<iframe></iframe><br>", "<p>a</p>", "<iframe>"},
      {"lost list start", "<ol start=3><li>a<li>b</ol><br>", "<ol><li>a</li><li>b</li></ol>", "<ol start=\"3\">"},
      {"lost heading", "<h3>T</h3><p>x &bogus;", "<p>T</p><p>x &amp;bogus;</p>", "<h3>"},
      {"macro renamed", "<ac:structured-macro ac:name=\"info\"/><br>", "<ac:structured-macro ac:name=\"note\"/>",
       "<ac:structured-macro ac:name=\"info\">"},
      {"parameter changed",
       "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"a\">1</ac:parameter></ac:structured-macro><br>",
       "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"a\">2</ac:parameter></ac:structured-macro>",
       "<ac:parameter ac:name=\"a\">1"},
      {"changed word", "<p>Owners review this page every quarter.<br>",
       "<p>Owners review this page every month.</p>", "text \"quarter.\""},
      {"no-break space is text", "<p>a&nbsp;b<br>", "<p>a b</p>", "text \"a\xC2\xA0" "b\""},
      {"joined lines", "<p>a<br>b", "<p>a b</p>", "line break before text \"b\""},
      {"preformatted white space", "<pre>a  b</pre><br>", "<pre><code>a b</code></pre>", "text \"a  b\""},
      {"code text", "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[x <y>]]>"
                    "</ac:plain-text-body></ac:structured-macro><br>",
       "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[x y]]></ac:plain-text-body>"
       "</ac:structured-macro>",
       "text \"x <y>\""},
  });
}

// Well-formed bodies compare under the strict normal form: element names
// count as written, the editors' bookkeeping does not.
TEST(StrictMeasure, CountsWhatIsWrittenButTheBookkeeping) {
  expect_cases({
      {"bookkeeping", "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"1\" ac:schema-version=\"1\"/>",
       "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"2\"/>", nullptr},
      // The Cloud editor's block ids, prefixed or not, wherever they stand.
      {"block ids",
       "<h2 local-id=\"h\">T</h2><ul local-id=\"u\"><li local-id=\"l\"><p local-id=\"p\">a</p></li></ul>"
       "<table local-id=\"t\"><tbody><tr local-id=\"r\"><td>a</td></tr></tbody></table>"
       "<ac:structured-macro ac:name=\"toc\" ac:local-id=\"m\" local-id=\"n\"/><p><ac:link><ri:user "
       "ri:account-id=\"a\" ri:local-id=\"u\"/></ac:link></p>",
       "<h2>T</h2><ul><li><p>a</p></li></ul><table><tbody><tr><td>a</td></tr></tbody></table>"
       "<ac:structured-macro ac:name=\"toc\"/><p><ac:link><ri:user ri:account-id=\"a\"/></ac:link></p>",
       nullptr},
      {"block id beside an attribute", "<p local-id=\"p\" class=\"a\">x</p>", "<p>x</p>", "<p class=a>"},
      {"table decorations", "<table class=\"confluenceTable\" data-layout=\"default\"><tbody><tr><td>a</td></tr>"
                            "</tbody></table>",
       "<table><tbody><tr><td>a</td></tr></tbody></table>", nullptr},
      {"table decorations apart by any white space",
       "<table class=\" wrapped\tconfluenceTable\r\n\"><tbody><tr><td>a</td></tr></tbody></table>",
       "<table><tbody><tr><td>a</td></tr></tbody></table>", nullptr},
      {"a table class beside the decorations",
       "<table class=\"wrapped x\"><tbody><tr><td>a</td></tr></tbody></table>",
       "<table><tbody><tr><td>a</td></tr></tbody></table>", "<table class=wrapped x>"},
      {"element name", "<p><b>x</b></p>", "<p><strong>x</strong></p>", "<b>"},
      {"word", "<p>every quarter</p>", "<p>every month</p>", "text \"every quarter\""},
      {"parameters and attributes in any order",
       "<ac:structured-macro ac:name=\"x\" data-layout=\"wide\"><ac:parameter ac:name=\"b\">2</ac:parameter> "
       "<ac:parameter ac:name=\"a\">1</ac:parameter></ac:structured-macro>",
       "<ac:structured-macro data-layout=\"wide\" ac:name=\"x\"><ac:parameter ac:name=\"a\">1</ac:parameter>"
       "<ac:parameter ac:name=\"b\">2</ac:parameter></ac:structured-macro>",
       nullptr},
      {"white space as shown", "<p> a  <b>b </b></p><p>c<br/> d</p>", "<p>a <b>b</b></p><p>c<br/>d</p>", nullptr},
      // A link or an image is drawn from its resource and body: the
      // indentation older editors write between them shows nothing.
      {"white space between a link's children",
       "<p>See <ac:link ac:card-appearance=\"inline\">\n  <ri:page ri:content-title=\"X\" />\n  "
       "<ac:link-body>content 1</ac:link-body>\n</ac:link> now.</p>",
       "<p>See <ac:link ac:card-appearance=\"inline\"><ri:page ri:content-title=\"X\" />"
       "<ac:link-body>content 1</ac:link-body></ac:link> now.</p>",
       nullptr},
      {"white space between an image's children",
       "<p>a<ac:image ac:height=\"20\">\n  <ri:url ri:value=\"https://example.com/a.png\" />\n</ac:image>b</p>",
       "<p>a<ac:image ac:height=\"20\"><ri:url ri:value=\"https://example.com/a.png\" /></ac:image>b</p>", nullptr},
      {"white space inside a link's body", "<p><ac:link><ri:page ri:content-title=\"X\" /><ac:link-body>a "
       "b</ac:link-body></ac:link></p>",
       "<p><ac:link><ri:page ri:content-title=\"X\" /><ac:link-body>ab</ac:link-body></ac:link></p>",
       "text \"a b\""},
      {"text between a link's children", "<p><ac:link><ri:page ri:content-title=\"X\" /> x </ac:link></p>",
       "<p><ac:link><ri:page ri:content-title=\"X\" /></ac:link></p>", "text \" x\""},
      {"preformatted inside an element", "<pre>a<span>b  c</span></pre>", "<pre>a<span>b c</span></pre>",
       "text \"b  c\""},
      {"attribute value", "<p class=\"a\">x</p>", "<p class=\"b\">x</p>", "<p class=a>"},
      {"attribute more", "<p>x</p>", "<p class=\"b\">x</p>", "<p>"},
      {"attribute in another namespace", "<ac:image ri:align=\"c\"/>", "<ac:image ac:align=\"c\"/>",
       "<ac:image ri:align=c>"},
      {"element in another namespace", "<ac:link/>", "<ri:link/>", "<ac:link>"},
      {"element more at the end", "<p>x</p>", "<p>x</p><hr/>", "<hr>"},
      {"text more at the end of an element", "<p><b>x</b></p>", "<p><b>x</b>y</p>", "text \"y\""},
      {"comment", "<p>x<!-- a --></p>", "<p>x<!-- b --></p>", "<!-- a -->"},
      {"a comment for white space", "<p>x <!-- a --></p>", "<p>x</p>", "<!-- a -->"},
      // XML reads every line end as a line feed, in a section and a comment too.
      {"line ends in a comment", "<p>x<!--a\r\nb\rc--></p>", "<p>x<!--a\nb\nc--></p>", nullptr},
      {"line ends in a section", "<pre><![CDATA[a\r\nb\r]]></pre>", "<pre><![CDATA[a\nb\n]]></pre>", nullptr},
      {"white space and bookkeeping on one side only",
       "<p>x</p>\n<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"1\"/>",
       "<p>x</p><ac:structured-macro ac:name=\"toc\"/>", nullptr},
  });
}

// A body's blocks found from a like body's, parsing only the bytes between
// those the two share at either end: each case must give what a parse of
// the whole gives, block for block, and nothing where that gives nothing.
TEST(TopLevelBlocks, FromALikeBodyAreThoseOfTheWhole) {
  struct Pair {
    const char* name;
    std::string like, storage;
  };
  const std::vector<Pair> pairs = {
      {"the same bytes", "<h1>A</h1><p>x</p>", "<h1>A</h1><p>x</p>"},
      {"a paragraph appended", "<h1>A</h1><p>x</p>", "<h1>A</h1><p>x</p><p>typed</p>"},
      {"one inserted between", "<p>a</p>\n<p>b</p>", "<p>a</p>\n<p>new</p>\n<p>b</p>"},
      {"a block removed", "<p>a</p><p>b</p><p>c</p>", "<p>a</p><p>c</p>"},
      {"a block changed inside", "<p>a</p><p>b</p><p>c</p>", "<p>a</p><p>bb</p><p>c</p>"},
      {"text beside the shared blocks", "lead<p>a</p>tail", "lead<p>a</p>tail more"},
      {"text typed into the text before", "<p>a</p>one<p>b</p>", "<p>a</p>one two<p>b</p>"},
      {"an empty body", "<p>a</p>", ""},
      {"from an empty body", "", "<p>a</p> <p>b</p>"},
      // A comment opened between the shared bytes closes in the text they
      // share: the bytes between do not parse alone, the whole does.
      {"markup closed in the shared bytes", "<p>x</p>c<br/>a-->b", "<p>x</p><!--<br/>a-->b"},
      {"not well-formed", "<p>a</p><p>b</p>", "<p>a</p><p>b<p>b</p>"},
      {"shared bytes at both ends only", "<p>ab</p>", "<p>a</p><p>b</p>"},
  };
  for (const Pair& p : pairs) {
    const auto like = top_level_block_spans(p.like);
    ASSERT_TRUE(like) << p.name;
    const auto whole = top_level_block_spans(p.storage);
    const auto found = top_level_block_spans(p.storage, p.like, *like);
    ASSERT_EQ(found.has_value(), whole.has_value()) << p.name;
    if (!whole) continue;
    ASSERT_EQ(found->size(), whole->size()) << p.name;
    for (std::size_t b = 0; b < whole->size(); ++b) {
      EXPECT_EQ((*found)[b].begin, (*whole)[b].begin) << p.name << " block " << b;
      EXPECT_EQ((*found)[b].end, (*whole)[b].end) << p.name << " block " << b;
      EXPECT_EQ((*found)[b].text, (*whole)[b].text) << p.name << " block " << b;
      EXPECT_EQ((*found)[b].bytes().data(), (*whole)[b].bytes().data()) << p.name << " block " << b;
      EXPECT_EQ((*found)[b].bytes().size(), (*whole)[b].bytes().size()) << p.name << " block " << b;
    }
  }
}

// A push is read where its bytes differ from the stored body's: white space
// beside a block's tags shows nothing, but in text shown as written and
// between inline elements it counts, and a block that differs is found
// among blocks that do not.
TEST(StrictMeasure, ReadsBlockByBlockWhatThePushShows) {
  const std::string same_blocks = "<h1>T</h1><p>a <b>b</b></p>";
  expect_cases({
      {"white space beside block tags", "<ul><li>a</li><li>b <code>c</code></li></ul><table><tbody><tr><th>k</th>"
                                        "</tr></tbody></table><p><b>x</b></p>",
       "<ul>\n<li>a</li>\n<li>b <code>c</code></li>\n</ul>\n<table>\n<tbody>\n<tr>\n<th>k</th>\n</tr>\n</tbody>\n"
       "</table>\n<p><b>x</b>\n</p>",
       nullptr},
      {"white space between inline elements", "<p><b>a</b><i>b</i></p>", "<p><b>a</b>\n<i>b</i></p>", "<i>"},
      {"white space between macros that are blocks",
       "<ac:structured-macro ac:name=\"x\"><ac:rich-text-body><ac:structured-macro ac:name=\"a\"/>"
       "<ac:structured-macro ac:name=\"b\"><ac:parameter ac:name=\"p\">1</ac:parameter></ac:structured-macro>"
       "</ac:rich-text-body></ac:structured-macro>",
       "<ac:structured-macro ac:name=\"x\"><ac:rich-text-body><ac:structured-macro ac:name=\"a\"/>\n"
       "<ac:structured-macro ac:name=\"b\"><ac:parameter ac:name=\"p\">1</ac:parameter></ac:structured-macro>\n"
       "</ac:rich-text-body></ac:structured-macro>",
       nullptr},
      {"white space between macros in a line", "<p>a<ac:structured-macro ac:name=\"s\"/><ac:structured-macro ac:name=\"s\"/></p>",
       "<p>a<ac:structured-macro ac:name=\"s\"/> <ac:structured-macro ac:name=\"s\"/></p>",
       "<ac:structured-macro ac:name=s>"},
      {"white space between macros beside text", "<ac:structured-macro ac:name=\"s\"/><ac:structured-macro ac:name=\"s\"/>a",
       "<ac:structured-macro ac:name=\"s\"/>\n<ac:structured-macro ac:name=\"s\"/>a",
       "<ac:structured-macro ac:name=s>"},
      {"white space in preformatted text", "<pre><p>a</p><p>b</p></pre>", "<pre><p>a</p>\n<p>b</p></pre>", "<p>"},
      {"white space in a macro's code",
       "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[x]]></ac:plain-text-body>"
       "</ac:structured-macro>",
       "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body>\n<![CDATA[x]]></ac:plain-text-body>"
       "</ac:structured-macro>",
       "text \"x\""},
      {"white space in a section", "<p>a<![CDATA[<li>]]></p>", "<p>a<![CDATA[ <li>]]></p>", "text \"a<li>\""},
      {"bookkeeping and attribute order in one block of many",
       same_blocks + "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"1\" data-layout=\"wide\"/>" + same_blocks,
       same_blocks + "\n<ac:structured-macro data-layout=\"wide\" ac:name=\"toc\"/>\n" + same_blocks, nullptr},
      {"a tag spelt otherwise", same_blocks + "<p class=\"a&amp;b\" title=\"t\">x</p>",
       same_blocks + "<p title='t'\nclass=\"a&#38;b\" >x</p>", nullptr},
      {"a tag spelt otherwise with another value", same_blocks + "<p class=\"a&amp;b\" title=\"t\">x</p>",
       same_blocks + "<p title='t' class=\"a&#38;c\">x</p>", "<p class=a&b title=t>"},
      {"parameters in another order", same_blocks + "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"b\">"
                                      "<b>2</b></ac:parameter>\n<ac:parameter ac:name=\"a\"/></ac:structured-macro>",
       same_blocks + "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"a\"/><ac:parameter ac:name=\"b\">"
                     "<b>2</b></ac:parameter></ac:structured-macro>",
       nullptr},
      {"parameters in another order, one changed",
       same_blocks + "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"b\">2</ac:parameter>"
                     "<ac:parameter ac:name=\"a\">1</ac:parameter></ac:structured-macro>",
       same_blocks + "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"a\">1</ac:parameter>"
                     "<ac:parameter ac:name=\"b\">3</ac:parameter></ac:structured-macro>",
       "text \"2\""},
      {"a parameter more", same_blocks + "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"b\">2</ac:parameter>"
                           "<ac:parameter ac:name=\"a\">1</ac:parameter></ac:structured-macro>",
       same_blocks + "<ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"a\">1</ac:parameter>"
                     "<ac:parameter ac:name=\"b\">2</ac:parameter><ac:parameter ac:name=\"b\">2</ac:parameter>"
                     "</ac:structured-macro>",
       "<ac:parameter ac:name=b>"},
      {"empty elements with an end tag or without",
       same_blocks + "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"1\"/><p>a<br></br>b</p>",
       same_blocks + "<ac:structured-macro ac:name=\"toc\"></ac:structured-macro ><p>a<br/>b</p>", nullptr},
      {"an end tag that closes another element", same_blocks + "<ac:structured-macro ac:name=\"toc\"/>",
       same_blocks + "<ac:structured-macro ac:name=\"toc\"></ac:structured-macr>", "<h1>"},
      {"something in what was empty", same_blocks + "<p>a<b/>c</p>", same_blocks + "<p>a<b>x</b>c</p>", "text \"c\""},
      // Bookkeeping counts for nothing, but written twice XML refuses it.
      {"bookkeeping written twice", same_blocks + "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"1\"/>",
       same_blocks + "<ac:structured-macro ac:macro-id=\"2\" ac:name=\"toc\" ac:macro-id=\"1\"/>", "<h1>"},
      {"bookkeeping with a character XML refuses", same_blocks + "<ac:structured-macro ac:name=\"toc\"/>",
       same_blocks + "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"\x01\"/>", "<h1>"},
      {"bookkeeping that is no UTF-8", same_blocks + "<ac:structured-macro ac:name=\"toc\"/>",
       same_blocks + "<ac:structured-macro ac:name=\"toc\" ac:macro-id=\"\xff\"/>", "<h1>"},
      {"a reference read otherwise", same_blocks + "<p title=\"a&amp;b\">x</p>",
       same_blocks + "<p title=\"a&nbsp;b\">x</p>", "<p title=a&b>"},
      {"one block of many changed", same_blocks + "<p>every quarter</p>" + same_blocks,
       same_blocks + "\n<p>every month</p>\n" + same_blocks, "text \"every quarter\""},
      {"a block more", same_blocks, same_blocks + "<p>c</p>", "<p>"},
      {"a block less", same_blocks + "<p>c</p>", same_blocks, "<p>"},
      {"text between blocks", "<p>a</p>loose <b>text</b><p>b</p>", "<p>a</p>\nloose <b>text</b>\n<p>b</p>", nullptr},
      {"text between blocks changed", "<p>a</p>loose <b>text</b><p>b</p>", "<p>a</p>loose <i>text</i><p>b</p>",
       "<b>"},
      {"parameters in any order at the top",
       "<ac:parameter ac:name=\"b\">2</ac:parameter><ac:parameter ac:name=\"a\">1</ac:parameter><p>x</p>",
       "<ac:parameter ac:name=\"a\">1</ac:parameter><ac:parameter ac:name=\"b\">2</ac:parameter><p>x</p>", nullptr},
      {"push not well-formed where it differs", same_blocks + "<p>c</p>", same_blocks + "<p>c</b>", "<h1>"},
      // Storage that does not parse shows nothing, as a body of nothing shown.
      {"push not well-formed for a page of nothing", "<![CDATA[]]>", "<![C[]]>", nullptr},
  });
}

// Long runs the push holds byte for byte are passed over, and a stored tag
// the push writes with only bookkeeping left out is taken as it stands: what
// either passes over must still count.
TEST(StrictMeasure, PassesOverWhatThePushHoldsAlike) {
  const std::string run = "<p>1</p><p>2 <b>b</b></p><p>3</p>";
  const std::string toc = "<ac:structured-macro ac:name=\"toc\" ac:schema-version=\"1\" data-layout=\"wide\" "
                          "ac:macro-id=\"d3a6\"/>";
  expect_cases({
      {"white space in preformatted text after a run alike", "<div>" + run + "<pre><p>a</p><p>b</p></pre></div>",
       "<div>" + run + "<pre><p>a</p>\n<p>b</p></pre></div>", "<p>"},
      {"white space after preformatted text closed in the run",
       "<div><pre>x</pre>" + run + "<p>a</p><p>b</p></div>", "<div><pre>x</pre>" + run + "<p>a</p>\n<p>b</p></div>",
       nullptr},
      {"a change after a section that holds tags", "<div>" + run + "<p><![CDATA[<i>a</i>]]>x</p></div>",
       "<div>" + run + "<p><![CDATA[<i>a</i>]]>y</p></div>", "text \"<i>a</i>x\""},
      {"a macro's tag without its bookkeeping", run + toc + run,
       run + "<ac:structured-macro ac:name=\"toc\" data-layout=\"wide\"/>" + run, nullptr},
      {"a macro's tag without an attribute that counts", run + toc + run,
       run + "<ac:structured-macro ac:name=\"toc\" ac:schema-version=\"1\"/>" + run,
       "<ac:structured-macro data-layout=wide ac:name=toc>"},
      {"a macro's tag with an attribute more", run + toc + run,
       run + "<ac:structured-macro ac:name=\"toc\" data-layout=\"wide\" title=\"t\"/>" + run,
       "<ac:structured-macro data-layout=wide ac:name=toc>"},
      {"a macro's tag with a value changed", run + toc + run,
       run + "<ac:structured-macro ac:name=\"toc\" data-layout=\"full\"/>" + run,
       "<ac:structured-macro data-layout=wide ac:name=toc>"},
      {"a table's default layout left out", run + "<table data-layout=\"default\" class=\"wrapped\"><tbody><tr>"
                                             "<td>x</td></tr></tbody></table>",
       run + "<table><tbody><tr><td>x</td></tr></tbody></table>", nullptr},
      {"a table's own layout left out", run + "<table data-layout=\"wide\"><tbody><tr><td>x</td></tr></tbody></table>",
       run + "<table><tbody><tr><td>x</td></tr></tbody></table>", "<table data-layout=wide>"},
  });
}

// Pull converts a body with the addresses it holds as written spelt; the
// measure reads that tree too wherever it is the body's own, and parses
// the body itself where spelling made it storage XML reads otherwise.
TEST(StoredBody, ParsesOnceWhereSpellingChangesNothingXmlReads) {
  const StoredBody plain("<p><a href=\"https://example.com/\">a</a></p>");
  EXPECT_FALSE(plain.spelt());
  EXPECT_EQ(plain.converted_tree(), plain.tree());
  ASSERT_NE(plain.tree(), nullptr);

  const StoredBody held("<p><a href=\"velmora-page://page?content-id=1\">a</a> <img src=\"../x.png\"/></p>");
  ASSERT_TRUE(held.spelt());
  EXPECT_EQ(*held.spelt(), "<p><a href=\"&#118;elmora-page://page?content-id=1\">a</a> <img src=\"&#46;./x.png\"/></p>");
  EXPECT_EQ(held.converted_tree(), held.tree());
  ASSERT_NE(held.tree(), nullptr);
  EXPECT_NE(held.tree()->source().find("&#118;"), std::string_view::npos);

  // "<" in a value: spelt, it parses; as stored, it does not.
  const StoredBody refused("<p><a href=\"<a/../../b\">a</a></p>");
  ASSERT_TRUE(refused.spelt());
  EXPECT_NE(refused.converted_tree(), nullptr);
  EXPECT_EQ(refused.tree(), nullptr);

  // Wherever the spelt reference stands in a long body, before, on and
  // after the blocks its bytes are compared in.
  for (std::size_t pad = 0; pad <= 140; ++pad) {
    const std::string text(pad, 'x');
    const std::string held_text = "<p>" + text + "<a href=\"velmora-page://page?content-id=1\">a</a></p>";
    const std::string refused_text = "<p>" + text + "<a href=\"<a/../../b\">a</a></p>";
    const StoredBody far_held(held_text);
    ASSERT_TRUE(far_held.spelt()) << pad;
    EXPECT_EQ(far_held.converted_tree(), far_held.tree()) << pad;
    const StoredBody far_refused(refused_text);
    EXPECT_NE(far_refused.converted_tree(), nullptr) << pad;
    EXPECT_EQ(far_refused.tree(), nullptr) << pad;
  }

  expect_cases({
      {"addresses spelt or not", held.text().data(),
       "<p><a href=\"velmora-page://page?content-id=1\">a</a> <img src=\"&#46;./x.png\"/></p>", nullptr},
      // Read as a browser reads it, a comment shows nothing.
      {"an address XML refuses", refused.text().data(), "<p><a href=\"&#60;a/../../b\">a</a><!-- c --></p>", nullptr},
  });
}

// A push that does not show the body names the body's blocks it shows
// otherwise, each block that bounds a line and what stands between two,
// where it lines up with them; nothing where it does not, or shows the body.
TEST(StoredBody, NotesTheBlocksAFailedPushShowsOtherwise) {
  const std::string body = "<h1>T</h1><p>one</p>lead <b>in</b><p>two</p><ul><li>x</li></ul><p>three</p>";
  struct Case {
    const char* name;
    std::string pushed;
    std::optional<std::vector<std::string>> blocks;
  };
  const std::vector<Case> cases = {
      {"one block", "<h1>T</h1><p>one</p>lead <b>in</b><p>TWO</p><ul><li>x</li></ul><p>three</p>",
       std::vector<std::string>{"<p>two</p>"}},
      {"blocks apart, the first and the last",
       "<h1>U</h1><p>one</p>lead <b>in</b><p>two</p><ul><li>x</li></ul><p>THREE</p>",
       std::vector<std::string>{"<h1>T</h1>", "<p>three</p>"}},
      {"what stands between two blocks", "<h1>T</h1><p>one</p>lead <i>in</i><p>two</p><ul><li>x</li></ul><p>three</p>",
       std::vector<std::string>{"lead <b>in</b>"}},
      {"beside white space and tags spelt otherwise",
       "<h1>T</h1>\n<p >one</p>lead <b>in</b><p>two</p>\n<ul><li>y</li></ul><p>three</p>",
       std::vector<std::string>{"<ul><li>x</li></ul>"}},
      {"markup beyond the last block", body + "<p>four</p>", std::nullopt},
      {"a push that shows the body", "<h1>T</h1>\n<p>one</p>lead <b>in</b><p>two</p><ul><li>x</li></ul><p>three</p>",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredBody stored(body);
    stored.note_failed_push(c.pushed);
    ASSERT_EQ(stored.differing_blocks().has_value(), c.blocks.has_value());
    if (!c.blocks) continue;
    std::vector<std::string> named;
    for (const auto& [begin, end] : *stored.differing_blocks())
      named.emplace_back(stored.tree()->source().substr(begin, end - begin));
    EXPECT_EQ(named, *c.blocks);
  }
}

// Every run of white space shows as one space and none at a block's edge,
// wherever in a long text the run stands: the normal form reads text many
// characters at a time.
TEST(StrictMeasure, CollapsesWhiteSpaceAnywhereInALongText) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  auto shown = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (!white) out += c;
      else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  for (const std::string run : {" ", "  ", "\t", "\n", "\r\n", " \n ", "\t "}) {
    for (std::size_t at = 0; at <= letters.size(); ++at) {
      std::string text = letters;
      text.insert(at, run);
      const std::string twice = text.substr(0, at / 2) + run + text.substr(at / 2);
      for (const std::string& t : {text, twice, run + text + run}) {
        EXPECT_EQ(normalized_storage("<p>" + t + "</p>"), "<:p>\n  \"" + shown(t) + "\"\n")
            << "run " << testing::PrintToString(run) << " at " << at;
      }
    }
  }
}

// One line per word (with its formatting) or line end, then the other
// elements, sorted.
// A word carries every formatting and the innermost link over any of its
// letters, each once, however often they open and close inside it; an
// address reads with what may not stand in one escaped.
TEST(LegacyMeasure, GivesAWordWhatCoversAnyOfItsLetters) {
  const struct {
    const char* body;
    const char* measure;
  } cases[] = {
      {"<p>a<b>b</b>c <i>d</i></p>", "\"abc\" <b>\n\"d\" <i>\n"},
      {"<p><b>x<i>y</i>z</b> w</p>", "\"xyz\" <b><i>\n\"w\"\n"},
      {"<p><b>x</b> y <b><b>z</b></b></p>", "\"x\" <b>\n\"y\"\n\"z\" <b>\n"},
      {"<p>x<a href=\"/y\">y</a>z<b>w</b> v</p>", "\"xyzw\" <a href=\"/y\"><b>\n\"v\"\n"},
      {"<p><a href=\"/o\">a <a href=\"/i\">b</a> c</a></p>", "\"a\" <a href=\"/o\">\n\"b\" <a href=\"/i\">\n\"c\"\n"},
      {"<pre>a\n\n\nb</pre>", "\"a\"\n/\n\"\"\n/\n\"\"\n/\n\"b\"\n<pre>\n"},
      {"<p><a href=\"/a b\">x</a> <a href=\"/ab\">y</a><img src=\"/i\xc3\xa9.png\"></p>", "\"x\" <a href=\"/a%20b\">\n\"y\" <a href=\"/ab\">\n<img src=\"/i%C3%A9.png\">\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_measure(c.body), c.measure) << c.body;
}

TEST(LegacyMeasure, WritesWordsThenElements) {
  EXPECT_EQ(legacy_measure("<p>One <b>two</b><br>thr<i>ee</i></p><table border=1><tr><td>x</table>"),
            "\"One\"\n\"two\" <b>\n/\n\"three\" <i>\n/\n\"x\"\n<table border=\"1\">\n<td>\n<tr>\n");
}

}  // namespace
}  // namespace velmora
