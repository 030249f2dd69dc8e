#include "records/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8, CheckAndReplacementAgreeOnEveryForm) {
  struct Case {
    const char* name;
    std::string input;
    std::string replaced;  // one U+FFFD per byte that starts no well-formed sequence
  };
  const std::string r = kFffd;
  const Case cases[] = {
      {"ascii", "plain", "plain"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a" + r + "b"},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"cut short at the end", "ok\xE2\x82", "ok" + r + r},
      {"lead bytes F5 and FF", "\xF5\xFF", r + r},
      {"well-formed runs either side", "\xC3\xA9x\xFF\xFFy\xE2\x82\xAC", "\xC3\xA9x" + r + r + "y\xE2\x82\xAC"},
      {"empty", "", ""},
      // Long ASCII runs are read eight bytes at a time.
      {"after a run of eight", "abcdefgh\xFF", "abcdefgh" + r},
      {"a sequence across eight bytes", "abcdefg\xE2\x82\xAC" "abcdefghij\x80" "abcdefghijklmnop",
       "abcdefg\xE2\x82\xAC" "abcdefghij" + r + "abcdefghijklmnop"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.input), c.replaced) << c.name;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.replaced) << c.name;
    EXPECT_TRUE(is_valid_utf8(replace_invalid_utf8(c.input))) << c.name;
    std::string appended = "kept ";
    append_replacing_invalid_utf8(appended, c.input);
    EXPECT_EQ(appended, "kept " + c.replaced) << c.name;
  }
}

}  // namespace
}  // namespace velmora
