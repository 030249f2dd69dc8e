// The strict parse, the fallback path, raw storage blocks and deep bodies.
#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/storage_xml.h"
#include "markdown/push/to_storage.h"
#include "sync/push_links.h"
#include "sync/tree.h"
#include "xml_check.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

std::string wrap(const std::string& body) {
  return "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + body + "</root>";
}

TEST(StorageParse, RefusesWhatIsNotStrictXml) {
  for (const char* body : {
           "<p>a &bogus; b</p>",                      // unknown entity
           "<p>Tom & Jerry</p>",                      // bare ampersand
           "<x:p>undeclared prefix</x:p>",            // undeclared element prefix
           "<p x:a=\"1\">undeclared</p>",             // undeclared attribute prefix
           "<!DOCTYPE html><p>x</p>",                 // document type declaration
           "<p>unclosed",                             // not well-formed
           "<p>a</q>",                                // mismatched end tag
           "<p a=\"1\" a=\"2\">dup</p>",              // duplicate attribute
           "<p>]]></p>",                              // CDATA end in text
           "<!-- a -- b --><p>x</p>",                 // "--" inside a comment
           "<p>&#1;</p>",                             // reference to a character XML excludes
           "<p>\x01</p>",                             // a character XML excludes
           "<p>\xff</p>",                             // not UTF-8
           "<?xml version=\"1.0\"?><p>x</p>",         // declaration not at the start
           "<p xmlns:q=\"\">x</p>",                    // a prefix bound to nothing
           "<p>&nbsp</p>",                            // reference without its ";"
       }) {
    EXPECT_FALSE(storage::parse_document(wrap(body))) << body;
  }
}

// The parser's context is kept from one text to the next: what a text
// declared, left open or failed on says nothing about the next one, nor do
// the long texts and the many names after which the context is made anew.
TEST(StorageParse, ReadsEachTextAsIfItCameFirst) {
  std::vector<std::string> many_names;
  for (int t = 0; t < 8; ++t) {
    many_names.emplace_back();
    for (int i = 0; i < 2500; ++i) many_names.back() += "<n" + std::to_string(t * 2500 + i) + "-of-many-names/>";
  }
  std::string nested;
  for (int i = 0; i < 20000; ++i) nested += "<x:d xmlns:x=\"urn:a\">";
  struct Case {
    std::vector<std::string> before;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{"<x:p xmlns:x=\"urn:a\"><q></x:p>"}, "<x:p>undeclared</x:p>", false},
      {{"<x:p xmlns:x=\"urn:a\">unclosed"}, "<x:p>undeclared</x:p>", false},
      {{"<p>a &bogus; b</p>"}, "<p>a &amp; b</p>", true},
      {{"<p a=\"1\" a=\"2\">dup</p>"}, "<p a=\"1\">x</p>", true},
      {{"<p>unclosed"}, "<p>x</p>", true},
      {{"<p>unclosed"}, "<p>x</q>", false},
      {many_names, "<ac:x ri:y=\"v\">x</ac:x>", true},
      {many_names, "<p>x</q>", false},
      {{nested}, "<x:p>undeclared</x:p>", false},
      {{nested + "</x:d>"}, "<p>x</p>", true},
  };
  for (const Case& c : cases) {
    for (const std::string& before : c.before) storage::parse_document(wrap(before));
    const std::string source = wrap(c.text);
    const auto doc = storage::parse_document(source);
    ASSERT_EQ(doc.has_value(), c.accepted) << c.before.front().substr(0, 40) << " then " << c.text;
    if (!doc) continue;
    // Its one element spans the text, as read from its own start.
    const storage::NodeRef element = doc->root().first_child().first_child();
    EXPECT_EQ(source.substr(element.begin(), element.end() - element.begin()), c.text);
  }
}

TEST(StorageParse, AcceptsHtmlNamedEntitiesAsCharacterReferences) {
  auto doc = storage::parse_document(wrap("<p title=\"a&nbsp;b\">&nbsp;&rsquo;&mdash;&hellip;&copy;&NotEqualTilde;</p>"));
  ASSERT_TRUE(doc);
  storage::NodeRef p = doc->root().first_child().first_child();
  EXPECT_EQ(*p.attr("title"), "a\xC2\xA0" "b");
  EXPECT_EQ(p.first_child().text(), "\xC2\xA0\xE2\x80\x99\xE2\x80\x94\xE2\x80\xA6\xC2\xA9\xE2\x89\x82\xCC\xB8");
}

// Every node's range holds its markup: an element from "<" to ">", every
// child inside its parent and after the one before.
void expect_ranges_hold_their_markup(storage::NodeRef node, std::string_view source, const std::string& body) {
  std::size_t at = node.begin();
  for (storage::NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    ASSERT_LE(at, c.begin()) << body;
    ASSERT_LE(c.begin(), c.end()) << body;
    ASSERT_LE(c.end(), node.end()) << body;
    const std::string_view markup = source.substr(c.begin(), c.end() - c.begin());
    if (c.is_element()) {
      EXPECT_TRUE(markup.starts_with('<') && markup.ends_with('>')) << markup;
      EXPECT_EQ(markup.substr(markup.find(':') < markup.find_first_of(" />") ? markup.find(':') + 1 : 1,
                              c.local().size()),
                c.local())
          << markup;
    } else if (c.kind() == storage::NodeKind::Comment) {
      EXPECT_TRUE(markup.starts_with("<!--") && markup.ends_with("-->")) << markup;
    } else if (c.kind() == storage::NodeKind::ProcessingInstruction) {
      EXPECT_TRUE(markup.starts_with("<?") && markup.ends_with("?>")) << markup;
    }
    expect_ranges_hold_their_markup(c, source, body);
    at = c.end();
  }
}

// What libxml2 accepts is read as it reads it: references, line ends and
// CDATA sections decoded, HTML named references anywhere but in comments,
// CDATA sections and processing instructions, ranges in the source even
// where a named reference is spelled shorter for libxml2.
TEST(StorageParse, ReadsTextAndAttributesAsXmlDoes) {
  struct Case {
    std::string body;
    const char* attribute;  // of the first element, or the text of its first child
    std::string expected;
  };
  const Case cases[] = {
      {"<p>&#000000065;&#x42;</p>", nullptr, "AB"},
      {"<p>&lt;&amp;&gt;&quot;&apos;</p>", nullptr, "<&>\"'"},
      {"<p>a\r\nb\rc</p>", nullptr, "a\nb\nc"},
      {"<p a=\"1\r\n2\t3\n4\">t</p>", "a", "1 2 3 4"},
      {"<p a=\"x&Tab;y&NewLine;z&amp;&#10;\">t</p><p>&Tab;&nbsp;</p>", "a", "x\ty\nz&\n"},
      {"<p a='&lt;&quot;'>t</p>", "a", "<\""},
      {"<p>x<![CDATA[]]><![CDATA[&nbsp;<b>]]>&nbsp;y</p>", nullptr, "x&nbsp;<b>\xC2\xA0y"},
      {"<p><!-- &nbsp; &bogus; -->&rarr;<?pi &bogus; <!-- ?></p>", nullptr, ""},
      {"<p>" + std::string(70000, 'x') + "&nbsp;<![CDATA[" + std::string(5000, 'y') + "]]></p>", nullptr,
       std::string(70000, 'x') + "\xC2\xA0" + std::string(5000, 'y')},
  };
  for (const Case& c : cases) {
    const std::string source = wrap(c.body);
    auto doc = storage::parse_document(source);
    ASSERT_TRUE(doc) << c.body.substr(0, 80);
    expect_ranges_hold_their_markup(doc->root(), source, c.body);
    storage::NodeRef first = doc->root().first_child().first_child();
    if (c.attribute != nullptr) {
      ASSERT_NE(first.attr(c.attribute), nullptr) << c.body;
      EXPECT_EQ(*first.attr(c.attribute), c.expected) << c.body;
    } else if (!c.expected.empty()) {
      ASSERT_TRUE(first.first_child().is_text()) << c.body;
      EXPECT_EQ(first.first_child().text(), c.expected) << c.body.substr(0, 80);
    } else {
      // A comment, a text and a processing instruction, each its own node.
      storage::NodeRef comment = first.first_child();
      ASSERT_EQ(comment.kind(), storage::NodeKind::Comment);
      EXPECT_EQ(comment.next_sibling().text(), "\xE2\x86\x92");
      EXPECT_EQ(comment.next_sibling().next_sibling().local(), "pi");
    }
  }
}

// Decoded text is kept in blocks the document owns, the first the size of
// the source; a reference spelled shorter than its characters makes the
// text outgrow it, and every text and value read before stays as it was.
TEST(StorageParse, KeepsDecodedTextLongerThanItsSource) {
  std::string refs, chars;
  for (int i = 0; i < 300; ++i) {
    refs += "&nGt;";
    chars += "\xE2\x89\xAB\xE2\x83\x92";
  }
  auto doc = storage::parse_document(wrap("<p a=\"" + refs + "\">x" + refs + "</p><p b=\"" + refs + "\">" + refs +
                                          "y</p><p c=\"z\">tail</p>"));
  ASSERT_TRUE(doc);
  storage::NodeRef p = doc->root().first_child().first_child();
  EXPECT_EQ(*p.attr("a"), chars);
  EXPECT_EQ(p.first_child().text(), "x" + chars);
  p = p.next_sibling();
  EXPECT_EQ(*p.attr("b"), chars);
  EXPECT_EQ(p.first_child().text(), chars + "y");
  p = p.next_sibling();
  EXPECT_EQ(*p.attr("c"), "z");
  EXPECT_EQ(p.first_child().text(), "tail");
}

TEST(StorageParse, RecordsRangesMergesTextAndResolvesNamespaces) {
  const std::string source = wrap("<p>a &amp; <![CDATA[<b>]]>&#x41;</p><!--c--><ac:x ri:y=\"v\">\n</ac:x>");
  auto doc = storage::parse_document(source);
  ASSERT_TRUE(doc);
  storage::NodeRef root = doc->root().first_child();
  storage::NodeRef p = root.first_child();
  EXPECT_EQ(source.substr(p.begin(), p.end() - p.begin()), "<p>a &amp; <![CDATA[<b>]]>&#x41;</p>");
  ASSERT_TRUE(p.first_child().is_text());
  EXPECT_FALSE(p.first_child().next_sibling());
  EXPECT_EQ(p.first_child().text(), "a & <b>A");
  storage::NodeRef comment = p.next_sibling();
  EXPECT_EQ(comment.kind(), storage::NodeKind::Comment);
  storage::NodeRef x = comment.next_sibling();
  EXPECT_TRUE(x.is("urn:velmora-ac", "x"));
  EXPECT_EQ(*x.attr_ns("urn:velmora-ri", "y"), "v");
  ASSERT_TRUE(x.first_child().is_text());  // white space alone is a text node
  EXPECT_EQ(x.first_child().text(), "\n");
}

TEST(Fallback, UnknownEntityConvertsTheBodyAsHtmlWithStorageFragmentsKept) {
  std::string md = storage_to_markdown(
      "<p>Hi &bogus; x_y</p><ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"a\">1</ac:parameter>"
      "</ac:structured-macro>");
  // The fragment is the whole macro, its own end tag included, converted
  // as the storage converter converts that macro.
  EXPECT_NE(md.find(":::velmora-toc\na: 1\n:::"), std::string::npos) << md;
  EXPECT_NE(md.find("&bogus;"), std::string::npos) << md;
}

// What the HTML converter would drop travels as storage: every ac element
// whole (nested ones and CDATA counted), empty ones such as emoticons alone,
// converted as the storage converter converts it where it can (a page link
// takes the placeholder the sync engine resolves). Compared as the round
// trip compares bodies.
TEST(Fallback, AcElementsComeBackWhole) {
  struct Case {
    const char* body;
    const char* pushed;
  };
  const Case cases[] = {
      {"<p>Hi<br>there <ac:emoticon ac:name=\"smile\"/> ok</p>",
       "<p>Hi<br />\nthere <ac:emoticon ac:name=\"smile\"/> ok</p>"},
      {"<p>a<br>b</p><ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"a\">1</ac:parameter>"
       "<ac:parameter ac:name=\"b\">2</ac:parameter></ac:structured-macro><p>end</p>",
       "<p>a<br />\nb</p>\n<ac:structured-macro ac:name=\"toc\"><ac:parameter ac:name=\"a\">1</ac:parameter>"
       "<ac:parameter ac:name=\"b\">2</ac:parameter></ac:structured-macro>\n<p>end</p>"},
      {"<p>a<br>b</p><ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x <ac:emoticon "
       "ac:name=\"tick\" /></p><ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[</ac:x> "
       "<ac:y>]]></ac:plain-text-body></ac:structured-macro></ac:rich-text-body></ac:structured-macro>",
       "<p>a<br />\nb</p>\n<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x <ac:emoticon "
       "ac:name=\"tick\" /></p><ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[</ac:x> "
       "<ac:y>]]></ac:plain-text-body></ac:structured-macro></ac:rich-text-body></ac:structured-macro>"},
      // A start tag whose end tag never comes is an empty element: the
      // fragment stays well-formed.
      {"<p>a<br>b</p><ac:structured-macro ac:name=\"x\"><ac:parameter ac:name=\"p\">1</ac:parameter><p>c",
       "<p>a<br />\nb</p>\n<ac:structured-macro ac:name=\"x\" />\n<ac:parameter ac:name=\"p\">1</ac:parameter>\n"
       "<p>c</p>"},
      // An end tag closes the element of its own name, not the nearest.
      {"<p>a<br>b</p><ac:link><ri:page ri:content-title=\"P\"><ac:plain-text-link-body><![CDATA[t]]>"
       "</ac:plain-text-link-body></ac:link>",
       "<p>a<br />\nb</p>\n<a href=\"velmora-page://page?content-title=P\">t</a>"},
      // HTML that is not XML inside a macro is read as the HTML parser reads
      // it; the macro's CDATA stays as written.
      {"<p>a<br>b</p><ac:structured-macro ac:name=\"info\"><ac:parameter ac:name=title>T & U</ac:parameter>"
       "<ac:rich-text-body><p>x<br>y & z <ac:emoticon ac:name=\"tick\"></ac:rich-text-body></ac:bogus>"
       "</ac:structured-macro><ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[a <b> & c]]>"
       "</ac:plain-text-body><br></ac:structured-macro>",
       "<p>a<br />\nb</p>\n<ac:structured-macro ac:name=\"info\"><ac:parameter ac:name=\"title\">T &amp; U"
       "</ac:parameter><ac:rich-text-body><p>x<br/>y &amp; z <ac:emoticon ac:name=\"tick\" /></p></ac:rich-text-body>"
       "</ac:structured-macro>\n<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[a <b> & c]]>"
       "</ac:plain-text-body><br/></ac:structured-macro>"},
  };
  for (const Case& c : cases) {
    const std::string md = storage_to_markdown(c.body);
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok()) << md;
    EXPECT_EQ(normalized_storage(*pushed), normalized_storage(c.pushed)) << md << "\n" << *pushed;
  }
}

// Faults of the HTML converter's reading of legacy bodies, each pulled and
// pushed back.
TEST(Fallback, LegacyConstructsComeBackAsTheyWere) {
  struct Case {
    const char* name;
    const char* body;
    const char* pushed;
  };
  const Case cases[] = {
      // Right under text, "---" would make the text a heading.
      {"rule_after_text", "text<hr>more", "<p>text</p>\n<hr />\n<p>more</p>"},
      // A fence of three backticks would end at the text's own.
      {"pre_holding_a_fence", "<pre>a\n```\nb</pre><br>", "<pre><code>a\n```\nb\n</code></pre>"},
      {"inline_q", "<p>say <q>hi</q> now<br></p>", "<p>say <q>hi</q> now</p>"},
      // Macros between blocks stand alone, not in one paragraph together.
      {"fences_on_consecutive_lines",
       "<p>a<br>b</p>\n<ac:structured-macro ac:name=\"toc\"/>\n<ac:structured-macro ac:name=\"toc\"/>",
       "<p>a<br />\nb</p>\n<ac:structured-macro ac:name=\"toc\"/>\n<ac:structured-macro ac:name=\"toc\"/>"},
      // A code span ended early by its own backtick left "<ri:page>" to be
      // read as a link.
      {"bare_tag_shown_in_code", "<p><code>x`y &lt;ri:page&gt;</code><br></p>", "<p><code>x`y &lt;ri:page&gt;</code></p>"},
      // Written without attributes or slash, a storage tag is an empty element.
      {"bare_storage_tags", "<p>Hi <ac:emoticon> there<br><ri:page> end</p>",
       "<p>Hi <ac:emoticon /> there<br />\n<ri:page /> end</p>"},
      // Markdown nests no links: in a link's label the mention stays storage.
      {"user_link_in_a_link", "<p><a href=\"https://x.example/\">ask <ac:link><ri:user ri:username=\"j\"></ac:link></a><br>",
       "<p><a href=\"https://x.example/\">ask <ac:link><ri:user ri:username=\"j\"/></ac:link></a></p>"},
  };
  for (const Case& c : cases) {
    const std::string md = storage_to_markdown(c.body);
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok()) << c.name << "\n" << md;
    EXPECT_EQ(normalized_storage(*pushed), normalized_storage(c.pushed)) << c.name << "\n" << md;
  }
}

// A storage element with no Markdown where it stands (in a link's label)
// takes no raw block into the line of text, which push would refuse: the
// top-level block around it is kept as storage, as push writes its Markdown,
// and the blocks beside it stay Markdown.
TEST(Fallback, AnInlineFragmentWithoutMarkdownKeepsItsBlockAsStorage) {
  const struct {
    const char* name;
    const char* body;
    const char* markdown;
  } cases[] = {
      {"paragraph", "<p>intro<br></p><p>ask <a href=\"/x\">see <ac:image><ri:url ri:value=\"u\"/></ac:image></a> now</p>",
       "intro\n\n```velmora-storage\n<p>ask <a href=\"/x\">see <ac:image><ri:url ri:value=\"u\"/></ac:image></a> "
       "now</p>\n```"},
      {"list", "<ul><li>one <a href=\"/x\"><ac:emoticon ac:name=\"smile\"></a> more</li><li>two</li></ul><p>end<br>",
       "```velmora-storage\n<ul>\n<li>one <a href=\"/x\"><ac:emoticon ac:name=\"smile\" /></a> more</li>\n<li>two</li>\n"
       "</ul>\n```\n\nend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string md = storage_to_markdown(c.body);
    EXPECT_EQ(md, c.markdown);
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok()) << pushed.error().display() << "\n" << md;
    EXPECT_EQ(legacy_measure(*pushed), legacy_measure(c.body)) << md;
  }
}

// A legacy body's Markdown is what the storage converter writes for the body
// it pushes to, so that the pull after an apply reads exactly what the first
// wrote; and it adds nothing the body did not hold.
TEST(Fallback, SecondPullReadsWhatTheFirstWrote) {
  struct Case {
    const char* name;
    const char* body;
    const char* pushed;  // as the round trip compares bodies; "" to skip
  };
  const Case cases[] = {
      {"lists", "<ul><li>a<li>b<ul><li>c</ul></ul><ol><li>x<li>y</ol><br>",
       "<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul><ol><li>x</li><li>y</li></ol>"},
      {"headings", "<h1>One</h1><h2>Two #</h2><h3>Three<br></h3><h4></h4>", ""},
      {"quote_of_paragraphs", "<blockquote><p>a<p>b</blockquote><br>",
       "<blockquote><p>a</p><p>b</p></blockquote>"},
      // Left open, the second heading holds the rest of the page: no
      // rule under it, no heading made of it.
      {"heading_left_open", "<h2>Asked<h2><p>Why?<p>Because.",
       "<h2>Asked</h2><p>Why?</p><p>Because.</p>"},
      // No header cell: the first row stays data.
      {"table_without_header", "<table><tr><td>Q<td>A</tr><tr><td>logs?<td>on the <b>host</b></table>",
       ""},
      {"table_with_header", "<table><tr><th>K<th>V<tr><td>a|b<td></table>", ""},
      {"user_link_in_text", "<p>Ask <ac:link><ri:user ri:username=\"jsmith\"></ac:link> & co<p>end",
       ""},
      // A macro of rich text ends the paragraph left open before it.
      {"macro_in_open_paragraph",
       "<p>Note: <ac:structured-macro ac:name=\"note\"><ac:rich-text-body><p>kept <b>off site</ac:rich-text-body>"
       "</ac:structured-macro>\n<p>after",
       "<p>Note:</p><ac:structured-macro ac:name=\"note\"><ac:rich-text-body><p>kept <b>off site</b></p>"
       "</ac:rich-text-body></ac:structured-macro><p>after</p>"},
      // Text spelt as the storage converter spells it: ">" escaped only at
      // a line's start, "+" only where a line starts (an item's text too),
      // white space beyond ASCII as references that never fold.
      {"markup_characters", "<p>Use &lt;version&gt; tags<br>&gt; quoted &bogus;</p><ul><li>+44 20<li>a > b</ul>", ""},
      {"no_break_spaces", "<p>a&nbsp;b&nbsp;&nbsp;c &#x2003; d<br>", ""},
      {"cells", "<table><tr><td>+44 1 <br>two<td>x&nbsp;y<td>a<p>b</table>", ""},
      // The paragraph a browser reads in every cell comes back in each.
      {"cell_paragraphs", "<table><tr><td><p>Pager<td><p>+44 20</table>",
       "<table><tbody><tr><td><p>Pager</p></td><td><p>+44 20</p></td></tr></tbody></table>"},
      {"some_cell_paragraphs", "<table><tr><td><p>Pager<td>+44 20</table>", ""},
      {"markup_with_references_in_an_item", "<ul><li><u>a &lt;v&gt;</u><li><tt>b &lt;w&gt;</tt></ul><br>", ""},
      {"plus_at_a_line_start", "<p>Call<br>+44 20<br>", ""},
      {"breaks", "<p>Tel: +44<br>  <br/>after<br></p><p>a<br><br>b<br>", "<p>Tel: +44</p><p>after</p><p>a</p><p>b</p>"},
      {"spaces_across_elements", "<p>see <version></version> notes<br>", "<p>see notes</p>"},
      {"kept_formatting", "<p class=\"x\">a<br><p><u>u</u> <font color=\"red\">f</font> <tt>t</tt> "
                          "<span style=\"color: red\">s</span><ol start=\"3\"><li>x<li>y</ol>"
                          "<table border=\"1\"><tr><td>c</table>", ""},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(storage::parse_document(wrap(c.body))) << c.name << ": takes the XML path";
    const std::string md = storage_to_markdown(c.body);
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok()) << c.name << "\n" << md;
    // As apply sends it: with the placeholder links written back.
    *pushed = restore_placeholder_links(*pushed, "/sync/Page--1", DocumentIndex{}, "");
    const std::string md2 = storage_to_markdown(*pushed);
    EXPECT_EQ(md2, md) << c.name << "\n" << *pushed;
    // From then on every pull reads the same.
    auto again = markdown_to_storage(md2, false);
    ASSERT_TRUE(again.ok()) << c.name << "\n" << md2;
    *again = restore_placeholder_links(*again, "/sync/Page--1", DocumentIndex{}, "");
    EXPECT_EQ(storage_to_markdown(*again), md2) << c.name << "\n" << *again;
    if (*c.pushed != '\0') {
      EXPECT_EQ(normalized_storage(*pushed), normalized_storage(c.pushed)) << c.name << "\n" << md;
    }
  }
}

// A legacy table's own attributes stand on the pipe table's marker line; an
// attribute no marker can say keeps the table's markup, and the editors'
// decorations need no marker.
TEST(Fallback, TableAttributesStandOnTheMarker) {
  struct Case {
    const char* name;
    const char* body;
    const char* markdown;  // "" for markup
  };
  const Case cases[] = {
      {"old_editor_table", "<table border=1 cellpadding=\"4\" class=\"grid\"><tr><th>Rack<th>Row<tr><td>R1<td>A</table>",
       "<!-- velmora-table class=grid attrs=border:1,cellpadding:4 -->\n| Rack | Row |\n| --- | --- |\n| R1 | A |"},
      {"without_header", "<table border=1><tr><td>c</table>",
       "<!-- velmora-table attrs=border:1 head=none -->\n| c |\n| --- |"},
      {"decorations_alone", "<table class=\"wrapped confluenceTable\"><tr><th>a<tr><td>b</table>",
       "| a |\n| --- |\n| b |"},
      {"style_keeps_the_markup", "<table style=\"width: 50%\" border=1><tr><th>a<tr><td>b</table>", ""},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(storage::parse_document(wrap(c.body))) << c.name << ": takes the XML path";
    const std::string md = storage_to_markdown(c.body);
    if (*c.markdown != '\0') {
      EXPECT_EQ(md, c.markdown) << c.name;
    } else {
      EXPECT_TRUE(md.starts_with("<table")) << c.name << "\n" << md;
    }
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok()) << c.name << "\n" << md;
    const auto unedited = body_difference(c.body, *pushed);
    EXPECT_FALSE(unedited) << c.name << ": " << unedited->construct << "\n" << md << "\n" << *pushed;
    EXPECT_EQ(storage_to_markdown(*pushed), md) << c.name << "\n" << *pushed;
  }
}

// What Markdown cannot say travels as HTML, so a legacy page shows the same
// to a browser once pushed, unedited and with an edit, as its original does
// with that edit.
TEST(Fallback, LegacyFormattingIsKept) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"underline_and_insert", "<p>Cabling: <u>label <b>both</b> ends</u>, <ins>added 2016</ins><br>"},
      {"font_and_teletype", "<p><font color=\"#cc0000\" face=Arial size=2>never</font> run <tt>rack-check</tt><br>"},
      {"styled_spans", "<p><span style=\"color: green\">green</span> <span class=\"note\">checked</span> "
                       "<span>plain</span>&nbsp;&nbsp;twice<br>"},
      {"paragraph_class", "<p class=\"intro\" style=\"margin: 0\">Rack <b>notes</b><br>reviewed<p>next"},
      {"table_attributes", "<table border=1 cellpadding=\"4\" class=\"grid\"><tr><th>Rack<th>Row<tr><td>R1<td>A</table>"},
      {"table_cells", "<table><tr><th>Key<td>Value<tr><td colspan=2 class=\"confluenceTd\">both</table>"},
      {"list_start", "<ol start=\"3\"><li>Power off<li>Swap<ol start=12><li>nested</ol><li>Power on</ol><br>"},
      // Around a storage element the tags stay around Markdown, so that
      // the element comes back as its own.
      {"storage_inside", "<p><u>see <ac:emoticon ac:name=\"smile\"/>\nhere<br>+ there</u> <sup>1 <ac:emoticon "
                         "ac:name=\"tick\"/></sup><br>"},
      // A line break in an image's text would let the next line start a
      // block of HTML.
      {"image_text_on_two_lines", "<p><img src=\"rack.png\" alt=\"Rack R1,\n<div>front\"> as it stood<br>"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(storage::parse_document(wrap(c.body))) << c.name << ": takes the XML path";
    const std::string md = storage_to_markdown(c.body);
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok()) << c.name << "\n" << md;
    EXPECT_EQ(testing::xml_problem(*pushed), "") << c.name << "\n" << *pushed;
    const auto unedited = body_difference(c.body, *pushed);
    EXPECT_FALSE(unedited) << c.name << ": " << unedited->construct << "\n" << md << "\n" << *pushed;
    auto edited = markdown_to_storage(md + "\n\nEdited last.", false);
    ASSERT_TRUE(edited.ok()) << c.name;
    const auto d = body_difference(c.body + "<p>Edited last.</p>", *edited);
    EXPECT_FALSE(d) << c.name << ": " << d->construct << "\n" << *edited;
  }
}

// White space runs as one space, none at the ends (U+00A0 is no white space).
std::string collapsed(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The text nodes of a body as the HTML parser reads it, CDATA sections (which
// it reads as comments) left out.
std::vector<std::string> html_texts(std::string html) {
  for (std::size_t at = html.find("<![CDATA["); at != std::string::npos; at = html.find("<![CDATA[", at)) {
    html.erase(at, html.find("]]>", at) + 3 - at);
  }
  GumboOutput* out = gumbo_parse(html.c_str());
  std::vector<std::string> texts;
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT) {
      if (std::string t = collapsed(n->v.text.text); !t.empty()) texts.push_back(t);
    } else if (n->type == GUMBO_NODE_ELEMENT) {
      for (unsigned i = 0; i < n->v.element.children.length; ++i)
        stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return texts;
}

// All text of well-formed storage, white space collapsed; nothing when it is
// not well-formed.
std::optional<std::string> storage_text(const std::string& storage) {
  auto doc = storage::parse_document(wrap(storage));
  if (!doc) return std::nullopt;
  std::string all;
  std::vector<storage::NodeRef> stack{doc->root()};
  while (!stack.empty()) {
    storage::NodeRef n = stack.back();
    stack.pop_back();
    if (n.is_text()) all += " " + std::string(n.text()) + " ";
    std::vector<storage::NodeRef> kids;
    for (storage::NodeRef k = n.first_child(); k; k = k.next_sibling()) kids.push_back(k);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return collapsed(all);
}

// Legacy bodies as older editors and hand-written imports left them. Pulled,
// each pushes back, unedited and edited, to well-formed storage that holds
// every text of the original.
TEST(Fallback, MalformedLegacyBodiesApplyWithEveryTextKept) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"unclosed_p", "<p>First paragraph\n<p>Second paragraph with <b>bold</b> and <i>italic\n<p>Third"},
      {"br_without_slash", "<h2>Setup</h2><p>Line one<br>Line two<BR>Line&nbsp;three</p><hr><p>done"},
      {"unclosed_li", "<ul><li>alpha<li>beta <a href=\"https://example.com/?a=1&b=2\">link</a><li>gamma</ul>"
                      "<ol><li>one<li>two</ol><p>after</p>"},
      {"stray_div", "<p>before</p></div><div><p>inside</p></div></div><p>after</p>"},
      {"unescaped_ampersand", "<p>Tom & Jerry, R&D, 5 < 6 and a &amp;copy; written out</p><p>Steps:\n- one\n1. two</p>"},
      {"img_without_slash", "<p>Diagram: <img src=\"https://example.com/d.png\" alt=\"diagram\"> and "
                            "<img src=\"x.png\" width=\"200\"> <sup>note</sup></p>"},
      // Storage markup inside an attribute value is no element; a line break
      // in a link target must not leave the rest to be read as text.
      {"markup_in_link_target", "<p>see <a href=\"https://x.example/a\nb<ac:emoticon ac:name='smile'/></p>\">link"
                                "</a><br>end <b>bold</b></p>"},
      // Where a tag ends is where the HTML parser ends it: a quote opens a
      // value only after "=".
      {"quotes_in_tags", "<p>a<br>b <ac:s \"><pre><code class=\"><ri:e \"\">\">c</code></pre>"},
      // Storage markup in a code span or a link label: its raw block must
      // not run into the span's backticks or break the label's CDATA.
      {"storage_in_code", "<code> <ac:structured-macro><e>\n```</ac:structured-macro>"},
      {"storage_in_link_label", "<a href=#\"><ac:p><![CDATA[]]></ac:p>"},
      // A raw block with text after its closing backticks leaves a fence
      // open: the macro after it stays storage too, not a fence of markup.
      {"macro_after_a_raw_block_in_text", "<ac:k><</p>\n<ac:macro ac:name=\"i<s>D\"><ac:p>"},
      // Preformatted text cannot hold an element; the "pre" travels whole.
      // A "<pre" inside a storage start tag is an attribute, no "pre"; a
      // "pre" started inside a storage element travels with it.
      {"pre_in_storage_tag", "<ac:s <pre><\n```\n<pre><ac:r>\n"},
      {"pre_in_storage_element", "<p>a<br>b</p><ac:x><pre>c</ac:x> d <ac:y/>e</pre>"},
      {"storage_in_pre", "<p>a<br>b</p><pre>see <ac:link><ri:page ri:content-title=\"P\"/></ac:link>\n<<a>x</pre><p>c"},
      {"storage_in_malformed_html",
       "<p>Status: <ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">Done</ac:parameter>"
       "</ac:structured-macro><br>Owner: <ac:link><ri:user ri:username=\"jdoe\"></ac:link> <ac:emoticon ac:name=smile>\n"
       "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>Read this<br>twice & more"
       "</ac:rich-text-body></ac:structured-macro>\n"
       "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">bash</ac:parameter>"
       "<ac:plain-text-body><![CDATA[echo \"a <b> & c\"]]></ac:plain-text-body></ac:structured-macro>\n"
       "<table><tr><th>Key<th>Value<tr><td>cell & one<td><ac:image><ri:attachment ri:filename=\"a.png\">"
       "</ac:image></table><pre>x = `y`\n```\nz</pre><p>q: <q>quoted</q> and text<hr>end"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(storage::parse_document(wrap(c.body))) << c.name << ": takes the XML path";
    const std::string md = storage_to_markdown(c.body);
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok()) << c.name << "\n" << md;
    const std::optional<std::string> text = storage_text(*pushed);
    ASSERT_TRUE(text) << c.name << ": not well-formed\n" << md << "\n" << *pushed;
    for (const std::string& t : html_texts(c.body)) EXPECT_NE(text->find(t), std::string::npos) << c.name << ": " << t << "\n" << *pushed;
    if (c.body.find("CDATA[echo") != std::string::npos) {
      EXPECT_NE(pushed->find("<![CDATA[echo \"a <b> & c\"]]>"), std::string::npos) << c.name;
    }
    // A user's edit around the converted text.
    auto edited = markdown_to_storage("Edited first.\n\n" + md + "\n\nEdited last.", false);
    ASSERT_TRUE(edited.ok()) << c.name;
    const std::optional<std::string> edited_text = storage_text(*edited);
    ASSERT_TRUE(edited_text) << c.name << ": edited, not well-formed\n" << *edited;
    EXPECT_NE(edited_text->find("Edited first."), std::string::npos) << c.name;
    EXPECT_NE(edited_text->find("Edited last."), std::string::npos) << c.name;
  }
}

TEST(Fallback, EveryFragmentComesBackAtItsOwnToken) {
  std::string body = "<p>&bogus;</p>";
  for (int i = 0; i < 12; ++i) body += "<p>t" + std::to_string(i) + "</p><ri:page ri:content-title=\"P" + std::to_string(i) + "\"/>";
  std::string md = storage_to_markdown(body);
  std::size_t pos = 0;
  for (int i = 0; i < 12; ++i) {
    std::string want = "```velmora-storage\n<ri:page ri:content-title=\"P" + std::to_string(i) + "\"/>\n```";
    std::size_t at = md.find(want, pos);
    ASSERT_NE(at, std::string::npos) << i << "\n" << md;
    pos = at + want.size();
  }
  EXPECT_EQ(md.find("VELMORA"), std::string::npos) << md;
}

TEST(Fallback, TokenTextInsideAFragmentIsNotReplacedAgain) {
  std::string md = storage_to_markdown(
      "<p>&bogus;</p><ri:page ri:content-title=\"P\"/>"
      "<ac:structured-macro ac:name=\"x\">VELMORA_XML_PLACEHOLDER_0</ac:structured-macro>");
  EXPECT_NE(md.find("```velmora-storage\n<ac:structured-macro ac:name=\"x\">VELMORA_XML_PLACEHOLDER_0"
                    "</ac:structured-macro>\n```"),
            std::string::npos)
      << md;
}

TEST(Fallback, TokenTextWrittenInTheBodyStaysText) {
  std::string md = storage_to_markdown("<p>&bogus; VELMORA_XML_PLACEHOLDER_0</p><ri:page ri:content-title=\"P\"/>");
  const std::string block = "```velmora-storage\n<ri:page ri:content-title=\"P\"/>\n```";
  std::size_t first = md.find(block);
  ASSERT_NE(first, std::string::npos) << md;
  EXPECT_EQ(md.find(block, first + 1), std::string::npos) << md;
  EXPECT_NE(md.find("VELMORA\\_XML\\_PLACEHOLDER\\_0"), std::string::npos) << md;
}

TEST(RawStorageBlock, KeepsTheSourceByteForByte) {
  const std::string macro =
      "<ac:structured-macro ac:name=\"unknown\"><ac:plain-text-body><![CDATA[a &amp; <b>\n```\n]]>"
      "</ac:plain-text-body><ac:parameter ac:name=\"p\">&nbsp;&#169;&lt;</ac:parameter></ac:structured-macro>";
  std::string md = storage_to_markdown("<p>x</p>\n  " + macro + "  \n<p>y</p>");
  // A line starting with three backticks inside gets a longer fence.
  EXPECT_EQ(md, "x\n\n````velmora-storage\n" + macro + "\n````\n\ny");
}

TEST(DeepBodies, TenThousandNestedElementsDoNotOverflowTheStack) {
  std::string deep_div, deep_macro;
  for (int i = 0; i < 10000; ++i) deep_div += "<div>";
  deep_div += "x";
  for (int i = 0; i < 10000; ++i) deep_div += "</div>";
  for (int i = 0; i < 10000; ++i) deep_macro += "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body>";
  for (int i = 0; i < 10000; ++i) deep_macro += "</ac:rich-text-body></ac:structured-macro>";
  std::string b_chain;
  for (int i = 0; i < 10000; ++i) b_chain += "<b>";
  for (int i = 0; i < 10000; ++i) b_chain += "</b>";
  for (const std::string& body : {deep_div, deep_macro, "<p>" + b_chain + "</p>"}) {
    std::string md = storage_to_markdown(body);
    EXPECT_FALSE(md.empty());
  }
  // Not well-formed, deep, such a body travels whole as storage that is.
  {
    std::string deep = "<p>a<br>b & c</p>";
    for (int i = 0; i < 2000; ++i) deep += "<div>";
    deep += "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[x < y]]></ac:plain-text-body>";
    const std::string md = storage_to_markdown(deep);
    auto pushed = markdown_to_storage(md, false);
    ASSERT_TRUE(pushed.ok());
    EXPECT_TRUE(storage::parse_document(wrap(*pushed))) << pushed->substr(0, 200);
    EXPECT_NE(pushed->find("<![CDATA[x < y]]>"), std::string::npos);
  }
  // Just under the parser's depth limit the XML path converts it.
  std::string moderate;
  for (int i = 0; i < 200; ++i) moderate += "<div>";
  moderate += "<p>x</p>";
  for (int i = 0; i < 200; ++i) moderate += "</div>";
  std::string expected = "x";
  for (int i = 0; i < 200; ++i) expected = "<div>\n\n" + expected + "\n\n</div>";
  EXPECT_EQ(storage_to_markdown(moderate), expected);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting and tables used to make the Markdown grow with the square of the
// body. Quotes and tables still convert; anything else that would grow past
// the bound travels whole as storage.
TEST(Growth, MarkdownStaysLinearInTheBody) {
  struct Case {
    const char* name;
    std::string body;
    bool converted;  // false: may travel whole as storage
  };
  std::string quotes;
  for (int i = 0; i < 999; ++i) quotes += "<blockquote><p>level " + std::to_string(i) + "</p>";
  quotes += repeat("</blockquote>", 999);
  std::string lists;
  for (int i = 0; i < 999; ++i) lists += "<ul><li>item " + std::to_string(i);
  lists += repeat("</li></ul>", 999);
  const std::string padded = "<table><tr><td>" + std::string(30000, 'x') + "</td><td>y</td></tr>" +
                             repeat("<tr><td>a</td><td>b</td></tr>", 2000) + "</table>";
  const std::string wide =
      "<table><tr>" + repeat("<td>h</td>", 2000) + "</tr>" + repeat("<tr><td>a</td></tr>", 2000) + "</table>";
  const Case cases[] = {
      {"quotes", quotes, true},
      {"quotes_fallback", "<p>a&bogus;</p>" + quotes, true},
      {"lists", lists, false},
      {"lists_fallback", "<p>a&bogus;</p>" + lists, false},
      {"padded_table_fallback", "<p>a&bogus;</p>" + padded, true},
      {"wide_table_fallback", "<p>a&bogus;</p>" + wide, true},
  };
  for (const Case& c : cases) {
    const std::string md = storage_to_markdown(c.body);
    EXPECT_LE(md.size(), 8 * c.body.size()) << c.name;
    if (c.converted) {
      EXPECT_FALSE(md.starts_with("```velmora-storage\n<")) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora
