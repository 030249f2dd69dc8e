/*
 * Measures, splits and wraps UTF-8 text; wrap_line treats a newline as an ordinary character, so
 * multi-line text must go through split_lines first.
 */
#include "cli/parser_text.h"

namespace velmora::cli {

std::size_t display_width(std::string_view s) {
  std::size_t w = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++w;
  return w;
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find('\n', start);
    // The tail is kept even when empty: "a\n" gives "a" and "".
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
  // Width 0 turns wrapping off. A line that fits keeps its inner runs of spaces; wrapping
  // collapses them.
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
    // The 1 is the joining space: at width 5, "ab cd ef" breaks before "ef" (5+1+2 > 5). A row's
    // first word skips this test, so an overlong word overflows.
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
