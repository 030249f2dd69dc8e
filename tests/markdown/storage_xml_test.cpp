// The parsed storage document's quick refusals of bodies whose tags do not
// pair or whose line breaks stay open: they never refuse a body libxml2
// accepts.
#include "markdown/storage_xml.h"

#include "fixture_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::storage {
namespace {

TEST(TagsCannotNest, SeesOnlyTagsThatCannotPair) {
  struct Case {
    const char* fragment;
    bool cannot_nest;
  };
  const Case cases[] = {
      {"<p>a<br>b</p>", true},                  // the line break never closed
      {"<p>a</p></div>", true},                 // an end tag that closes nothing
      {"<ul><li>x</ul>", true},                 // the item left open
      {"<h2>a<h2>", true},                      // open at the end
      {"<P>a</p>", true},                       // names compare as written
      {"<p>a</p >", false},                     // white space before ">" is XML's
      {"<p title=\"a>b</x>\">t</p>", false},    // markup in a value is text
      {"<p title='</p>'>t</p>", false},
      {"<p>x<!-- </p> --><![CDATA[</p>]]><?pi </p>?></p>", false},
      {"<ac:image><ri:attachment ri:filename=\"a.png\"/></ac:image>", false},
      {"<p>unclosed comment <!-- </p>", false},  // left to the parse
      {"<!DOCTYPE x><p/>", false},
      {"<p a=\"unclosed>t</p>", false},
      {"a < b</p>", false},                      // a "<" that opens no tag
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    EXPECT_EQ(tags_cannot_nest(c.fragment), c.cannot_nest);
    if (c.cannot_nest) EXPECT_FALSE(parse_document(std::string("<r>") + c.fragment + "</r>").has_value());
  }
}

TEST(LeavesLineBreakOpen, SeesOnlyALineBreakXmlCannotRead) {
  struct Case {
    const char* text;
    bool open;
  };
  const Case cases[] = {
      {"<p>a<br>b</p>", true},
      {"<p>a<br>b<br/></p>", true},                  // one written as XML does not close the other
      {"<p>a<br/>b<br />c</p>", false},
      {"<p>a<br></br>b</p>", false},                 // closed: left to the parse
      {"<p>a<br>b</br ></p>", false},
      {"<p>a<![CDATA[<br>]]></p>", false},           // text in a section
      {"<p>a<!-- <br> --></p>", false},              // or in a comment
      {"<?pi <br>?><p>a</p>", false},
      {"<p title=\"<br>\">a</p>", true},            // no "<" stands in a value
      {"<p>a<BR>b</p>", false},                      // another name to XML: left to the parse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(leaves_line_break_open(c.text), c.open);
    if (c.open) EXPECT_FALSE(parse_document(std::string("<r>") + c.text + "</r>").has_value());
  }
}

// A parse ends at the first fatal error; a lesser fault (a warning here)
// leaves the document as it reads.
TEST(ParseDocument, StopsOnlyAtAFatalError) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"<r xmlns:a=\"relative\"><a:b/>text</r>", true},  // a relative namespace: a warning
      {"<r>a &nbsp; b</r>", true},
      {"<r><p>a</q><p>b</r>", false},
      {"<r>&bogus; <b>x</b></r>", false},
      {"<r><x:y/></r>", false},  // an unbound prefix: a namespace error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_document(std::string(c.text)).has_value(), c.parses);
  }
}

using velmora::testing::for_each_fixture_body;

// Every fixture and fuzz corpus file either quick refusal refuses, the
// parse refuses too.
TEST(TagsCannotNest, RefusesNothingTheParseAccepts) {
  int refused = 0, read = 0;
  for_each_fixture_body([&](const std::string& path, const std::string& body) {
    ++read;
    if (!tags_cannot_nest(body) && !leaves_line_break_open(body)) return;
    ++refused;
    const std::string wrapped = R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)" + body + "</root>";
    EXPECT_FALSE(parse_document(wrapped).has_value()) << path;
  });
  EXPECT_GT(read, 100);
  EXPECT_GT(refused, 0);
}

// The fragment's top-level spans as its tree gives them.
std::optional<std::vector<FragmentSpan>> tree_spans(std::string_view fragment) {
  const auto doc = parse_fragment(fragment);
  if (!doc) return std::nullopt;
  const std::size_t shift = std::string_view(R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)").size();
  std::vector<FragmentSpan> spans;
  for (NodeRef child = doc->root().first_child().first_child(); child; child = child.next_sibling())
    spans.push_back({child.begin() - shift, child.end() - shift, child.is_text()});
  return spans;
}

void expect_same_spans(std::string_view fragment, const std::string& what) {
  const auto tree = tree_spans(fragment);
  const auto spans = fragment_spans(fragment);
  ASSERT_EQ(spans.has_value(), tree.has_value()) << what;
  EXPECT_EQ(is_well_formed_without_tree(fragment), tree.has_value()) << what;
  if (!tree) return;
  ASSERT_EQ(spans->size(), tree->size()) << what;
  for (std::size_t i = 0; i < tree->size(); ++i) {
    EXPECT_EQ((*spans)[i].begin, (*tree)[i].begin) << what << " #" << i;
    EXPECT_EQ((*spans)[i].end, (*tree)[i].end) << what << " #" << i;
    EXPECT_EQ((*spans)[i].text, (*tree)[i].text) << what << " #" << i;
  }
}

// Read piece by piece without a tree, a fragment gives the spans and the
// verdict of its tree (as does the pass that keeps no spans): on every fixture and fuzz corpus body, and on each
// repeated past many of the pieces libxml2 reads.
TEST(FragmentSpans, MatchTheTreeOnEveryFixture) {
  int read = 0, parsed = 0;
  for_each_fixture_body([&](const std::string& path, const std::string& body) {
    ++read;
    parsed += parse_fragment(body).has_value();
    expect_same_spans(body, path);
    if (body.empty()) return;
    std::string repeated;
    while (repeated.size() < (std::size_t{24} << 10)) repeated += body;
    expect_same_spans(repeated, path + " repeated");
  });
  EXPECT_GT(read, 100);
  EXPECT_GT(parsed, 50);
}

TEST(FragmentSpans, MatchTheTreeOnIllFormedAndReferenceBearingBodies) {
  const std::string long_text(20000, 'x');
  const std::string cases[] = {
      "",
      "plain text",
      "  <p>a</p>\n <p>b</p>  ",
      "<p>a &nbsp; b &hellip;</p>&mdash;<p title=\"&eacute;&amp;\">&#233;&lt;</p>",
      "&nbsp;" + long_text + "&copy;<h1>x</h1>&nbsp;",
      "<p>" + long_text + "</p><!--" + long_text + "--><![CDATA[" + long_text + "]]>tail<?pi " + long_text + "?>",
      "<ac:structured-macro ac:name=\"x\"><ac:rich-text-body><p>" + long_text +
          "</p></ac:rich-text-body></ac:structured-macro><ri:page ri:content-title=\"t\"/>",
      "<p>a</q>",
      "<p>a",
      "</p>",
      "<p>&bogus;</p>",
      "<x:y/>",
      "<!DOCTYPE p><p/>",
      "<p>a<br>b</p>",
      "<p>" + long_text + "<!-- never closed",
      "<p>" + long_text + "</p></root><root>",
      "a < b",
      "<?xml version=\"1.0\"?><p/>",
      "<p>\xff\xfe bad bytes</p>",
  };
  for (const std::string& c : cases) expect_same_spans(c, c.substr(0, 80));
}

// A body large enough to be judged without its tree keeps the verdict of
// its tree, and a fault far into it still refuses it.
TEST(IsWellFormedFragment, JudgesALargeBodyAsItsTreeDoes) {
  std::string large;
  for (int p = 0; large.size() < (std::size_t{3} << 19); ++p)
    large += "<p>Paragraph " + std::to_string(p) + " &nbsp;with <strong>some</strong> text.</p>";
  const std::string cases[] = {
      large,
      large + "<p>a</q>",
      large + "<p>&bogus;</p>",
      large + "<x:y/>",
      "<p>" + large,
      large.substr(0, large.size() - 2),
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(c.size() - 40));
    EXPECT_EQ(is_well_formed_fragment(c), parse_fragment(c).has_value());
  }
  EXPECT_TRUE(is_well_formed_fragment(large));
}

}  // namespace
}  // namespace velmora::storage
