#include "cli/parser_text.h"

#include <cstdint>

namespace velmora::cli {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if ((c >> 5) == 0x6) { len = 2; cp = c & 0x1F; }
  else if ((c >> 4) == 0xE) { len = 3; cp = c & 0x0F; }
  else if ((c >> 3) == 0x1E) { len = 4; cp = c & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;  // overlong or out of range
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogates
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t display_width(std::string_view s) {
  std::size_t w = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++w;
  return w;
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find('\n', start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

std::vector<std::string> wrap_line(std::string_view line, std::size_t width) {
  std::vector<std::string> out;
  if (width == 0 || display_width(line) <= width) {
    out.emplace_back(line);
    return out;
  }
  // Keep leading indentation of the line on its first row only.
  std::string current;
  std::size_t cur_w = 0;
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') {
    current += ' ';
    ++cur_w;
    ++i;
  }
  bool at_start = true;
  while (i < line.size()) {
    std::size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    std::string_view word = line.substr(i, j - i);
    std::size_t ww = display_width(word);
    if (!at_start && cur_w + 1 + ww > width) {
      out.push_back(current);
      current.clear();
      cur_w = 0;
      at_start = true;
    }
    if (!at_start) {
      current += ' ';
      ++cur_w;
    }
    current.append(word);
    cur_w += ww;
    at_start = false;
    i = j;
    while (i < line.size() && line[i] == ' ') ++i;
  }
  if (!current.empty() || out.empty()) out.push_back(current);
  return out;
}

}  // namespace velmora::cli
