// The dialect's fence helpers, shared with the push direction.
#include "markdown/dialect.h"

#include <gtest/gtest.h>

namespace velmora::dialect {
namespace {

TEST(Dialect, FencesOutgrowWhatTheContentHolds) {
  EXPECT_EQ(fence_for("plain", '`'), "```");
  EXPECT_EQ(fence_for("a\n```\nb", '`'), "````");
  EXPECT_EQ(fence_for("a\n   `````x", '`'), "``````");
  EXPECT_EQ(fence_for("a\n    ```", '`'), "```");  // indented code, not a fence
  EXPECT_EQ(fence_for("~~~", '~', 3, true), "~~~~~");
  EXPECT_EQ(fence_for("~~~~~~", '~', 3, true), "~~~~~~~");
  EXPECT_EQ(raw_storage_block("<p/>"), "```velmora-storage\n<p/>\n```");
  EXPECT_EQ(raw_storage_block("<x>\n```\n</x>"), "````velmora-storage\n<x>\n```\n</x>\n````");
}

TEST(Dialect, CodeSpans) {
  EXPECT_EQ(code_span("a"), "`a`");
  EXPECT_EQ(code_span("a`b"), "``a`b``");
  EXPECT_EQ(code_span("a``b`c"), "```a``b`c```");
  EXPECT_EQ(code_span("a``b"), "`a``b`");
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
  EXPECT_FALSE(find_named_fence("contentbylabel"));
  EXPECT_TRUE(is_admonition_name("note"));
  EXPECT_FALSE(is_admonition_name("Note"));
}

// An address in a link marker is one word that cannot end the comment, and
// reads back only in the one spelling the writer gives it.
TEST(Dialect, LinkMarkerAddressesReadBackExactly) {
  LinkMarker m;
  m.card = "inline";
  m.href = "https://h/x--y 100%<b>";
  const std::string written = link_marker(m);
  EXPECT_EQ(written, "<!-- velmora-link card-inline href=https://h/x%2D%2Dy%20100%25%3Cb%3E -->");
  EXPECT_EQ(parse_link_marker(written), m);
  for (const char* bad : {"<!-- velmora-link href= -->", "<!-- velmora-link href=a-b -->",
                          "<!-- velmora-link href=a%2d -->", "<!-- velmora-link href=a%2 -->",
                          "<!-- velmora-link href=a%ZZ -->", "<!-- velmora-link href=a%61 -->",
                          "<!-- velmora-link href=a href=b -->"}) {
    EXPECT_EQ(parse_link_marker(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace velmora::dialect
