#include "sync/markup_lines.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "markdown/dialect.h"
#include "markdown/text_util.h"

namespace velmora {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_' || c == '.';
}

// The inline code spans of a line, as byte ranges [begin, end) from its
// start: a run of backticks up to the next run of exactly as many.
std::vector<std::pair<std::size_t, std::size_t>> inline_code_spans(std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  auto run_at = [&](std::size_t k) {
    const std::size_t end = line.find_first_not_of('`', k);
    return (end == std::string_view::npos ? line.size() : end) - k;
  };
  for (std::size_t i = line.find('`'); i != std::string_view::npos; i = line.find('`', i)) {
    const std::size_t run = run_at(i);
    std::size_t close = line.find('`', i + run);
    while (close != std::string_view::npos && run_at(close) != run) close = line.find('`', close + run_at(close));
    if (close == std::string_view::npos) {
      i += run;
      continue;
    }
    spans.emplace_back(i, close + run);
    i = close + run;
  }
  return spans;
}

// The line with its inline code spans blanked: code shows markup as text.
std::string without_inline_code(std::string_view line) {
  std::string out(line);
  for (const auto& [begin, end] : inline_code_spans(line)) std::fill(out.begin() + begin, out.begin() + end, ' ');
  return out;
}

// Calls `visit` (line number from 1, offset of the line in `body`, text)
// for each line the conversion reads as Markdown, until it returns true, and
// `fenced` (offset, text) for each line of a code fence or raw storage
// block, its fence lines included. A layout section's cells are Markdown.
template <class Visit, class Fenced>
void scan_markdown_lines(std::string_view body, Visit visit, Fenced fenced) {
  char fence_char = 0;
  std::size_t fence_length = 0;
  std::size_t layouts = 0;
  for_each_line(body, [&](std::size_t line_no, std::size_t pos, std::string_view line) {
    const std::string_view trimmed = text::trim(line);
    const char c = trimmed.empty() ? 0 : trimmed.front();
    const std::size_t run = (c == '`' || c == '~') ? std::min(trimmed.find_first_not_of(c), trimmed.size()) : 0;
    if (fence_char != 0) {
      fenced(pos, line);
      if (c == fence_char && run >= fence_length && text::trim(trimmed.substr(run)).empty()) fence_char = 0;
    } else if (trimmed.starts_with(dialect::kLayoutSectionHeader)) {
      ++layouts;
    } else if (layouts > 0 && trimmed == dialect::kLayoutClose) {
      --layouts;
    } else if (run >= 3) {
      fenced(pos, line);
      fence_char = c;
      fence_length = run;
    } else if (visit(line_no, pos, line)) {
      return true;
    }
    return false;
  });
}

// The same, for the Markdown lines alone, their inline code blanked.
template <class Visit>
void for_each_markdown_line(std::string_view body, Visit visit) {
  scan_markdown_lines(
      body, [&](std::size_t line_no, std::size_t, std::string_view line) { return visit(line_no, without_inline_code(line)); },
      [](std::size_t, std::string_view) {});
}

struct Tag {
  std::string name;
  bool closing = false;
  bool self_closing = false;
  std::size_t end = 0;  // just past its ">"
};

// The tag that begins at `line[at]` ("<"), if one does: a name, then for a
// start tag its attributes (quotes honoured) up to ">" on the same line.
std::optional<Tag> read_tag(std::string_view line, std::size_t at) {
  if (at > 0 && line[at - 1] == '\\') return std::nullopt;  // "\<" is text
  Tag tag;
  std::size_t i = at + 1;
  if (i < line.size() && line[i] == '/') {
    tag.closing = true;
    ++i;
  }
  if (i >= line.size() || !is_ascii_letter(line[i])) return std::nullopt;
  const std::size_t name_start = i;
  while (i < line.size() && is_name_char(line[i])) ++i;
  tag.name = std::string(line.substr(name_start, i - name_start));
  if (tag.closing) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '>') return std::nullopt;
    tag.end = i + 1;
    return tag;
  }
  if (i >= line.size() || (line[i] != ' ' && line[i] != '\t' && line[i] != '/' && line[i] != '>')) return std::nullopt;
  char quote = 0;
  for (; i < line.size(); ++i) {
    if (quote != 0) {
      if (line[i] == quote) quote = 0;
    } else if (line[i] == '"' || line[i] == '\'') {
      quote = line[i];
    } else if (line[i] == '>') {
      tag.self_closing = line[i - 1] == '/';
      tag.end = i + 1;
      return tag;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> first_unbalanced_html_line(std::string_view body) {
  std::vector<std::pair<std::string, std::size_t>> open;  // name, line
  std::optional<std::size_t> found;
  for_each_markdown_line(body, [&](std::size_t line_no, const std::string& line) {
    for (std::size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
      if (line.compare(at, 4, "<!--") == 0) {
        const std::size_t close = line.find("-->", at + 4);
        if (close == std::string::npos) break;
        at = close + 2;
        continue;
      }
      const auto tag = read_tag(line, at);
      // Push self-closes void elements; storage tags come out escaped.
      if (!tag || tag->self_closing || text::is_void_html_element(tag->name) ||
          tag->name.find(':') != std::string::npos)
        continue;
      if (!tag->closing) {
        open.emplace_back(tag->name, line_no);
      } else if (open.empty()) {
        found = line_no;
      } else if (open.back().first != tag->name) {
        found = open.back().second;  // the innermost element left open
      } else {
        open.pop_back();
      }
      if (found) return true;
      at = tag->end - 1;
    }
    return false;
  });
  if (!found && !open.empty()) found = open.front().second;
  return found;
}

std::optional<std::size_t> first_storage_tag_line(std::string_view body) {
  std::optional<std::size_t> found;
  for_each_markdown_line(body, [&](std::size_t line_no, const std::string& line) {
    for (std::size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
      if (at > 0 && line[at - 1] == '\\') continue;
      std::size_t name = at + 1;
      if (name < line.size() && line[name] == '/') ++name;
      if (line.compare(name, 3, "ac:") == 0 || line.compare(name, 3, "ri:") == 0) {
        found = line_no;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::pair<std::size_t, std::size_t>> code_ranges(std::string_view body) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  scan_markdown_lines(
      body,
      [&](std::size_t, std::size_t at, std::string_view line) {
        for (const auto& [begin, end] : inline_code_spans(line)) ranges.emplace_back(at + begin, at + end);
        return false;
      },
      [&](std::size_t at, std::string_view line) { ranges.emplace_back(at, at + line.size()); });
  return ranges;
}

std::vector<std::pair<std::size_t, std::size_t>> code_block_ranges(std::string_view body) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  scan_markdown_lines(
      body, [](std::size_t, std::size_t, std::string_view) { return false; },
      [&](std::size_t at, std::string_view line) { ranges.emplace_back(at, at + line.size()); });
  return ranges;
}

}  // namespace velmora
