// Unicode white space (the White_Space property) over UTF-8 text: trimming
// and splitting into words. Invalid UTF-8 bytes are never white space.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// Byte length of the white-space character starting at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos);
// Byte length of the white-space character ending at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view s, std::size_t end);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);
// Nothing but the white space a browser drops between blocks (space, tab,
// line feed, form feed, carriage return); a no-break space is content.
bool is_markup_blank(std::string_view s);
// `s` without that white space at either end.
std::string_view trim_markup(std::string_view s);
bool starts_with_space(std::string_view s);
bool ends_with_space(std::string_view s);

// The words of `s` joined by one space (runs of white space collapsed, both
// ends dropped).
std::string collapse_words(std::string_view s);
// The same, the words written into `storage` only where they are not
// already a stretch of `s`; the view is into one of the two.
std::string_view collapse_words(std::string_view s, std::string& storage);

std::string ascii_lower(std::string_view s);
// ASCII white space: space, tab, line feed, vertical tab, form feed and
// carriage return.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// An ASCII letter or digit: isalnum in the C locale, without the call.
constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One to nine ASCII digits: a number the dialect carries as written (a
// list's start, an image's original size), which no count overflows.
bool is_short_number(std::string_view s);

// An HTML element that has no content and no end tag ("br", "img", ...);
// `name` is compared ignoring ASCII case. Push self-closes these.
bool is_void_html_element(std::string_view name);

// How many bytes `a` and `b` begin with alike: a page's worth compared a
// block at a time.
std::size_t common_prefix(std::string_view a, std::string_view b);

// The position of the ">" that ends the tag whose name ends before `from`,
// past quoted attribute values; `s.size()` when the tag does not end.
std::size_t tag_end(std::string_view s, std::size_t from);

// Sixteen bytes looked at as one, for the scans of large bodies below and
// beside them: a byte at a time, a scan stops at every "<" or space.
namespace wide {
using Bytes = unsigned char __attribute__((vector_size(16)));
inline constexpr std::size_t kWidth = sizeof(Bytes);
// Every lane `c`.
inline Bytes splat(char c) { return static_cast<unsigned char>(c) - Bytes{}; }
// The sixteen bytes at `p`, which may stand anywhere.
inline Bytes load(const char* p) {
  Bytes v;
  std::memcpy(&v, p, kWidth);
  return v;
}
// Whether any lane of a comparison's result is set.
template <class Lanes>
inline bool any(Lanes hits) {
  std::uint64_t lanes[2];
  std::memcpy(lanes, &hits, sizeof lanes);
  return (lanes[0] | lanes[1]) != 0;
}
}  // namespace wide

// `s.find(needle, from)`, sixteen places at a time by the needle's first
// and last bytes: the string's own find stops at every place its first
// byte stands, which for "<" or " " in markup is every few bytes.
std::size_t find_bytes(std::string_view s, std::string_view needle, std::size_t from = 0);

// Whether `s` holds a line feed or a carriage return: two scans for one
// byte each, where find_first_of would look the set up at every byte.
bool has_line_break(std::string_view s);

// Whether `needle` occurs in `s`. Unlike find, the search does not stop at
// every byte that equals the needle's first one, which in HTML is common.
bool contains(std::string_view s, std::string_view needle);

// A fixed set of short names (of elements, say), each looked for among the
// names of its length only: the walkers ask for a name at every node.
template <std::size_t N>
class NameSet {
 public:
  static constexpr std::size_t kMaxLength = 24;

  consteval NameSet(const std::string_view (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) names_[i] = names[i];
    std::sort(names_.begin(), names_.end(),
              [](std::string_view a, std::string_view b) { return a.size() < b.size(); });
    std::size_t i = 0;
    for (std::size_t length = 0; length <= kMaxLength + 1; ++length) {
      first_[length] = i;
      while (i < N && names_[i].size() == length) ++i;
    }
    if (i != N) throw "a name longer than kMaxLength";
  }

  bool contains(std::string_view name) const {
    if (name.empty() || name.size() > kMaxLength) return false;
    for (std::size_t i = first_[name.size()]; i < first_[name.size() + 1]; ++i) {
      if (names_[i][0] == name[0] && names_[i] == name) return true;
    }
    return false;
  }

 private:
  std::array<std::string_view, N> names_{};
  std::array<std::size_t, kMaxLength + 2> first_{};
};

// Replaces every occurrence of `from` (not empty) by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace velmora::text
