// What the legacy measure reads of links, anchors, the page's own document
// and characters no browser shows, where a parser's repairs split, clone and
// nest what a body wrote once.
#include "markdown/measure/storage_measure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::link_measure_test {
namespace {

struct Case {
  const char* name;
  std::string stored;   // not well-formed: read as a browser reads it
  std::string written;
  const char* difference;  // the construct named; nullptr when they show the same
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<BodyDifference> d = body_difference(c.stored, c.written);
    if (c.difference == nullptr) {
      EXPECT_FALSE(d) << d->construct << "\n" << legacy_measure(c.stored) << "---\n" << legacy_measure(c.written);
    } else {
      EXPECT_TRUE(d) << legacy_measure(c.stored) << "---\n" << legacy_measure(c.written);
      if (d) EXPECT_EQ(d->construct, c.difference);
    }
  }
}

TEST(LegacyMeasure, ReadsNoAttributesOfTheDocumentOrBody) {
  expect_cases({
      {"a body tag", "<body x=1><p>a<br>", "<p>a</p>", nullptr},
      {"html and body tags after text", "<p>a<br><html lang=en><body class=c>b", "<p>a</p><p>b</p>", nullptr},
      // Only the tags of the document itself: a body's words still count.
      {"a word after them", "<p>a<body x=1>b<br>", "<p>a</p>", "text \"ab\""},
  });
}

TEST(LegacyMeasure, KnowsALinkByTheWordsItCovers) {
  expect_cases({
      // The link's end moves the paragraph out of it and opens the link
      // again inside: two links that show as one.
      {"a link split by a paragraph", "<a href=x>1 <p>2</a>", "<a href=\"x\">1<br />2</a>", nullptr},
      {"a link lost", "<p><a href=x>a</a> b<br>", "<p>a b</p>", "<a href=\"x\"> on text \"a b\""},
      {"a word moved out of a link", "<p><a href=x>a b</a><br>", "<p><a href=\"x\">a</a> b</p>",
       "<a href=\"x\"> on text \"b\""},
      // A table moves the inner link into the outer one, and the inner one
      // is opened again after it; a click on their words follows the inner
      // link only.
      {"each word by its innermost link", "<a href=x>1 <table><a href=y>2</table> 3",
       "<p><a href=\"x\">1</a> <a href=\"y\">2<br />3</a></p>", nullptr},
      {"the outer link on an inner word", "<a href=x>1 <table><a href=y>2</table> 3",
       "<p><a href=\"x\">1 2<br />3</a></p>", "<a href=\"y\"> on text \"2\""},
      // An "a" without an address links nothing.
      {"an a without href", "<p><a title=t>a</a> b<br>", "<p>a b</p>", nullptr},
  });
}

TEST(LegacyMeasure, KnowsAnAnchorByItsNameOnce) {
  expect_cases({
      // The paragraph clones the anchor around what follows.
      {"an anchor cloned", "<a name=n>1 <p>2", "<p><a name=\"n\"></a>1</p><p>2</p>", nullptr},
      {"an anchor written twice", "<p><a id=i>1</a> <a id=i>2</a><br>", "<p><a id=\"i\"></a>1 2</p>", nullptr},
      {"an anchor lost", "<p><a name=n>1</a> 2<br>", "<p>1 2</p>", "<a name=\"n\">"},
      {"another anchor", "<p><a name=n>1</a> <a name=m>2</a><br>", "<p><a name=\"n\"></a>1 2</p>",
       "<a name=\"m\">"},
  });
}

TEST(LegacyMeasure, KnowsALinkOverAnImageAsAnElement) {
  expect_cases({
      {"kept", "<p><a href=x><img src=i.png></a><br>", "<p><a href=\"x\"><img src=\"i.png\" /></a></p>", nullptr},
      {"lost", "<p><a href=x><img src=i.png></a><br>", "<p><img src=\"i.png\" /></p>", "<a href=\"x\">"},
  });
}

TEST(LegacyMeasure, ReadsNoControlCharacterButWhiteSpace) {
  expect_cases({
      {"in text", "<p>a&#1;b&#x1f;c<br>", "<p>abc</p>", nullptr},
      {"in preformatted text", "<pre>a&#11;b</pre><br>", "<pre>ab</pre>", nullptr},
      {"in an attribute value", "<p title=\"a&#2;b\">c<br>", "<p title=\"ab\">c</p>", nullptr},
      // XML writes a form feed as a space.
      {"a form feed in preformatted text", "<pre>a&#12;b</pre><br>", "<pre>a b</pre>", nullptr},
      {"a form feed in text", "<p>a&#12;b<br>", "<p>a b</p>", nullptr},
  });
}

}  // namespace
}  // namespace velmora::link_measure_test
