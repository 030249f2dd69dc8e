#include "tui/term/width.h"

#include "output/terminal_text.h"

namespace velmora::term {

int char_width(char32_t c) {
  if (is_control(c)) return 0;
  if (velmora::is_bidi_control(c)) return 1;  // drawn as U+FFFD
  return velmora::code_point_width(c);
}

DecodedChar decode_utf8(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xfffd, 1};
  }
  if (at + len > s.size()) return {0xfffd, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xc0) != 0x80) return {0xfffd, 1};
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0xfffd, 1};
  return {cp, len};
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar d = decode_utf8(text, i);
    width += static_cast<std::size_t>(char_width(d.cp));
    i += d.bytes;
  }
  return width;
}

std::vector<Grapheme> graphemes(std::string_view text) {
  std::vector<Grapheme> out;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar d = decode_utf8(text, i);
    i += d.bytes;
    // Control characters are never drawn: they would move the terminal's
    // cursor behind the toolkit's back.
    if (is_control(d.cp)) continue;
    // A direction control would reorder the cells around it.
    if (velmora::is_bidi_control(d.cp)) {
      out.push_back(Grapheme{std::string(velmora::kTerminalSubstitute), 1});
      continue;
    }
    const int w = char_width(d.cp);
    if (w == 0 && !out.empty()) {
      append_utf8(out.back().text, d.cp);
      continue;
    }
    Grapheme g;
    append_utf8(g.text, d.cp);
    g.width = w;
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace velmora::term
