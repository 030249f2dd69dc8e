// Display width of text in terminal cells: East Asian wide and fullwidth
// characters take two cells, combining marks and other zero-width characters
// none, everything else one, by ICU's Unicode data (`code_point_width`). One
// measure serves measuring, truncating, wrapping and drawing so they always
// agree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/utf8.h"

namespace velmora::term {

// A C0 or C1 control character, or DEL.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Width of one code point: 0, 1 or 2. Control characters count 0.
int char_width(char32_t c);

// Sum of the widths of the code points; line breaks count nothing.
// Invalid UTF-8 bytes count one cell each (they are drawn as U+FFFD).
std::size_t display_width(std::string_view text);

// One code point decoded from UTF-8; `bytes` is its length in the input
// (at least 1, also for an invalid byte, which decodes to U+FFFD).
struct DecodedChar {
  char32_t cp = 0;
  std::size_t bytes = 1;
};
DecodedChar decode_utf8(std::string_view text, std::size_t at);
using velmora::append_utf8;

// A drawable unit: one code point of non-zero width followed by any
// zero-width code points that follow it (combining marks), as UTF-8.
struct Grapheme {
  std::string text;
  int width = 0;  // 0 only for a leading run of zero-width characters
};
std::vector<Grapheme> graphemes(std::string_view text);

}  // namespace velmora::term
