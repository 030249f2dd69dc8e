// Where in a Markdown body the markup a user typed stands, so a refusal of
// what that markup converts to can name its line. Both look only at text
// the conversion renders as Markdown: fenced code, raw storage blocks and
// inline code are skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Calls `visit(line_no, offset, line)` for each line of `body` (numbered
// from 1; its "\n" or "\r\n" left out) until it returns true.
template <class Visit>
void for_each_line(std::string_view body, Visit visit) {
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit(++line_no, pos, line)) return;
    if (end == body.size()) break;
    pos = end + 1;
  }
}

// The line (from 1) of the first inline HTML tag that storage cannot hold
// as written: a start tag never closed (void elements like "<br>" aside,
// which push closes), or an end tag that closes no open element or another
// one than the innermost.
std::optional<std::size_t> first_unbalanced_html_line(std::string_view body);

// The line (from 1) of the first storage tag ("<ac:...", "</ri:...") typed
// outside a raw storage block, which the conversion would send escaped.
std::optional<std::size_t> first_storage_tag_line(std::string_view body);

// The byte ranges [begin, end) of a body that are code, in order: each line
// of a code fence or raw storage block (its fence lines too, line ends
// left out), and each inline code span on a Markdown line.
std::vector<std::pair<std::size_t, std::size_t>> code_ranges(std::string_view body);
// The same without the inline code spans: enough to tell whether a line
// that starts with other text than "`" starts in code.
std::vector<std::pair<std::size_t, std::size_t>> code_block_ranges(std::string_view body);

}  // namespace velmora
