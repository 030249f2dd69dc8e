// The dialect's fence helpers, shared with the push direction.
#include "markdown/dialect.h"

#include <gtest/gtest.h>

namespace velmora::dialect {
namespace {

TEST(Dialect, FencesOutgrowWhatTheContentHolds) {
  // The fence is one character longer than the longest run that starts a line of the content, and
  // never shorter than three.
  EXPECT_EQ(fence_for("plain", '`'), "```");
  EXPECT_EQ(fence_for("a\n```\nb", '`'), "````");
  // Up to three spaces of indent still leave a run able to act as a fence, so five backticks call
  // for six.
  EXPECT_EQ(fence_for("a\n   `````x", '`'), "``````");
  EXPECT_EQ(fence_for("a\n    ```", '`'), "```");  // indented code, not a fence
  // With the last argument true, a run of three gives five tildes, not four, while a run of six
  // gives seven.
  EXPECT_EQ(fence_for("~~~", '~', 3, true), "~~~~~");
  EXPECT_EQ(fence_for("~~~~~~", '~', 3, true), "~~~~~~~");
  EXPECT_EQ(raw_storage_block("<p/>"), "```velmora-storage\n<p/>\n```");
  EXPECT_EQ(raw_storage_block("<x>\n```\n</x>"), "````velmora-storage\n<x>\n```\n</x>\n````");
}

TEST(Dialect, CodeSpans) {
  EXPECT_EQ(code_span("a"), "`a`");
  EXPECT_EQ(code_span("a`b"), "``a`b``");
  // The delimiter is the shortest run length the content does not hold: runs of one and two here
  // force three, while a lone run of two below leaves one free.
  EXPECT_EQ(code_span("a``b`c"), "```a``b`c```");
  EXPECT_EQ(code_span("a``b"), "`a``b`");
  // A space on each side keeps the content's own backtick from joining the delimiter.
  EXPECT_EQ(code_span("`x"), "`` `x ``");
  EXPECT_EQ(code_span(""), "``");
}

TEST(Dialect, FenceLinesReadBack) {
  auto opening = parse_fence_opening("````velmora-storage");
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->marker, '`');
  EXPECT_EQ(opening->length, 4u);
  EXPECT_EQ(opening->info, "velmora-storage");
  EXPECT_TRUE(closes_fence("````", *opening));
  EXPECT_TRUE(closes_fence("```` \t", *opening));
  EXPECT_FALSE(closes_fence("```", *opening));
  // The closing run must match the opening's length exactly; a longer one does not close it,
  // unlike in CommonMark.
  EXPECT_FALSE(closes_fence("`````", *opening));
  EXPECT_FALSE(closes_fence("```` x", *opening));
  EXPECT_FALSE(parse_fence_opening("``x"));
  EXPECT_FALSE(parse_fence_opening(" ```"));
}

TEST(Dialect, NamesAndTokens) {
  EXPECT_EQ(xml_placeholder(10), "VELMORA_XML_PLACEHOLDER_10");
  EXPECT_EQ(macro_placeholder(0), "VELMORA_MACRO_PLACEHOLDER_0");
  EXPECT_EQ(layout_placeholder(3), "VELMORA_LAYOUT_PLACEHOLDER_3");
  ASSERT_TRUE(find_named_fence("content-by-label"));
  EXPECT_EQ(find_named_fence("content-by-label")->storage, "contentbylabel");
  EXPECT_EQ(find_named_fence("task-report")->storage, "tasks-report-macro");
  // Lookup goes by the fence's name only, so a storage name finds nothing.
  EXPECT_FALSE(find_named_fence("contentbylabel"));
  EXPECT_TRUE(is_admonition_name("note"));
  EXPECT_FALSE(is_admonition_name("Note"));
}

}  // namespace
}  // namespace velmora::dialect

namespace velmora {
namespace {

// Marker values hold any text without ending the comment or a table cell,
// and image markers read back word for word.
TEST(Dialect, MarkerValuesAndImageMarkers) {
  const std::string odd = "a b--c%|<x>=\"y\"\t\u00e9-";
  // Only the second of two adjacent hyphens is escaped, which is enough to break up "--"; the lone
  // one at the end stays.
  EXPECT_EQ(dialect::marker_value(odd), "a%20b-%2Dc%25%7C%3Cx%3E%3D%22y%22%09\u00e9-");
  EXPECT_EQ(dialect::parse_marker_value(dialect::marker_value(odd)), odd);
  EXPECT_FALSE(dialect::parse_marker_value(""));
  dialect::ImageMarker m;
  m.url = true;
  // An empty value is written as "alt=" and must read back, although parse_marker_value refuses
  // empty text; attributes keep the order given.
  m.attributes = {{"width", "400"}, {"alt", ""}, {"original-height", "1080"}};
  m.caption = "Fig. 1";
  const std::string written = dialect::image_marker(m);
  EXPECT_EQ(written, "<!-- velmora-image url width=400 alt= original-height=1080 caption=Fig.%201 -->");
  const auto read = dialect::parse_image_marker(written);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->url);
  EXPECT_EQ(read->attributes, m.attributes);
  EXPECT_EQ(read->caption, m.caption);
  // Refused in turn: a name without "=", an uppercase name, a repeated name, "--" in a name, a
  // doubled space, and a longer marker name.
  for (const char* bad : {"<!-- velmora-image width -->", "<!-- velmora-image Width=1 -->",
                          "<!-- velmora-image a=1 a=2 -->", "<!-- velmora-image x--y=1 -->",
                          "<!-- velmora-image  url -->", "<!-- velmora-imagex -->"}) {
    EXPECT_FALSE(dialect::parse_image_marker(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora
