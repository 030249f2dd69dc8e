/*
 * Recognizes white space in UTF-8 text and builds trimming, blank tests and word collapsing on it,
 * beside byte scans for markup. The forward decoder white_space_at decides what counts;
 * white_space_before finds a character's start by trying it at earlier offsets, and the trims and
 * collapse_words advance by the lengths returned. No call leaves state for the next. Returned
 * views borrow the caller's text or storage, so that buffer must outlive them.
 */
#include "markdown/text_util.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace velmora::text {
namespace {

// The highest code point here, U+3000, takes three UTF-8 bytes, so white_space_at decodes nothing
// longer. One added here also needs its lead byte in the kLooked table, or words_collapsed would
// pass over it.
bool is_white_space_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t white_space_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  unsigned char b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D) ? 1 : 0;
  // The bound is tested before the byte is read, so a character cut off at the end of the text
  // counts as no white space.
  auto cont = [&](std::size_t i) {
    return pos + i < s.size() && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80;
  };
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    // For C2 A0 this gives (0x02 << 6) | 0x20 = 0xA0, the no-break space, and so length 2.
    char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[pos + 1]) & 0x3F);
    return is_white_space_code_point(c) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[pos + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[pos + 2]) & 0x3F);
    return is_white_space_code_point(c) ? 3 : 0;
  }
  return 0;
}

std::size_t white_space_before(std::string_view s, std::size_t end) {
  // An ASCII byte last is white space alone or ends none.
  if (end > 0 && end <= s.size() && static_cast<unsigned char>(s[end - 1]) < 0x80) return white_space_at(s, end - 1);
  // The length found must equal the distance stepped back, so that the character ends exactly at
  // `end`. With E3 80 80 and `end` 2, the try at offset 0 finds length 3, not 2, and the answer is
  // 0.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_at(s, end - len) == len) return len;
  }
  return 0;
}

// Most text has no white space at its edges: an ASCII byte there answers
// without decoding.
std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    const std::size_t n = b < 0x80 ? (is_ascii_space(static_cast<char>(b)) ? 1 : 0) : white_space_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    const std::size_t n = b < 0x80 ? (is_ascii_space(static_cast<char>(b)) ? 1 : 0) : white_space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

bool is_void_html_element(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                               "link", "meta", "param", "source", "track", "wbr"};
  // Compared letter by letter, as ascii_lower() folds them: no copy per tag.
  const auto folded_equal = [name](std::string_view v) {
    if (name.size() != v.size()) return false;
    for (std::size_t k = 0; k < v.size(); ++k) {
      // The fold is applied to `name` alone, so the entries of kVoid must be lower case.
      const char c = name[k] >= 'A' && name[k] <= 'Z' ? static_cast<char>(name[k] - 'A' + 'a') : name[k];
      if (c != v[k]) return false;
    }
    return true;
  };
  for (std::string_view v : kVoid)
    if (folded_equal(v)) return true;
  return false;
}
std::string_view trim_markup(std::string_view s) {
  constexpr std::string_view kMarkupSpace = " \t\n\f\r";
  const std::size_t first = s.find_first_not_of(kMarkupSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kMarkupSpace) + 1 - first);
}
bool is_markup_blank(std::string_view s) { return trim_markup(s).empty(); }
bool starts_with_space(std::string_view s) { return white_space_at(s, 0) > 0; }
bool ends_with_space(std::string_view s) { return white_space_before(s, s.size()) > 0; }

namespace {

// True when `s` holds no white space but single spaces between words: no
// other white-space byte, no space at an edge or beside another, and no
// white-space code point beyond ASCII (looked for only at the lead bytes
// such code points start with: C2, E1, E2, E3; dashes and quotes do too).
bool words_collapsed(std::string_view s) {
  if (s.empty()) return true;
  if (s.front() == ' ' || s.back() == ' ') return false;
  // The bytes the loop must look at; the others are letters of words.
  static constexpr std::array<bool, 256> kLooked = [] {
    std::array<bool, 256> t{};
    for (int b = 0x09; b <= 0x0D; ++b) t[b] = true;
    for (int b : {0x20, 0xC2, 0xE1, 0xE2, 0xE3}) t[b] = true;
    return t;
  }();
  bool space = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!kLooked[b]) {
      space = false;
      continue;
    }
    if (b == 0x20) {
      if (space) return false;
      space = true;
      continue;
    }
    space = false;
    if (b >= 0x09 && b <= 0x0D) return false;
    // These lead bytes also begin ordinary letters and punctuation, so the whole character is
    // decoded before the text is turned down.
    if ((b == 0xC2 || (b >= 0xE1 && b <= 0xE3)) && white_space_at(s, i) > 0) return false;
  }
  return true;
}

}  // namespace

std::string_view collapse_words(std::string_view s, std::string& storage) {
  // Most text is already one space between words, white space at its ends
  // aside: it goes as it is.
  s = trim(s);
  if (words_collapsed(s)) return s;
  std::string& out = storage;
  // `s` is still read after this, so it must not be a view into `storage`.
  out.clear();
  out.reserve(s.size());
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < s.size()) {
    if (std::size_t n = white_space_at(s, pos)) {
      // A run of white space is noted here and written once the next word starts: "a \t b" sets
      // the flag three times but gives "a b".
      pending_space = !out.empty();
      pos += n;
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
    }
    // The bytes up to the next white space, at once.
    const std::size_t from = pos++;
    while (pos < s.size()) {
      const unsigned char b = static_cast<unsigned char>(s[pos]);
      if (b < 0x80 ? b == 0x20 || (b >= 0x09 && b <= 0x0D) : white_space_at(s, pos) > 0) break;
      ++pos;
    }
    out.append(s, from, pos - from);
  }
  return out;
}

std::string collapse_words(std::string_view s) {
  std::string storage;
  const std::string_view words = collapse_words(s, storage);
  // Equal pointers mean the words were built in `storage`, which can be returned whole; otherwise
  // they are a stretch of `s` and are copied out.
  if (words.data() == storage.data()) return storage;
  return std::string(words);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The largest value accepted, 999999999, fits in a signed 32-bit integer. Leading zeros pass.
bool is_short_number(std::string_view s) {
  return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool has_line_break(std::string_view s) {
  return ::memchr(s.data(), '\n', s.size()) != nullptr || ::memchr(s.data(), '\r', s.size()) != nullptr;
}

bool contains(std::string_view s, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(s.data(), s.size(), needle.data(), needle.size()) != nullptr;
}

// The search resumes after each hit, and inserted text is not searched again: "aaa" with "aa"
// replaced by "b" gives "ba". An empty `from` would hit at the same place forever.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos);
  return out;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 64;
  const std::size_t n = std::min(a.size(), b.size());
  // Whole equal blocks are skipped, then single bytes find the exact place. For two 200-byte texts
  // that first differ at 130, the blocks stop at 128 and the byte loop goes on to 130.
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Inside quotes just the same quote character closes the value, so in `a="x>y">` the ">" at 4 is
// passed over and 7 is returned.
std::size_t tag_end(std::string_view s, std::size_t from) {
  char quote = 0;
  std::size_t i = from;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  return i;
}

std::size_t find_bytes(std::string_view s, std::string_view needle, std::size_t from) {
  const std::size_t n = needle.size();
  // A needle under two bytes has no separate first and last byte, and `n - 2` below would wrap
  // around.
  if (n < 2 || from > s.size()) return s.find(needle, from);
  const wide::Bytes first = wide::splat(needle[0]), last = wide::splat(needle[n - 1]);
  std::size_t p = from;
  // The load for the last byte reads up to p + n - 1 + 16, which must stay within the text. With
  // 40 bytes and a needle of 4, blocks run at 0 and 16, and the rest is left to find from 32.
  for (; p + n - 1 + wide::kWidth <= s.size(); p += wide::kWidth) {
    const auto hits = (wide::load(s.data() + p) == first) & (wide::load(s.data() + p + n - 1) == last);
    if (!wide::any(hits)) continue;
    // Lanes are tried in rising order, so the leftmost match wins; the first and last bytes
    // already agree, leaving the n - 2 between them to compare.
    for (std::size_t k = 0; k < wide::kWidth; ++k)
      if (hits[k] && memcmp(s.data() + p + k + 1, needle.data() + 1, n - 2) == 0) return p + k;
  }
  return s.find(needle, p);
}

}  // namespace velmora::text
