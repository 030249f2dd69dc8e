// The 32-byte scans give what a byte-by-byte search gives, wherever in a
// block (or across two) what they look for stands.
#include "markdown/push/wide.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora::push::wide_test {
namespace {

// A body of `before` bytes of ordinary HTML, `middle`, and `after` more.
std::string placed(std::size_t before, std::string_view middle, std::size_t after) {
  const std::string_view filler = "<p class=\"a\">Text and more text, with a list-item here.</p>\n";
  std::string out;
  while (out.size() < before) out += filler;
  out.resize(before);
  out += middle;
  for (std::size_t k = 0; k < after; ++k) out += filler[k % filler.size()];
  return out;
}

TEST(WideScans, HoldsFindsANeedleOnlyWhereItIsWhole) {
  struct Case {
    const char* name;
    std::string_view needle;
    std::size_t key;
    std::string_view middle;
  };
  const Case cases[] = {
      {"the needle", "type=\"checkbox\"", 13, "type=\"checkbox\""},
      {"its rare pair alone", "type=\"checkbox\"", 13, "x\""},
      {"the needle cut short before its pair", "type=\"checkbox\"", 13, "ype=\"checkbox\""},
      {"a near miss", "type=\"checkbox\"", 13, "type=\"checkbax\""},
      {"a needle with text after its pair", "data-footnote", 4, "data-footnote"},
      {"that needle cut short after its pair", "data-footnote", 4, "data-footnot"},
      {"that needle cut short before its pair", "data-footnote", 4, "ata-footnote"},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before < 70; ++before) {
      for (std::size_t after : {0u, 1u, 2u, 40u}) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + ", before " + std::to_string(after));
        const std::string body = placed(before, c.middle, after);
        EXPECT_EQ(wide::holds(body, c.needle, c.key), body.find(c.needle) != std::string::npos);
      }
    }
  }
  EXPECT_FALSE(wide::holds("", "data-footnote", 4));
  EXPECT_TRUE(wide::holds("data-footnote", "data-footnote", 4));
}

TEST(WideScans, FindControlSeesOnlyTheControlsXmlForbids) {
  struct Case {
    const char* name;
    std::string_view middle;
    bool found;
  };
  const Case cases[] = {
      {"a NUL", std::string_view("\0", 1), true},
      {"an escape", "\x1B", true},
      {"a unit separator", "\x1F", true},
      {"a tab, line feed and carriage return", "\t\n\r", false},
      {"a space", " ", false},
      {"a delete", "\x7F", false},
      {"bytes past ASCII", "\xC3\xA9\xE2\x80\x94\xFF", false},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before < 70; ++before) {
      for (std::size_t after : {0u, 1u, 40u}) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + ", before " + std::to_string(after));
        const std::string body = placed(before, c.middle, after);
        EXPECT_EQ(wide::find_control(body, 0), c.found ? before : body.size());
        // From past it, none is left.
        EXPECT_EQ(wide::find_control(body, before + c.middle.size()), body.size());
      }
    }
  }
  EXPECT_EQ(wide::find_control("", 0), 0u);
  EXPECT_EQ(wide::find_control("ab", 5), 2u);
}

}  // namespace
}  // namespace velmora::push::wide_test
