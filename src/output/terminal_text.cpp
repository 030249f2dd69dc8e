#include "output/terminal_text.h"

#include <unicode/uchar.h>

namespace velmora {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when the byte
// at `pos` does not start a valid sequence.
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string sanitize_terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, pos, cp);
    if (len == 0) {
      out += kTerminalSubstitute;
      ++pos;
      continue;
    }
    if (cp == '\n') {
      out += '\n';
    } else if (cp == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
      // "\r\n" is one line break; the "\n" is written next round.
    } else if (is_control(cp) || is_bidi_control(cp)) {
      out += kTerminalSubstitute;
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

bool is_bidi_control(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_BIDI_CONTROL); }

int code_point_width(char32_t cp) {
  if (is_control(cp)) return 0;
  if (cp < 0x300) return 1;  // the soft hyphen too, as terminals draw it
  const auto c = static_cast<UChar32>(cp);
  // Drawn on the cell before: combining marks, format characters (joiners,
  // direction marks), the vowels and final consonants of conjoining Hangul,
  // and the emoji modifiers that join the emoji before them.
  if ((U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) != 0) return 0;
  const auto syllable = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
  if (syllable == U_HST_VOWEL_JAMO || syllable == U_HST_TRAILING_JAMO) return 0;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER)) return 0;
  const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) return 2;
  return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ? 2 : 1;
}

std::size_t display_width(std::string_view line) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(line, pos, cp);
    if (len == 0) {
      width += 1;
      ++pos;
      continue;
    }
    width += static_cast<std::size_t>(code_point_width(cp));
    pos += len;
  }
  return width;
}

}  // namespace velmora
