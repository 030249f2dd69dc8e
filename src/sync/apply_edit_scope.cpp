#include "sync/apply_edit_scope.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "markdown/dialect.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/text_util.h"
#include "records/error_kinds.h"
#include "sync/line_diff.h"
#include "sync/line_merge.h"
#include "sync/push_links.h"

namespace velmora {

namespace {

// Views into the Markdown compared, which outlives them.
using Lines = std::vector<std::string_view>;
constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

// A fence of the dialect, or a code block, opening at the start of a line.
struct Opening {
  char marker = 0;
  std::size_t run = 0;
  bool code = false;    // a code block: any longer run closes it
  bool layout = false;  // a layout section: the next section joins it
};

std::optional<Opening> opening(std::string_view line) {
  if (line.empty() || (line[0] != ':' && line[0] != '~' && line[0] != '`')) return std::nullopt;
  const std::size_t run = dialect::leading_run(line, line[0]);
  if (run < 3) return std::nullopt;
  const std::string_view rest = line.substr(run);
  if (line[0] == '`') return Opening{'`', run, true, false};
  if (line[0] == '~' && rest.starts_with(dialect::kLayoutSectionHeader.substr(4)))
    return Opening{'~', run, false, true};
  if (rest.starts_with("velmora-")) return Opening{line[0], run, false, false};
  if (line[0] == '~') return Opening{'~', run, true, false};
  return std::nullopt;
}

bool closes(const Opening& open, std::string_view line) {
  const std::string_view t = text::trim(line);
  if (open.code) {
    const std::size_t run = dialect::leading_run(t, open.marker);
    return run >= open.run && run == t.size();
  }
  return t.size() == open.run && dialect::leading_run(t, open.marker) == open.run;
}

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The columns a line is indented by, a tab to the next multiple of four.
std::size_t indent_of(std::string_view line) {
  std::size_t column = 0;
  for (char c : line) {
    if (c == ' ') {
      ++column;
    } else if (c == '\t') {
      column += 4 - column % 4;
    } else {
      break;
    }
  }
  return column;
}

// The marker of a list item at the margin: its bullet, or the delimiter
// after its number; nothing for any other line (a thematic break too).
std::optional<char> list_marker(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const auto spaced = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
  const char c = line[0];
  if (c == '-' || c == '*' || c == '+') {
    if (!spaced(1)) return std::nullopt;
    if (c != '+' && line.find_first_not_of(std::string{c, ' ', '\t'}) == std::string_view::npos &&
        std::count(line.begin(), line.end(), c) >= 3)
      return std::nullopt;
    return c;
  }
  std::size_t digits = 0;
  while (digits < line.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0 || digits > 9 || digits >= line.size() || (line[digits] != '.' && line[digits] != ')') ||
      !spaced(digits + 1))
    return std::nullopt;
  return line[digits];
}

// The lines [first, last] of one top-level block of the Markdown. A fence
// is a block of its own from its header to its closing line (a layout's
// sections together), and the line after it starts the next; any other
// block runs to a blank line that a line at the margin follows, but for
// the next item of the same list.
struct Segment {
  std::size_t first = 0, last = 0;
  bool fence = false;
  // Text that ends with a fence right under it (a comment that annotates
  // the fence, say): as after any fence, the next line starts a new block.
  bool closed = false;
  // A fence, or a marker line before the block it belongs to: a comment
  // ends a paragraph right above it, so a line typed right above is no
  // line of the block.
  bool opens = false;
};

// A marker line: a comment alone on its line, at the margin.
bool comment_line(std::string_view line) {
  return line.starts_with("<!--") && text::trim_end(line).ends_with("-->");
}

// The fence a list item's marker line opens after its marker.
std::optional<Opening> item_fence(std::string_view line) {
  const std::string_view item = text::trim_start(line);
  if (!list_marker(item)) return std::nullopt;
  const std::size_t content = item.find_first_of(" \t");
  if (content == std::string_view::npos) return std::nullopt;
  return opening(text::trim_start(item.substr(content)));
}

// The segments of lines [from, to).
std::vector<Segment> segments_of(const Lines& lines, std::size_t from, std::size_t to) {
  std::vector<Segment> out;
  const std::size_t n = to;
  // The line after the fence opening at `i` closes (or the end).
  auto past_fence = [&](std::size_t i, const Opening& open) {
    std::size_t j = i + 1;
    while (j < n && !closes(open, lines[j])) ++j;
    if (j >= n) return n;
    if (!open.layout) return j + 1;
    std::size_t next = j + 1;
    while (next < n && text::is_blank(lines[next])) ++next;
    if (next < n) {
      if (auto again = opening(lines[next]); again && again->layout) return next;  // the caller reads on
    }
    return j + 1;
  };
  std::size_t i = from;
  while (i < n) {
    if (text::is_blank(lines[i])) {
      ++i;
      continue;
    }
    Segment segment{i, i, false};
    segment.opens = comment_line(lines[i]);
    if (auto open = opening(lines[i])) {
      segment.fence = segment.opens = true;
      std::size_t end = past_fence(i, *open);
      // The sections of one layout in a row.
      while (end < n && open->layout && !text::is_blank(lines[end]) && opening(lines[end]) &&
             opening(lines[end])->layout) {
        end = past_fence(end, *opening(lines[end]));
      }
      segment.last = end - 1;
      out.push_back(segment);
      i = end;
      continue;
    }
    std::optional<char> list;  // the marker of the list the block is
    std::size_t j = i;
    while (j < n) {
      if (j > i) {
        if (auto open = opening(lines[j])) {
          // A fence right under text: taken with it, and the block ends.
          j = past_fence(j, *open);
          while (j < n && open->layout && opening(lines[j]) && opening(lines[j])->layout)
            j = past_fence(j, *opening(lines[j]));
          segment.closed = true;
          break;
        }
      }
      if (text::is_blank(lines[j])) {
        std::size_t next = j;
        while (next < n && text::is_blank(lines[next])) ++next;
        // Indented lines after a blank line belong to the block (a list
        // item's paragraphs, indented code), and so does the next item of
        // a loose list.
        if (next >= n || (!indented(lines[next]) && !(list && list_marker(lines[next]) == list))) break;
        j = next;
        continue;
      }
      if (!indented(lines[j]))
        if (auto marker = list_marker(lines[j])) list = marker;
      if (auto open = item_fence(lines[j])) {
        // A fence opened on an item's marker line is the item's, to its
        // closing line, at the margin or in the item.
        std::size_t k = j + 1;
        while (k < n && !closes(*open, lines[k])) ++k;
        j = std::min(k + 1, n);
        continue;
      }
      ++j;
    }
    segment.last = j - 1;
    while (segment.last > segment.first && text::is_blank(lines[segment.last])) --segment.last;
    out.push_back(segment);
    i = j;
  }
  return out;
}

// A link reference or footnote definition: the blocks that use its label
// convert by it, wherever they stand.
bool is_definition(std::string_view line) {
  static const RE2 definition(R"(^ {0,3}\[[^\]]+\]:)");
  return RE2::PartialMatch(line, definition);
}

// What the edit did to the lines as pulled: each line deleted or kept (and
// where it stands now), and the lines inserted before each line.
struct LineEdit {
  std::vector<bool> deleted;
  std::vector<std::size_t> inserted_before;  // size: lines + 1
  // Whether the first and the last line inserted before each line are
  // blank: a blank line keeps what is typed apart from the block beside it.
  std::vector<bool> first_blank, last_blank;  // size: lines + 1
  std::vector<std::size_t> now;               // line now, for kept lines
  // The line now of the first line typed (not blank) before each line.
  std::vector<std::size_t> typed_at;  // size: lines + 1; kNoLine where none
  // The least indent of the lines typed (not blank) before each line, and
  // whether the first of them is indented.
  std::vector<std::size_t> typed_indent;  // size: lines + 1; kNoLine where none
  std::vector<bool> first_typed_indented;  // size: lines + 1
  // Whether a line typed before each line is a list item's.
  std::vector<bool> typed_item;  // size: lines + 1
  // The first line of the edited text that the edit typed or stands at.
  std::optional<std::size_t> first_edited;
  // A definition was typed, changed or removed.
  bool definitions = false;
};

LineEdit line_edit(const Lines& before, const Lines& after) {
  LineEdit edit;
  edit.deleted.assign(before.size(), false);
  edit.inserted_before.assign(before.size() + 1, 0);
  edit.first_blank.assign(before.size() + 1, false);
  edit.last_blank.assign(before.size() + 1, false);
  edit.now.assign(before.size(), 0);
  edit.typed_at.assign(before.size() + 1, kNoLine);
  edit.typed_indent.assign(before.size() + 1, kNoLine);
  edit.first_typed_indented.assign(before.size() + 1, false);
  edit.typed_item.assign(before.size() + 1, false);
  std::size_t b = 0, a = 0;
  walk_line_diff(before, after, [&](LineOp op, std::string_view line) {
    if (op != LineOp::Kept) {
      if (!edit.first_edited) edit.first_edited = std::min(a, after.empty() ? 0 : after.size() - 1);
      edit.definitions = edit.definitions || is_definition(line);
    }
    if (op == LineOp::Kept) {
      edit.now[b++] = a++;
    } else if (op == LineOp::Deleted) {
      edit.deleted[b++] = true;
    } else {
      const bool blank = text::is_blank(line);
      if (edit.inserted_before[b]++ == 0) edit.first_blank[b] = blank;
      edit.last_blank[b] = blank;
      if (!blank && edit.typed_at[b] == kNoLine) {
        edit.typed_at[b] = a;
        edit.first_typed_indented[b] = indented(line);
      }
      if (!blank) edit.typed_indent[b] = std::min(edit.typed_indent[b], indent_of(line));
      if (list_marker(text::trim_start(line))) edit.typed_item[b] = true;
      ++a;
    }
  });
  return edit;
}

// Lines [first, last] that stand for one or more blocks of the page.
struct Span {
  std::size_t first = 0, last = 0;
  bool opens_fence = false;  // starts with a fence's header
  bool ends_in_fence = false;
};

// Whether lines typed under the text that ends on line `last` join it:
// right under it, or, blank lines between, an indented line (a list item's
// next paragraph) or, under a list, an item.
bool joins_below(std::size_t last, bool list, const LineEdit& edit, const Lines& before) {
  const std::size_t lines = edit.deleted.size();
  if (edit.inserted_before[last + 1] != 0 && !edit.first_blank[last + 1]) return true;
  for (std::size_t p = last + 1; p <= lines; ++p) {
    if (edit.inserted_before[p] != 0 && (edit.first_typed_indented[p] || (list && edit.typed_item[p]))) return true;
    if (p == lines || !text::is_blank(before[p]) || edit.typed_at[p] != kNoLine) break;
  }
  return false;
}

// Whether lines typed above the text that starts on line `first` join it:
// right above it, or, above a list, an item, blank lines between.
bool joins_above(std::size_t first, bool list, const LineEdit& edit, const Lines& before) {
  if (edit.inserted_before[first] != 0 && !edit.last_blank[first]) return true;
  for (std::size_t p = first + 1; list && p-- > 0;) {
    if (edit.inserted_before[p] != 0 && edit.typed_item[p]) return true;
    if (p == 0 || !text::is_blank(before[p - 1]) || edit.typed_at[p] != kNoLine) break;
  }
  return false;
}

// Whether lines [first, last] open a list, after the marker lines before it.
bool opens_list(std::size_t first, std::size_t last, const Lines& before) {
  while (first < last && comment_line(before[first])) ++first;
  return list_marker(before[first]).has_value();
}

// Whether the edit touched lines that stand for a block: changed one of
// them, or, for text, removed a line right beside them or typed one that
// joins them (right against them; a blank line first keeps it apart, but
// from a list's items and paragraphs).
bool touched(const Span& s, const LineEdit& edit, const Lines& before) {
  const std::size_t lines = edit.deleted.size();
  const std::size_t from = s.opens_fence || s.first == 0 ? s.first : s.first - 1;
  const std::size_t to = s.ends_in_fence ? s.last : std::min(s.last + 1, lines - 1);
  for (std::size_t k = from; k <= to; ++k)
    if (edit.deleted[k]) return true;
  for (std::size_t g = s.first + 1; g <= s.last; ++g)
    if (edit.inserted_before[g] != 0) return true;
  const bool list = opens_list(s.first, s.last, before);
  return (!s.opens_fence && joins_above(s.first, list, edit, before)) ||
         (!s.ends_in_fence && joins_below(s.last, list, edit, before));
}

// Whether the edit changed lines of the block itself (not only beside it).
bool changed_within(const Span& s, const LineEdit& edit) {
  for (std::size_t k = s.first; k <= s.last; ++k)
    if (edit.deleted[k]) return true;
  for (std::size_t g = s.first + 1; g <= s.last; ++g)
    if (edit.inserted_before[g] != 0) return true;
  return false;
}

// Whether a block is one a paragraph never holds: a line typed beside it
// may join it in Markdown, but never puts it inside a paragraph.
bool never_in_paragraph(const TopLevelBlock& block) {
  static const RE2 name(R"(<(p|h[1-6]|ul|ol|table|blockquote|pre|hr|div|ac:layout|ac:task-list)[\s/>])");
  re2::StringPiece bytes(block.bytes().data(), block.bytes().size());
  return !block.text && RE2::Consume(&bytes, name);
}

std::string joined(const Lines& lines, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t k = first; k <= last; ++k) {
    if (k > first) out += '\n';
    out += lines[k];
  }
  return out;
}

// A part of a block of the Markdown that holds blocks of its own: its
// lines [begin, end); or a table's cell written on its tags' line, which
// holds no blocks and is the block's own line.
struct LinePart {
  std::size_t begin = 0, end = 0;
  bool blocks = true;
  // A list item: its lines stand `indent` columns in, its first after its
  // marker, and that line is the list's own as well.
  std::size_t indent = 0;
};

// The parts of one block of the Markdown that hold blocks, in the order of
// the page's (`block_bodies`): the rich text of a macro fence, the cells
// of a layout, the cells of an HTML table, the items of a list. `between`:
// the lines a line typed between two sections of one layout goes before
// ([first, last]). `list`: the parts are a list's items, which one edit
// may all change (a blank line typed between two makes every item a
// paragraph): only those the edit is in are checked.
struct LineParts {
  std::vector<LinePart> parts;
  std::vector<std::pair<std::size_t, std::size_t>> between;
  bool list = false;
};

// The line after the fence that opens at `i` closes, or `end` when none
// does before it.
std::size_t past_closing(const Lines& lines, std::size_t i, std::size_t end, const Opening& open) {
  for (std::size_t j = i + 1; j < end; ++j)
    if (closes(open, lines[j])) return j + 1;
  return end;
}

std::optional<LineParts> macro_parts(const Lines& lines, std::size_t header, std::size_t close,
                                     const Opening& open) {
  if (close <= header || !closes(open, lines[close])) return std::nullopt;
  const std::string_view name = std::string_view(lines[header]).substr(open.run);
  const std::string_view word = name.substr(0, std::min(name.find_first_of(" \t"), name.size()));
  std::size_t begin = header + 1;
  // An admonition's or an expand's fence holds its body at once; another
  // macro's rich text follows its parameters' separator, and a generic
  // fence without one holds parameters alone.
  if (word != dialect::kExpandFence.substr(3) && !dialect::is_admonition_name(word.substr(8))) {
    std::size_t k = header + 1;
    while (k < close && lines[k] != dialect::kMacroBodySeparator) ++k;
    if (k < close) {
      begin = k + 1;
    } else if (word == dialect::kGenericMacroFence.substr(3)) {
      return std::nullopt;
    }
  }
  return LineParts{{{begin, close, true}}, {}};
}

std::optional<LineParts> layout_parts(const Lines& lines, std::size_t header, std::size_t last) {
  LineParts out;
  for (;;) {
    std::size_t close = header + 1;
    while (close <= last && text::trim_end(lines[close]) != dialect::kLayoutClose) ++close;
    if (close > last) return std::nullopt;
    std::size_t cell = kNoLine;  // the separator of the cell read
    for (std::size_t k = header + 1; k <= close; ++k) {
      if (k < close && text::trim_end(lines[k]) != dialect::kLayoutCellSeparator) continue;
      if (cell != kNoLine) out.parts.push_back({cell + 1, k, true});
      cell = k;
    }
    std::size_t next = close + 1;
    while (next <= last && text::is_blank(lines[next])) ++next;
    if (next > last) return out;
    const auto again = opening(lines[next]);
    if (!again || !again->layout) return std::nullopt;
    out.between.emplace_back(close + 1, next);
    header = next;
  }
}

// How many elements a line opens (`open` matches their opening tags), less
// those it closes.
int tag_balance(std::string_view line, const RE2& open, const RE2& close) {
  re2::StringPiece in(line.data(), line.size());
  int n = 0;
  while (RE2::FindAndConsume(&in, open)) ++n;
  in = re2::StringPiece(line.data(), line.size());
  while (RE2::FindAndConsume(&in, close)) --n;
  return n;
}

// How many tables a line opens, less those it closes.
int table_balance(std::string_view line) {
  static const RE2 open(R"(<table[\s>/])"), close("</table>");
  return tag_balance(line, open, close);
}

// An HTML table as pull writes one whose cells hold Markdown: each such
// cell's tags on lines of their own around its lines, other cells on one
// line with their tags.
std::optional<LineParts> table_parts(const Lines& lines, std::size_t first, std::size_t last) {
  static const RE2 cell_open(R"(<t[dh](\s[^<>]*)?>)");
  LineParts out;
  int depth = 0;
  std::size_t cell = kNoLine;  // the first line of the cell read
  for (std::size_t k = first; k <= last; ++k) {
    if (cell != kNoLine && depth == 1) {
      if (auto open = opening(lines[k]); open && !open->layout) {
        k = past_closing(lines, k, last + 1, *open) - 1;
        continue;
      }
    }
    const int was = depth;
    depth += table_balance(lines[k]);
    if (was != 1 || depth != 1) continue;
    const std::string_view t = text::trim(lines[k]);
    if (cell == kNoLine && RE2::FullMatch(re2::StringPiece(t.data(), t.size()), cell_open)) {
      cell = k + 1;
    } else if (cell != kNoLine && (t == "</td>" || t == "</th>")) {
      out.parts.push_back({cell, k, true});
      cell = kNoLine;
    } else if (cell == kNoLine) {
      for (const std::string_view end : {"</td>", "</th>"})
        for (auto at = t.find(end); at != std::string_view::npos; at = t.find(end, at + 1))
          out.parts.push_back({k, k + 1, false});
    }
  }
  if (cell != kNoLine || depth != 0 || out.parts.empty()) return std::nullopt;
  return out;
}

// A list at the margin: each item from its marker's line to the next
// item's (a fence opened on a marker line passed over whole).
std::optional<LineParts> list_parts(const Lines& lines, std::size_t first, std::size_t last) {
  LineParts out;
  out.list = true;
  const auto marker = list_marker(lines[first]);
  for (std::size_t k = first; k <= last; ++k) {
    const std::string_view line = lines[k];
    if (!indented(line) && list_marker(line) == marker) {
      if (!out.parts.empty()) out.parts.back().end = k;
      const std::size_t content = line.find_first_of(" \t");
      const std::size_t column =
          content == std::string_view::npos ? line.size() + 1 : content + indent_of(line.substr(content));
      out.parts.push_back({k, last + 1, true, column});
    } else if (!indented(line) && !text::is_blank(line) && out.parts.empty()) {
      return std::nullopt;
    }
    if (auto open = item_fence(line)) k = past_closing(lines, k, last + 1, *open) - 1;
  }
  if (out.parts.empty()) return std::nullopt;
  return out;
}

// A block quote as pull writes one that holds Markdown it cannot quote
// (a macro, say): its tags alone on the first and the last line around the
// Markdown, which is its one part.
std::optional<LineParts> quote_parts(const Lines& lines, std::size_t head, std::size_t last) {
  static const RE2 open(R"(<blockquote(\s[^<>]*)?>)"), any_open(R"(<blockquote[\s>])"), close("</blockquote>");
  const std::string_view first = text::trim_end(lines[head]);
  if (last <= head || !RE2::FullMatch(re2::StringPiece(first.data(), first.size()), open) ||
      text::trim_end(lines[last]) != "</blockquote>")
    return std::nullopt;
  // The last line closes the quote the first opens, not one inside it.
  int depth = 0;
  for (std::size_t k = head; k <= last; ++k) {
    depth += tag_balance(lines[k], any_open, close);
    if (depth <= 0 && k < last) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  return LineParts{{{head + 1, last, true}}, {}};
}

// The parts of the block of lines [first, last], a fence, an HTML table, a
// block quote of tags or a list after the marker lines that stand before
// it; nothing for another block.
std::optional<LineParts> line_parts(const Lines& lines, std::size_t first, std::size_t last) {
  std::size_t head = first;
  while (head < last && comment_line(lines[head])) ++head;
  const std::string_view line = lines[head];
  if (const auto open = opening(line)) {
    if (open->layout) return layout_parts(lines, head, last);
    if (open->marker == ':') return macro_parts(lines, head, last, *open);
    return std::nullopt;
  }
  if (line.starts_with("<table") && (line.size() == 6 || line[6] == ' ' || line[6] == '>'))
    return table_parts(lines, head, last);
  if (line.starts_with("<blockquote")) return quote_parts(lines, head, last);
  if (list_marker(line)) return list_parts(lines, head, last);
  return std::nullopt;
}

// `lines` with lines [part.begin, part.end) as the item's own Markdown:
// its marker and the columns its lines stand in left out (each a suffix of
// its line).
Lines outdented(const Lines& lines, const LinePart& part) {
  Lines out = lines;
  for (std::size_t k = part.begin; k < part.end; ++k) {
    std::string_view& line = out[k];
    if (k == part.begin) {
      line = text::trim_start(line.substr(std::min(line.find_first_of(" \t"), line.size())));
      continue;
    }
    std::size_t cut = 0, column = 0;
    while (cut < line.size() && column < part.indent && (line[cut] == ' ' || line[cut] == '\t'))
      column += line[cut++] == ' ' ? 1 : 4 - column % 4;
    line.remove_prefix(cut);
  }
  return out;
}

// How many of `blocks`, from `at` on, `storage` is made of: their bytes end
// to end, with white space only between two that are no text, where a
// parser reads a blank text node (no block) and nothing else changes. Then
// `storage` parses into just those blocks, and is not parsed again; nothing
// when it is not so.
std::optional<std::size_t> tiled_by(std::string_view storage, const std::vector<TopLevelBlock>& blocks,
                                    std::size_t at) {
  std::size_t pos = 0, count = 0;
  bool after_text = false;
  for (;;) {
    std::size_t next = pos;
    while (next < storage.size() && (storage[next] == ' ' || storage[next] == '\t' || storage[next] == '\n' ||
                                     storage[next] == '\r'))
      ++next;
    const bool spaced = next > pos;
    if (next == storage.size()) {
      if (spaced && after_text) return std::nullopt;
      return count;
    }
    if (at + count >= blocks.size()) return std::nullopt;
    const TopLevelBlock& block = blocks[at + count];
    if (spaced && (after_text || block.text)) return std::nullopt;
    if (storage.substr(next, block.bytes().size()) != block.bytes()) return std::nullopt;
    pos = next + block.bytes().size();
    after_text = block.text;
    ++count;
  }
}

// How many blocks `storage` is, when they are the page's from `from` on
// (`forward`) or the page's that end at `from`, none of them before
// `floor`; nothing otherwise.
std::optional<std::size_t> page_blocks(std::string_view storage, const std::vector<TopLevelBlock>& page,
                                       std::size_t from, std::size_t floor, bool forward) {
  if (forward)
    if (auto tiled = tiled_by(storage, page, from)) return tiled;
  const auto blocks = top_level_block_spans(storage);
  if (!blocks) return std::nullopt;
  const std::size_t n = blocks->size();
  if (forward ? from + n > page.size() : n > from - floor) return std::nullopt;
  const std::size_t first = forward ? from : from - n;
  for (std::size_t k = 0; k < n; ++k)
    if (!page[first + k].shows_as((*blocks)[k])) return std::nullopt;
  return n;
}

// The segments [first, last] a run of the page's blocks comes from; none
// known for blocks no run of segments converts to.
struct Group {
  std::size_t first = 0, last = 0;
  bool known = true;
};

struct BlockSources {
  std::vector<Group> groups;
  std::vector<std::size_t> of_block;  // the group of each block of the page
};

// A block converted alone mostly is its block of the page; where it is not
// (an item of a loose list, an HTML block holding a blank line), the blocks
// after it are taken with it until they are. From the start, then from the
// end for what the start left; what neither tells apart is one group.
constexpr std::size_t kMostJoined = 16;

BlockSources block_sources(const LocalDocument& document, const Lines& lines, const std::vector<Segment>& segments,
                           const std::vector<TopLevelBlock>& page, const DocumentIndex& index,
                           std::string_view web_base) {
  BlockSources out;
  out.of_block.assign(page.size(), 0);
  const std::size_t count = segments.size();
  const auto convert = [&](std::size_t s, std::size_t t) {
    return prepare_markdown_for_push(document, joined(lines, segments[s].first, segments[t].last), index, true,
                                     web_base);
  };
  const auto assign = [&](Group group, std::size_t from, std::size_t n) {
    out.groups.push_back(group);
    for (std::size_t k = from; k < from + n; ++k) out.of_block[k] = out.groups.size() - 1;
  };
  // A run of segments that converts to no block joins the next one (it may
  // be a marker the next one reads), but at the ends.
  std::size_t s = 0, at = 0;
  while (s < count) {
    bool found = false;
    for (std::size_t t = s; t < count && t < s + kMostJoined && !found; ++t) {
      auto storage = convert(s, t);
      if (!storage.ok()) continue;
      const auto n = page_blocks(*storage, page, at, 0, true);
      if (!n || (*n == 0 && t + 1 < count)) continue;
      assign({s, t}, at, *n);
      at += *n;
      s = t + 1;
      found = true;
    }
    if (!found) break;
  }
  std::size_t e = count, end = page.size();
  std::vector<std::pair<Group, std::pair<std::size_t, std::size_t>>> tail;  // from the end: group, blocks
  while (e > s) {
    bool found = false;
    for (std::size_t u = e; u-- > s && e - u <= kMostJoined && !found;) {
      auto storage = convert(u, e - 1);
      if (!storage.ok()) continue;
      const auto n = page_blocks(*storage, page, end, at, false);
      if (!n || (*n == 0 && u > s)) continue;
      tail.push_back({{u, e - 1}, {end - *n, *n}});
      end -= *n;
      e = u;
      found = true;
    }
    if (!found) break;
  }
  if (end > at) assign({s, e > s ? e - 1 : s, e > s}, at, end - at);
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) assign(it->first, it->second.first, it->second.second);
  return out;
}

// Lines the trimmed body starts below in "index.md".
std::size_t leading_lines(std::string_view body) {
  const std::string_view lead = body.substr(0, body.size() - text::trim_start(body).size());
  return static_cast<std::size_t>(std::count(lead.begin(), lead.end(), '\n'));
}

// The refusal of a block the body to write changes beyond the edit: one
// from lines the edit did not touch, or (`holds_edit`) the block the edit
// is in, around the parts it changed.
Error beyond_edit_error(const LocalDocument& document, std::size_t line, bool merged, bool holds_edit = false) {
  const std::string file = path_text(shown_index_path(document));
  const std::string_view what =
      merged ? (holds_edit ? "the block of the page the edit is in, beyond the edit"
                           : "a block of the page the edit did not touch")
             : (holds_edit ? "the block at this line beyond the lines the edit changed in it"
                           : "the block at this line, which the edit did not touch");
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      merged ? fmt::format("document {} (line {}): the edit, merged into the page as Confluence holds it, would "
                           "also change {}",
                           file, line, what)
             : fmt::format("document {} (line {}): writing the edit would also change {}", file, line, what),
      "make this edit in Confluence, or put a blank line between the edit and that block");
}

Error layout_split_error(const LocalDocument& document, std::size_t line) {
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {} (line {}): a paragraph cannot stand between two sections of one layout: writing it "
                  "would split the layout in two",
                  path_text(shown_index_path(document)), line),
      "type it in a cell of the layout, or after the layout");
}

// The check, body by body: the blocks of a body (the page's, a macro's rich
// text, a cell) from lines the edit left alone stand in the body to write
// unchanged, in order, in that body; a block the edit changed inside one of
// its parts stands there as it was but for those parts, in which the same
// holds, at any depth, and its parts the edit left alone are as they were.
struct ScopeCheck {
  const LocalDocument& document;
  const EditScopeInput& input;
  const Lines& before;
  const LineEdit& edit;
  const DocumentIndex& index;
  std::string_view web_base;
  // The columns `before`'s lines stand out of "index.md"'s: in a list
  // item, its indent and that of the items around it.
  std::size_t column = 0;

  // Line `k` of the Markdown as pulled, kept by the edit, in "index.md".
  std::size_t file_line(std::size_t k) const { return refusal_line(edit.now[k]); }
  // Line `a` of the edited Markdown in "index.md"; for a merge, the edit's.
  std::size_t refusal_line(std::size_t a) const {
    return input.refusal_line.value_or(a + 1 + leading_lines(input.after) + body_line_offset(document));
  }
  bool merged() const { return input.refusal_line.has_value(); }

  // The body of lines [from, to) as pulled, its blocks in today's push and
  // in the body to write; `untouched` gets the blocks from lines the edit
  // left alone, each with the block written for it. `whole`: `pulled` is
  // the push of these very lines, so that where the edit touched none of
  // them (it typed whole blocks of its own between them), every block is
  // one the edit left alone, and no block need be traced to its lines.
  std::optional<Error> body(std::size_t from, std::size_t to, const std::vector<TopLevelBlock>& pulled,
                            const std::vector<TopLevelBlock>& written,
                            std::vector<std::pair<std::size_t, std::size_t>>& untouched, bool whole = false) const {
    const std::vector<Segment> segments = segments_of(before, from, to);
    const auto all_untouched = [&] {
      if (!whole || segments.empty() || pulled.empty()) return false;
      const Span all{segments.front().first, segments.back().last, segments.front().opens,
                     segments.back().fence || segments.back().closed};
      return !touched(all, edit, before);
    };
    const BlockSources sources = all_untouched() ? BlockSources{{{0, segments.size() - 1, true}},
                                                                std::vector<std::size_t>(pulled.size(), 0)}
                                                 : block_sources(document, before, segments, pulled, index, web_base);
    std::vector<std::size_t> in_group(sources.groups.size(), 0);
    for (std::size_t group : sources.of_block) ++in_group[group];
    const auto span_of = [&](const Group& group) {
      return Span{segments[group.first].first, segments[group.last].last, segments[group.first].opens,
                  segments[group.last].fence || segments[group.last].closed};
    };

    // The block written for each untouched one: the same, in order, at the
    // top level of this body.
    std::vector<std::optional<std::size_t>> match(pulled.size());
    std::vector<bool> edited(pulled.size(), false);
    std::size_t next = 0;
    for (std::size_t b = 0; b < pulled.size(); ++b) {
      const Group& group = sources.groups[sources.of_block[b]];
      if (!group.known) continue;
      const Span span = span_of(group);
      if (touched(span, edit, before)) {
        edited[b] = true;
        if (!changed_within(span, edit) && nested_in_new_paragraph(pulled[b], pulled, written))
          return beyond_edit_error(document, file_line(span.first), merged());
        continue;
      }
      while (next < written.size() && !written[next].shows_as(pulled[b])) ++next;
      if (next >= written.size()) return beyond_edit_error(document, file_line(span.first), merged());
      match[b] = next;
      untouched.emplace_back(b, next++);
    }

    // Each edited block alone in its group that holds blocks stands between
    // the blocks written for the untouched ones around it.
    std::size_t lo = 0;
    for (std::size_t b = 0; b < pulled.size(); ++b) {
      if (match[b]) lo = *match[b] + 1;
      if (!edited[b] || in_group[sources.of_block[b]] != 1) continue;
      std::size_t hi = written.size();
      for (std::size_t c = b + 1; c < pulled.size() && hi == written.size(); ++c)
        if (match[c]) hi = *match[c];
      const Span span = span_of(sources.groups[sources.of_block[b]]);
      if (auto refused = container(span.first, span.last, pulled[b], written, lo, hi)) return refused;
    }
    return std::nullopt;
  }

  // Whether `block`, which lines typed beside it touch but none of its own,
  // stands in `written` inside a paragraph no block as pulled is: the typed
  // text read into a paragraph around it, whatever the Markdown says.
  static bool nested_in_new_paragraph(const TopLevelBlock& block, const std::vector<TopLevelBlock>& pulled,
                                      const std::vector<TopLevelBlock>& written) {
    if (!never_in_paragraph(block)) return false;
    for (const TopLevelBlock& w : written) {
      if (!w.bytes().starts_with("<p")) continue;
      // A paragraph as pulled, byte for byte, is none the typed text made:
      // known without parsing it.
      if (std::any_of(pulled.begin(), pulled.end(), [&](const TopLevelBlock& p) { return p.bytes() == w.bytes(); }))
        continue;
      const auto children = paragraph_children(w.bytes());
      if (!children || std::none_of(children->begin(), children->end(),
                                    [&](const TopLevelBlock& c) { return !c.text && c.shows_as(block); }))
        continue;
      if (std::none_of(pulled.begin(), pulled.end(), [&](const TopLevelBlock& p) { return p.shows_as(w); }))
        return true;
    }
    return false;
  }

  // The edited block of lines [first, last] as pulled, `block` in today's
  // push: where the edit lies in its parts, the first block of `written`
  // from `lo` on, before `hi`, that is the same but for its parts, each
  // part checked as a body; `lo` then moves past it.
  std::optional<Error> container(std::size_t first, std::size_t last, const TopLevelBlock& block,
                                 const std::vector<TopLevelBlock>& written, std::size_t& lo, std::size_t hi) const {
    const auto lines = line_parts(before, first, last);
    if (!lines) return std::nullopt;
    for (const auto& [from, to] : lines->between)
      for (std::size_t p = from; p <= to; ++p)
        if (edit.typed_at[p] != kNoLine) return layout_split_error(document, refusal_line(edit.typed_at[p]));
    const auto between = [&](std::size_t p) {
      for (const auto& [from, to] : lines->between)
        if (p >= from && p <= to) return true;
      return false;
    };
    // An edit of the block's own lines (a macro's parameters, a table's
    // tags, an item's marker, a line of a list less indented than the item
    // it is typed in) is an edit of the block as a whole.
    const auto part_at = [&](std::size_t k, bool insertion) -> const LinePart* {
      for (const LinePart& part : lines->parts)
        if (part.blocks && k >= part.begin && (insertion ? k <= part.end : k < part.end)) return &part;
      return nullptr;
    };
    for (std::size_t k = first; k <= last; ++k) {
      if (!edit.deleted[k]) continue;
      const LinePart* part = part_at(k, false);
      if (!part || (lines->list && k == part->begin)) return std::nullopt;
    }
    // Lines typed right under a list are its next item, or its last's, and
    // an item typed above it its first.
    if (lines->list && (joins_below(last, true, edit, before) || joins_above(first, true, edit, before)))
      return std::nullopt;
    for (std::size_t p = first + 1; p <= last; ++p) {
      if (edit.inserted_before[p] == 0 || between(p)) continue;
      const LinePart* part = part_at(p, true);
      if (!part || (lines->list && edit.typed_indent[p] != kNoLine && edit.typed_indent[p] < column + part->indent))
        return std::nullopt;
    }
    const auto held = block_bodies(block.bytes());
    if (!held || held->bodies.size() != lines->parts.size()) return std::nullopt;

    for (std::size_t w = lo; w < hi; ++w) {
      const auto now = block_bodies(written[w].bytes());
      if (!now || now->bodies.size() != held->bodies.size() || now->frame != held->frame) continue;
      lo = w + 1;
      for (std::size_t i = 0; i < lines->parts.size(); ++i) {
        const LinePart& part = lines->parts[i];
        const auto slice = [](std::string_view bytes, std::pair<std::size_t, std::size_t> range) {
          return bytes.substr(range.first, range.second - range.first);
        };
        const std::string_view was = slice(block.bytes(), held->bodies[i]);
        const std::string_view is = slice(written[w].bytes(), now->bodies[i]);
        bool changed = false;
        for (std::size_t k = part.begin; part.blocks && k <= part.end && !changed; ++k)
          changed = edit.inserted_before[k] != 0 || (k < part.end && edit.deleted[k]);
        if (!changed) {
          if (lines->list || was == is || normalized_storage(was) == normalized_storage(is)) continue;
          std::size_t line = part.begin;
          while (part.blocks && line + 1 < part.end && text::is_blank(before[line])) ++line;
          if (part.blocks && line == part.end) --line;  // an empty part: the line that opens it
          return beyond_edit_error(document, file_line(line), merged());
        }
        const auto was_blocks = top_level_block_spans(was);
        if (!was_blocks) continue;
        const auto is_blocks = top_level_block_spans(is, was, *was_blocks);
        if (!is_blocks) continue;
        std::vector<std::pair<std::size_t, std::size_t>> inner;
        if (!lines->list) {
          if (auto refused = body(part.begin, part.end, *was_blocks, *is_blocks, inner)) return refused;
          continue;
        }
        // An item of a tight list holds its text as no paragraph, and one
        // edit can make the list loose or tight: only items of blocks on
        // both sides are checked.
        const auto text = [](const TopLevelBlock& block) { return block.text; };
        if (std::any_of(was_blocks->begin(), was_blocks->end(), text) ||
            std::any_of(is_blocks->begin(), is_blocks->end(), text))
          continue;
        const Lines item = outdented(before, part);
        const ScopeCheck in_item{document, input, item, edit, index, web_base, column + part.indent};
        if (auto refused = in_item.body(part.begin, part.end, *was_blocks, *is_blocks, inner)) return refused;
      }
      return std::nullopt;
    }
    return beyond_edit_error(document, file_line(first), merged(), true);
  }
};

}  // namespace

EditScope edit_scope(const LocalDocument& document, const EditScopeInput& input, const DocumentIndex& index,
                     std::string_view web_base) {
  std::optional<std::vector<TopLevelBlock>> parsed_pulled, now;
  const std::vector<TopLevelBlock>* whole = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> untouched;  // (pulled block, written block)
  {
    // The lines and what the edit did to them serve the check alone: they
    // are gone before the body to send is built beside the bodies given.
    const Lines before = line_views(text::trim(input.before));
    const Lines after = line_views(text::trim(input.after));
    const LineEdit edit = line_edit(before, after);
    // A definition's edit reaches every block that uses its label.
    if (edit.definitions) return {};
    if (!input.pulled_blocks) parsed_pulled = top_level_block_spans(input.pulled);
    whole = input.pulled_blocks ? input.pulled_blocks : parsed_pulled ? &*parsed_pulled : nullptr;
    now = whole ? top_level_block_spans(input.written, input.pulled, *whole) : std::nullopt;
    if (!now) return {};
    const ScopeCheck check{document, input, before, edit, index, web_base};
    // Blocks told apart line by line where the whole body's check refuses:
    // the refusal names the line of the block it found changed.
    if (check.body(0, before.size(), *whole, *now, untouched, true)) {
      untouched.clear();
      if (auto refused = check.body(0, before.size(), *whole, *now, untouched))
        return {std::move(*refused), std::nullopt};
    }
  }
  if (!input.stored) return {};

  // The stored block each block as pulled shows: one for one mostly (most
  // often Confluence holds the very bytes of today's push), else the next
  // that shows as it.
  std::optional<std::vector<TopLevelBlock>> parsed;
  const std::vector<TopLevelBlock>* held = nullptr;
  if (*input.stored == input.pulled) {
    held = whole;
  } else if (input.stored_blocks) {
    held = input.stored_blocks;
  } else if ((parsed = top_level_block_spans(*input.stored))) {
    held = &*parsed;
  }
  if (!held) return {};
  std::vector<std::optional<std::size_t>> held_of(whole->size());
  // What the comparison of the two bodies proved alike is not measured again.
  const std::vector<bool>* alike = input.alike_blocks && held == input.stored_blocks && whole == input.pulled_blocks &&
                                           input.alike_blocks->size() == whole->size()
                                       ? input.alike_blocks
                                       : nullptr;
  const bool one_for_one = held->size() == whole->size() && [&] {
    for (std::size_t b = 0; b < whole->size(); ++b)
      if (!(alike && (*alike)[b]) && !(*held)[b].shows_as((*whole)[b])) return false;
    return true;
  }();
  for (std::size_t b = 0, h = 0; b < whole->size(); ++b) {
    if (one_for_one) {
      held_of[b] = b;
      continue;
    }
    for (std::size_t k = h; k < held->size(); ++k)
      if ((*held)[k].shows_as((*whole)[b])) {
        held_of[b] = k;
        h = k + 1;
        break;
      }
  }
  std::string kept;
  kept.reserve(std::max(input.written.size(), input.stored->size()));
  std::size_t copied = 0;
  for (const auto& [b, w] : untouched) {
    if (!held_of[b]) continue;
    const TopLevelBlock& from = (*held)[*held_of[b]];
    const TopLevelBlock& to = (*now)[w];
    kept.append(input.written.substr(copied, to.begin - copied));
    kept.append(input.stored->substr(from.begin, from.end - from.begin));
    copied = to.end;
  }
  kept.append(input.written.substr(copied));
  return {std::nullopt, std::move(kept)};
}

std::optional<Error> edit_scope_error(const LocalDocument& document, std::string_view pulled,
                                      std::string_view written, const DocumentIndex& index,
                                      std::string_view web_base) {
  if (!document.sidecar.last_pulled_body_markdown) return std::nullopt;
  return edit_scope(document,
                    {.before = *document.sidecar.last_pulled_body_markdown,
                     .after = document.body,
                     .pulled = pulled,
                     .written = written,
                     .stored = std::nullopt,
                     .refusal_line = std::nullopt},
                    index, web_base)
      .refusal;
}

namespace {

// The first line the edit typed or stands at, as an index into the
// trimmed body's lines, with those lines.
std::optional<std::size_t> first_edited(const LocalDocument& document, Lines& after) {
  const auto& pulled = document.sidecar.last_pulled_body_markdown;
  if (!pulled) return std::nullopt;
  after = line_views(text::trim(document.body));
  return line_edit(line_views(text::trim(*pulled)), after).first_edited;
}

// That line in "index.md", from 1.

std::optional<std::size_t> file_line(const LocalDocument& document, std::optional<std::size_t> at) {
  if (!at) return std::nullopt;
  return *at + 1 + leading_lines(document.body) + body_line_offset(document);
}

}  // namespace

std::optional<std::size_t> first_edited_line(const LocalDocument& document) {
  Lines after;
  return file_line(document, first_edited(document, after));
}

Error unstored_edit_error(const LocalDocument& document) {
  Lines after;
  const auto at = first_edited(document, after);
  const std::optional<std::size_t> line = file_line(document, at);
  const std::string_view edited = at ? after[*at] : std::string_view();
  const std::string where = line ? fmt::format(" (line {})", *line) : std::string();
  const bool emoticon = edited.find(fmt::format("]({}:", dialect::kEmoticonScheme)) != std::string::npos;
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {}{}: this edit changes nothing Confluence stores: the Markdown edited converts to the "
                  "very storage of the Markdown pulled, and the next pull would write it back as it was",
                  path_text(shown_index_path(document)), where),
      emoticon ? "an emoticon link's text is not stored: the emoticon is the `name=` of its address; change the "
                 "name to change the emoticon, or put the text back as pulled"
               : "the dialect reads the edited lines as the page already holds them; put them back as pulled, or "
                 "make the change in words or addresses the page stores");
}

}  // namespace velmora
