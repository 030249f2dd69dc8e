/*
 * Measures text in terminal cells and shortens it at character boundaries.
 */
#include "tui/draw/widths.h"

#include "tui/term/width.h"

namespace velmora::tui {

std::size_t text_width(std::string_view text) { return term::display_width(text); }

std::string truncate_to_width(std::string_view text, std::size_t max) {
  if (text_width(text) <= max) return std::string(text);
  if (max < 4) return std::string(max, '.');
  // Three cells go to the dots: with max 10, "abcdefghijk" becomes "abcdefg...".
  const std::size_t budget = max - 3;
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const term::DecodedChar c = term::decode_utf8(text, pos);
    const std::size_t w = text_width(text.substr(pos, c.bytes));
    // A wide character that would cross the budget is left out whole, so the result can be
    // narrower than max.
    if (used + w > budget) break;
    used += w;
    pos += c.bytes;
  }
  std::string out(text.substr(0, pos));
  out += "...";
  return out;
}

}  // namespace velmora::tui
