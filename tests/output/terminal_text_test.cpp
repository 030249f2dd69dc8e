#include "output/terminal_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(SanitizeTerminalText, ControlsAndInvalidBytesBecomeTheSubstitute) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text é 日本 🙂", "plain text é 日本 🙂"},
      {"two\nlines", "two\nlines"},
      {"crlf\r\nline", "crlf\nline"},
      {"over\rwrite", "over" + R + "write"},
      {"\x1b[31mred\x1b[0m", R + "[31mred" + R + "[0m"},
      {"\x1b]52;c;aGk=\x07", R + "]52;c;aGk=" + R},
      {"tab\there", "tab" + R + "here"},
      {std::string("nul\0x", 5), "nul" + R + "x"},
      {"del\x7f", "del" + R},
      {"c1 csi \xC2\x9B" "2J", "c1 csi " + R + "2J"},
      {"raw c1 \x9B", "raw c1 " + R},
      {"latin1 caf\xE9", "latin1 caf" + R},
      {"overlong \xC0\xAF", "overlong " + R + R},
      {"surrogate \xED\xA0\x80", "surrogate " + R + R + R},
      {"cut \xE6\x97", "cut " + R + R},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      // Every bidirectional control; the joiners are no such control.
      {"\u202A\u202B\u202C\u202D\u202E|\u2066\u2067\u2068\u2069", R + R + R + R + R + "|" + R + R + R + R},
      {"mark \u200E\u200F\u061C", "mark " + R + R + R},
      {"zwj \u200C\u200D", "zwj \u200C\u200D"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_terminal_text(in), out) << in;
}

TEST(DisplayWidth, CountsTerminalColumns) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},
      {"한국", 4},
      {"Ａ", 2},   // fullwidth
      {"ｱ", 1},   // halfwidth katakana
      {"e\u0301", 1},
      {"🙂", 2},
      {"👍🏽", 2},  // the skin-tone modifier joins the emoji
      {"\u200b", 0},
      {"\u1100\u1161\u11A8", 2},  // conjoining Hangul: one syllable
      {"\u00AD", 1},
      {"\U0001FAE8", 2},  // an emoji of Unicode 15
      {"\xff", 1},
      {"─┆", 2},
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(display_width(text), width) << text;
}

}  // namespace
}  // namespace velmora
