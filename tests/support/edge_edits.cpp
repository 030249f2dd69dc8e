#include "edge_edits.h"

#include <re2/re2.h>

#include <cctype>
#include <optional>
#include <set>
#include <utility>

#include "markdown/storage_xml.h"
#include "xml_check.h"

namespace velmora::testing {
namespace {

using Lines = std::vector<std::string_view>;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

Lines split_lines(std::string_view text) {
  Lines out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::size_t run_of(std::string_view s, char c) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

// --- The line scanner: the fences of the dialect and of CommonMark, and the
// blocks between blank lines, in the Markdown pull writes.

struct Fence {
  enum class Kind { Macro, Layout, Literal, Code };
  Kind kind = Kind::Code;
  char marker = '`';
  std::size_t run = 3;
  std::string name;  // after "velmora-": "info", "macro column", "layout-section two_equal"
};

// The fence a line opens, at any indentation and after a list item's marker.
std::optional<Fence> opener(std::string_view line);

// The marker of a list item line ("-", "*", "+", or the "." or ")" of an
// ordered item), or 0.
char list_marker(std::string_view line) {
  if (line.empty()) return 0;
  if ((line[0] == '-' || line[0] == '*' || line[0] == '+') && (line.size() == 1 || line[1] == ' ')) return line[0];
  std::size_t digits = 0;
  while (digits < line.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0 || digits > 9 || digits >= line.size() || (line[digits] != '.' && line[digits] != ')')) return 0;
  if (digits + 1 < line.size() && line[digits + 1] != ' ') return 0;
  return line[digits];
}

std::optional<Fence> opener(std::string_view line) {
  std::string_view t = trim(line);
  if (list_marker(t) != 0) t = trim(t.substr(t.find_first_of(".)-*+") + 1));
  for (char marker : {':', '~', '`'}) {
    const std::size_t run = run_of(t, marker);
    if (run < 3) continue;
    const std::string_view rest = t.substr(run);
    if (rest.starts_with("velmora-")) {
      const std::string name(trim(rest.substr(8)));
      if (marker == ':') return Fence{Fence::Kind::Macro, marker, run, name};
      if (marker == '~' && name.starts_with("layout-section")) return Fence{Fence::Kind::Layout, marker, run, name};
      if ((marker == '~' && (name.starts_with("code") || name.starts_with("noformat"))) ||
          (marker == '`' && name.starts_with("storage")))
        return Fence{Fence::Kind::Literal, marker, run, name};
    }
    if (marker == ':' || (marker == '`' && rest.find('`') != std::string_view::npos)) return std::nullopt;
    return Fence{Fence::Kind::Code, marker, run, ""};
  }
  return std::nullopt;
}

bool closes(const Fence& fence, std::string_view line) {
  const std::string_view t = trim(line);
  const std::size_t run = run_of(t, fence.marker);
  if (run != t.size()) return false;
  return fence.kind == Fence::Kind::Code ? run >= fence.run : run == fence.run;
}

// The line that closes the fence opened on line `i`, or `to` when none does
// before it. Fences inside a macro or layout are passed over whole.
std::size_t fence_end(const Lines& lines, std::size_t i, std::size_t to, const Fence& fence) {
  const bool nests = fence.kind == Fence::Kind::Macro || fence.kind == Fence::Kind::Layout;
  for (std::size_t j = i + 1; j < to; ++j) {
    if (closes(fence, lines[j])) return j;
    if (!nests) continue;
    if (const auto inner = opener(lines[j])) {
      j = fence_end(lines, j, to, *inner);
      if (j >= to) return to;
    }
  }
  return to;
}

bool blank_line(std::string_view line) { return trim(line).empty(); }

bool marker_line(std::string_view line) {
  const std::string_view t = trim(line);
  return t.starts_with("<!-- velmora-") && t.ends_with("-->");
}

bool heading_line(std::string_view line) {
  const std::size_t hashes = run_of(line, '#');
  return hashes >= 1 && hashes <= 6 && (hashes == line.size() || line[hashes] == ' ');
}

// The element name of a line that opens an HTML block ("table"), or empty.
std::string html_tag(std::string_view line) {
  if (line.size() < 2 || line[0] != '<' || !std::isalpha(static_cast<unsigned char>(line[1]))) return {};
  std::size_t end = 1;
  while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-' || line[end] == ':'))
    ++end;
  return std::string(line.substr(1, end - 1));
}

int tag_balance(std::string_view line, const std::string& tag) {
  int balance = 0;
  const std::string open = "<" + tag, close = "</" + tag + ">";
  for (std::size_t at = line.find(open); at != std::string_view::npos; at = line.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after == line.size() || line[after] == ' ' || line[after] == '>' || line[after] == '/') ++balance;
  }
  for (std::size_t at = line.find(close); at != std::string_view::npos; at = line.find(close, at + 1)) --balance;
  return balance;
}

struct Block;

struct Container {
  EdgeStep::Into into = EdgeStep::Into::MacroBody;
  std::size_t section = 0, sections = 0, cell = 0, cells = 0;
  std::size_t from = 0, to = 0;  // its lines; `to` is the line that ends it
  std::string label;             // "the body of `:::velmora-info` (line 12)"
  std::vector<Block> blocks;
};

struct Block {
  std::size_t first = 0, last = 0;  // its lines, marker lines before it included
  bool fence = false;
  bool interrupts = false;  // a line right above it stays a paragraph of its own
  bool closed = false;      // a line right under it starts a block of its own
  // A layout's sections: the header and closing line of each.
  std::vector<std::pair<std::size_t, std::size_t>> sections;
  std::vector<Container> inner;
};

std::string quoted(std::string_view line, std::size_t number) {
  std::string t(trim(line));
  if (t.size() > 48) t = t.substr(0, 45) + "...";
  return "`" + t + "` (line " + std::to_string(number + 1) + ")";
}

std::vector<Block> scan(const Lines& lines, std::size_t from, std::size_t to);

// The line of a macro fence's body's start (the line before it), or kNone
// for a fence of parameters alone.
std::size_t macro_body_open(const Lines& lines, std::size_t header, std::size_t close, const Fence& fence) {
  static const std::set<std::string, std::less<>> kBodyAtOnce = {"info", "note", "tip", "warning", "expand"};
  static const std::set<std::string, std::less<>> kRichBody = {"content-properties", "excerpt", "toc-zone"};
  const std::string kind = fence.name.substr(0, fence.name.find(' '));
  if (kBodyAtOnce.contains(kind)) return header;
  for (std::size_t j = header + 1; j < close; ++j) {
    if (trim(lines[j]) == "---") return j;
    if (const auto inner = opener(lines[j])) j = fence_end(lines, j, close, *inner);
  }
  return kRichBody.contains(kind) ? header : kNone;
}

Container container_of(const Lines& lines, std::size_t open, std::size_t to, std::string label) {
  Container c;
  c.from = open + 1;
  c.to = to;
  c.label = std::move(label);
  c.blocks = scan(lines, c.from, c.to);
  return c;
}

// A fence block from its opening line `i`; its end is `block.last`.
void scan_fence(const Lines& lines, std::size_t i, std::size_t to, const Fence& fence, Block& block) {
  block.fence = block.interrupts = block.closed = true;
  if (fence.kind != Fence::Kind::Layout) {
    block.last = fence_end(lines, i, to, fence);
    if (block.last >= to) return;
    if (fence.kind == Fence::Kind::Macro) {
      const std::size_t open = macro_body_open(lines, i, block.last, fence);
      if (open != kNone)
        block.inner.push_back(container_of(lines, open, block.last, "the body of " + quoted(lines[i], i)));
    } else if (fence.kind == Fence::Kind::Literal && !fence.name.starts_with("storage")) {
      // The code follows the parameters' separator, when there is one: a
      // code text holding one keeps its storage.
      std::size_t open = i;
      for (std::size_t j = i + 1; j < block.last; ++j)
        if (trim(lines[j]) == "---") {
          open = j;
          break;
        }
      Container code;
      code.into = EdgeStep::Into::CodeText;
      code.from = open + 1;
      code.to = block.last;
      code.label = "the code of " + quoted(lines[i], i);
      block.inner.push_back(std::move(code));
    }
    return;
  }
  // The sections of one layout follow each other, blank lines between.
  for (std::size_t header = i;;) {
    const std::size_t close = fence_end(lines, header, to, fence);
    block.sections.emplace_back(header, close);
    block.last = close;
    std::size_t next = close + 1;
    while (next < to && blank_line(lines[next])) ++next;
    if (close >= to || next >= to || !lines[next].starts_with("~~~~velmora-layout-section")) break;
    header = next;
  }
  for (std::size_t s = 0; s < block.sections.size(); ++s) {
    const auto [header, close] = block.sections[s];
    if (close >= to) break;
    std::vector<std::size_t> separators;
    // Each cell's separator line, with whatever the cell carries on it.
    for (std::size_t j = header + 1; j < close; ++j) {
      if (trim(lines[j]).starts_with("--- cell")) {
        separators.push_back(j);
      } else if (const auto inner = opener(lines[j])) {
        j = fence_end(lines, j, close, *inner);
      }
    }
    for (std::size_t c = 0; c < separators.size(); ++c) {
      const std::size_t end = c + 1 < separators.size() ? separators[c + 1] : close;
      Container cell = container_of(lines, separators[c], end,
                                    "cell " + std::to_string(c + 1) + " of " + quoted(lines[header], header));
      cell.into = EdgeStep::Into::LayoutCell;
      cell.section = s;
      cell.sections = block.sections.size();
      cell.cell = c;
      cell.cells = separators.size();
      block.inner.push_back(std::move(cell));
    }
  }
}

// The last line of a list that starts on line `i`: its items and the lines
// indented into them, blank lines between. `closed`: that line closes, at
// the margin, a raw storage block opened on an item's marker line, and a
// line right under it starts a block of its own.
std::size_t list_end(const Lines& lines, std::size_t i, std::size_t to, bool& closed) {
  const char marker = list_marker(lines[i]);
  std::size_t last = i;
  closed = false;
  for (std::size_t j = i; j < to; ++j) {
    if (blank_line(lines[j])) {
      std::size_t next = j;
      while (next < to && blank_line(lines[next])) ++next;
      if (next >= to || (lines[next][0] != ' ' && list_marker(lines[next]) != marker)) break;
      j = next;
    }
    closed = false;
    if (const auto fence = opener(lines[j])) {
      const bool on_marker = list_marker(lines[j]) != 0;
      j = fence_end(lines, j, to, *fence);
      closed = on_marker && j < to && !lines[j].starts_with(' ');
    }
    last = std::min(j, to - 1);
  }
  return last;
}

// Whether a list starting with `line` ends a paragraph right above it: a
// bullet list does, an ordered one when it starts at 1.
bool list_interrupts(std::string_view line) {
  const char marker = list_marker(line);
  return marker == '-' || marker == '*' || marker == '+' || line.starts_with("1.") || line.starts_with("1)");
}

// HTML blocks that end a paragraph right above them.
bool html_interrupts(const std::string& tag) {
  static const std::set<std::string, std::less<>> kBlocks = {
      "blockquote", "details", "div", "dl", "figure", "h1", "h2", "h3", "h4", "h5", "h6",
      "hr", "ol", "p", "pre", "section", "table", "ul"};
  return kBlocks.contains(tag);
}

// The last line of an HTML block that opens on line `i` with `tag`: the
// line that closes the element, and the lines to the next blank one.
std::size_t html_end(const Lines& lines, std::size_t i, std::size_t to, const std::string& tag) {
  int depth = 0;
  std::size_t j = i;
  for (; j < to; ++j) {
    if (j > i && depth <= 0) break;
    if (const auto fence = opener(lines[j]); fence && j > i) {
      j = fence_end(lines, j, to, *fence);
      continue;
    }
    depth += tag_balance(lines[j], tag);
  }
  while (j < to && !blank_line(lines[j])) ++j;
  std::size_t last = j - 1;
  while (last > i && blank_line(lines[last])) --last;
  return last;
}

// The cells of an HTML table pull writes with Markdown in them: each cell's
// tags on lines of their own, its Markdown between blank lines. A cell
// holding another table is left whole.
void scan_html_cells(const Lines& lines, std::size_t i, Block& block) {
  std::size_t ordinal = 0;
  for (std::size_t j = i + 1; j < block.last; ++j) {
    const std::string_view t = trim(lines[j]);
    if (const auto fence = opener(lines[j])) {
      j = fence_end(lines, j, block.last, *fence);
      continue;
    }
    const bool opens_cell = (t.starts_with("<td") || t.starts_with("<th")) && t.size() > 3 && (t[3] == '>' || t[3] == ' ');
    // A cell on one line ("<td>text</td>") holds no block to type beside,
    // but it is a cell of the table all the same.
    if (opens_cell && t.find("</") != std::string_view::npos) ++ordinal;
    const bool cell = opens_cell && t.ends_with(">") && t.find("</") == std::string_view::npos;
    if (!cell) continue;
    const std::string close = "</" + std::string(t.substr(1, 2)) + ">";
    std::size_t end = j + 1;
    bool nested = false;
    for (; end < block.last && trim(lines[end]) != close; ++end) {
      if (trim(lines[end]).starts_with("<table")) nested = true;
      if (const auto fence = opener(lines[end])) end = fence_end(lines, end, block.last, *fence);
    }
    if (end >= block.last) return;
    if (!nested) {
      Container c = container_of(lines, j, end, "cell " + std::to_string(ordinal + 1) + " of " + quoted(lines[i], i));
      c.into = EdgeStep::Into::HtmlCell;
      c.cell = ordinal;
      block.inner.push_back(std::move(c));
    }
    ++ordinal;
    j = end;
  }
}

bool wrapper_start(std::string_view line) { return trim(line).starts_with("<!-- velmora-wrapper ") && marker_line(line); }
bool wrapper_end(std::string_view line) { return trim(line) == "<!-- velmora-wrapper-end -->"; }

// A wrapper from its start marker line `i` to its end marker line, the
// wrappers and fences inside passed over whole; false when none ends it.
bool scan_wrapper(const Lines& lines, std::size_t i, std::size_t to, Block& block) {
  std::size_t depth = 0;
  for (std::size_t j = i + 1; j < to; ++j) {
    if (const auto fence = opener(lines[j])) {
      j = fence_end(lines, j, to, *fence);
      continue;
    }
    if (wrapper_start(lines[j])) ++depth;
    if (!wrapper_end(lines[j])) continue;
    if (depth-- > 0) continue;
    block.last = j;
    block.fence = block.interrupts = block.closed = true;
    Container inner = container_of(lines, i, j, "the wrapper " + quoted(lines[i], i));
    inner.into = EdgeStep::Into::Wrapper;
    block.inner.push_back(std::move(inner));
    return true;
  }
  return false;
}

std::vector<Block> scan(const Lines& lines, std::size_t from, std::size_t to) {
  std::vector<Block> blocks;
  for (std::size_t i = from; i < to;) {
    if (blank_line(lines[i])) {
      ++i;
      continue;
    }
    Block block;
    block.first = i;
    if (wrapper_start(lines[i]) && scan_wrapper(lines, i, to, block)) {
      i = block.last + 1;
      blocks.push_back(std::move(block));
      continue;
    }
    block.interrupts = marker_line(lines[i]);
    while (i < to && marker_line(lines[i])) ++i;
    const std::string_view line = i < to ? lines[i] : std::string_view();
    const auto fence = line.starts_with(' ') ? std::nullopt : opener(line);
    if (i >= to || blank_line(line)) {
      block.last = i - 1;
    } else if (fence && list_marker(line) == 0) {
      scan_fence(lines, i, to, *fence, block);
    } else if (heading_line(line)) {
      block.last = i;
      block.interrupts = block.closed = true;
    } else if (list_marker(line) != 0) {
      block.last = list_end(lines, i, to, block.closed);
      block.interrupts = block.interrupts || list_interrupts(line);
    } else if (const std::string tag = html_tag(line); !tag.empty()) {
      block.last = html_end(lines, i, to, tag);
      block.interrupts = block.interrupts || html_interrupts(tag);
      if (tag == "table") scan_html_cells(lines, i, block);
    } else {
      std::size_t j = i + 1;
      while (j < to && !blank_line(lines[j]) && !(lines[j][0] != ' ' && opener(lines[j]))) ++j;
      block.last = j - 1;
    }
    i = block.last + 1;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// --- The edits.

constexpr std::string_view kTyped = "\x01";

class Generator {
 public:
  Generator(const Lines& lines, const std::function<std::string(std::size_t)>& typed) : lines_(lines), typed_(typed) {}

  // The edits of a container's blocks (`path` leads to it; empty for the
  // body, whose lines start at `from`).
  void container(const std::vector<Block>& blocks, std::size_t from, std::size_t to, const std::vector<EdgeStep>& path,
                 const std::string& label) {
    const bool top = path.empty();
    const std::size_t n = blocks.size();
    if (!top && path.back().into == EdgeStep::Into::CodeText) {
      add(from, {std::string(kTyped)}, "at the start of " + label, path, 0, 1);
      add(to, {std::string(kTyped)}, "at the end of " + label, path, 1, 1);
      return;
    }
    if (!top && path.back().into != EdgeStep::Into::HtmlCell) {
      if (n == 0) {
        add(from, {std::string(kTyped)}, "in the empty " + label, path, 0, 0);
      } else {
        std::vector<std::string> start = {std::string(kTyped)};
        if (!blank(from)) start.emplace_back();
        add(from, start, "at the start of " + label, path, 0, n);
        std::vector<std::string> end;
        if (!blank(to - 1)) end.emplace_back();
        end.emplace_back(kTyped);
        add(to, end, "at the end of " + label, path, n, n);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      const Block& b = blocks[k];
      if (top || b.fence) {
        edges(b.first, b.last, b.interrupts, b.closed, from, to, path, k, k + 1, n);
        // Between the sections of one layout, which no paragraph can stand
        // between: such an edit can only be refused.
        for (std::size_t s = 1; s < b.sections.size(); ++s)
          edges(b.sections[s].first, b.sections[s - 1].second, true, true, from, to, path, k + 1,
                k + 1, n);
      }
      for (const Container& c : b.inner) {
        std::vector<EdgeStep> inner = path;
        inner.push_back(EdgeStep{.into = c.into,
                                 .block = k,
                                 .blocks = n,
                                 .section = c.section,
                                 .sections = c.sections,
                                 .cell = c.cell,
                                 .cells = c.cells});
        container(c.blocks, c.from, c.to, inner, c.label);
      }
    }
  }

  std::vector<EdgeEdit> take() { return std::move(out_); }

 private:
  bool blank(std::size_t i) const { return i >= lines_.size() || blank_line(lines_[i]); }

  // A line typed above the block that starts on `first` and below the one
  // that ends on `last`, with a blank line between and, where Markdown keeps
  // it apart, without; `above_index` and `below_index` are the blocks of
  // the container above each typed line.
  void edges(std::size_t first, std::size_t last, bool interrupts, bool closed, std::size_t from,
             std::size_t to, const std::vector<EdgeStep>& path, std::size_t above_index, std::size_t below_index,
             std::size_t n) {
    const std::string above = "above " + quoted(lines_[first], first);
    const std::string below = "below " + quoted(lines_[last], last);
    for (bool with_blank : {true, false}) {
      const std::string gap = with_blank ? ", a blank line between" : ", no blank line";
      if (with_blank || interrupts) {
        std::vector<std::string> insert;
        if (first > from && !blank(first - 1)) insert.emplace_back();
        insert.emplace_back(kTyped);
        if (with_blank) insert.emplace_back();
        add(first, insert, above + gap, path, above_index, n);
      }
      if (with_blank || closed) {
        std::vector<std::string> insert;
        if (with_blank) insert.emplace_back();
        insert.emplace_back(kTyped);
        if (last + 1 < to && !blank(last + 1)) insert.emplace_back();
        add(last + 1, insert, below + gap, path, below_index, n);
      }
    }
  }

  void add(std::size_t at, const std::vector<std::string>& insert, std::string where, const std::vector<EdgeStep>& path,
           std::size_t index, std::size_t blocks) {
    std::string markdown;
    for (std::size_t i = 0; i <= lines_.size(); ++i) {
      if (i == at)
        for (const std::string& line : insert) markdown += line + "\n";
      if (i < lines_.size()) markdown.append(lines_[i]).append("\n");
    }
    if (!seen_.insert(markdown).second) return;
    EdgeEdit edit;
    edit.where = std::move(where);
    edit.path = path;
    edit.index = index;
    edit.blocks = blocks;
    edit.text = typed_(out_.size());
    edit.markdown = markdown.replace(markdown.find(kTyped), kTyped.size(), edit.text);
    out_.push_back(std::move(edit));
  }

  const Lines& lines_;
  const std::function<std::string(std::size_t)>& typed_;
  std::set<std::string> seen_;
  std::vector<EdgeEdit> out_;
};

// --- The judge.

constexpr std::string_view kRootOpen = "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">";
using storage::NodeKind;
using storage::NodeRef;

std::string name_of(NodeRef node) {
  if (node.kind() == NodeKind::Text) return "text";
  if (node.kind() == NodeKind::Comment) return "comment";
  if (!node.is_element()) return "node";
  std::string prefix;
  if (node.ns() == "urn:velmora-ac") prefix = "ac:";
  if (node.ns() == "urn:velmora-ri") prefix = "ri:";
  return prefix + std::string(node.local());
}

bool significant(NodeRef node) {
  return node.kind() != NodeKind::Text || node.text().find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// A node's place among its parent's children that show (white space between
// elements left out), and their number.
std::pair<std::size_t, std::size_t> place_of(NodeRef node) {
  std::size_t index = 0, count = 0;
  for (NodeRef c = node.parent().first_child(); c; c = c.next_sibling()) {
    if (!significant(c)) continue;
    if (c == node) index = count;
    ++count;
  }
  return {index, count};
}

bool is_p(NodeRef node) { return node.is_element() && !node.has_ns() && node.local() == "p"; }

// The element the body is wrapped in to be parsed.
bool is_wrapper(NodeRef node) { return node.parent().kind() == NodeKind::Root; }

// Every node from the top level of the body down to `node`.
std::vector<NodeRef> ancestry(NodeRef node) {
  std::vector<NodeRef> out;
  for (NodeRef n = node; n && !is_wrapper(n); n = n.parent()) out.insert(out.begin(), n);
  return out;
}

// Where the typed text went, when it is no paragraph of its own.
std::string misplaced_text(const storage::Document& doc, std::string_view text) {
  for (std::size_t i = 0; i < doc.node_count(); ++i) {
    NodeRef node(&doc, static_cast<std::uint32_t>(i));
    if (node.kind() != NodeKind::Text || node.text().find(text) == std::string_view::npos) continue;
    NodeRef parent = node.parent();
    if (is_p(parent)) {
      for (NodeRef c = parent.first_child(); c; c = c.next_sibling())
        if (c != node && significant(c)) return "typed line and <" + name_of(c) + "> in one <p>";
      if (node.text() == text) return "typed line a paragraph of its own where it was typed into code";
      return "typed line and other text in one <p>";
    }
    if (is_wrapper(parent)) return "typed line as loose text at the top level";
    return "typed line inside <" + name_of(parent) + ">";
  }
  return "typed line missing";
}

std::string without_quotes(std::string text) {
  RE2::GlobalReplace(&text, R"("[^"]*")", "\"…\"");
  return text;
}

std::size_t count_layouts(std::string_view body) {
  std::size_t n = 0;
  for (std::string_view tag : {"<ac:layout>", "<ac:layout "})
    for (auto at = body.find(tag); at != std::string_view::npos; at = body.find(tag, at + 1)) ++n;
  return n;
}

bool is_cell(NodeRef node) {
  return node.is_element() && !node.has_ns() && (node.local() == "td" || node.local() == "th");
}

// Empty when `chain`, from `at` down, goes through the HTML table and cell
// `step` names; `at` then points below the cell.
std::string wrong_html_cell(const EdgeStep& step, const std::vector<NodeRef>& chain, std::size_t& at) {
  const NodeRef table = chain[at];
  if (name_of(table) != "table") return "outside the table cell it was typed in, in <" + name_of(table) + ">";
  const auto [index, count] = place_of(table);
  if (count == step.blocks && index != step.block) return "inside another block than it was typed in";
  std::size_t c = at + 1;
  while (c < chain.size() && !is_cell(chain[c])) ++c;
  if (c + 1 >= chain.size()) return "outside the table cell it was typed in";
  std::size_t ordinal = 0;
  const storage::Document& doc = *table.document();
  for (std::size_t i = 0; i < doc.node_count(); ++i) {
    NodeRef node(&doc, static_cast<std::uint32_t>(i));
    if (!is_cell(node) || node.begin() <= table.begin() || node.begin() >= chain[c].begin()) continue;
    // Cells of this table, not of one in a cell of it.
    NodeRef owner = node.parent();
    while (owner && name_of(owner) != "table") owner = owner.parent();
    if (owner && owner.begin() == table.begin()) ++ordinal;
  }
  if (ordinal != step.cell) return "in another table cell than it was typed in";
  at = c + 1;
  return {};
}

// Empty when `typed`, the paragraph holding the typed line (or the code
// text it was typed in), stands where the edit typed it.
std::string wrong_place(const EdgeEdit& edit, NodeRef typed) {
  const std::vector<NodeRef> chain = ancestry(typed);
  std::size_t at = 0;  // into `chain`
  const auto place_error = [](std::string_view what) { return "typed paragraph " + std::string(what); };
  for (const EdgeStep& step : edit.path) {
    using Into = EdgeStep::Into;
    if (step.into == Into::Wrapper) {
      if (at + 1 >= chain.size()) return place_error("outside the wrapper it was typed in");
      const std::string name = name_of(chain[at]);
      if (name != "div" && name != "span" && name != "section" && name != "article" && name != "main")
        return place_error("outside the wrapper it was typed in, in <" + name + ">");
      const auto [index, count] = place_of(chain[at]);
      if (count == step.blocks && index != step.block) return place_error("inside another block than it was typed in");
      ++at;
      continue;
    }
    if (step.into == Into::HtmlCell) {
      std::string wrong = wrong_html_cell(step, chain, at);
      if (!wrong.empty()) return place_error(wrong);
      continue;
    }
    const std::size_t depth = step.into == Into::LayoutCell ? 3 : 2;
    const std::string container = step.into == Into::MacroBody    ? "the macro body"
                                  : step.into == Into::LayoutCell ? "the layout cell"
                                                                   : "the code";
    const bool code = step.into == Into::CodeText;
    if (code ? at + depth != chain.size() : at + depth >= chain.size())
      return place_error("outside " + container + " it was typed in");
    const NodeRef block = chain[at];
    const auto [index, count] = place_of(block);
    const std::string name = name_of(block);
    const bool macro = name == "ac:structured-macro" || name == "ac:macro";
    if (step.into == Into::LayoutCell ? name != "ac:layout" || name_of(chain[at + 1]) != "ac:layout-section" ||
                                            name_of(chain[at + 2]) != "ac:layout-cell"
                                      : !macro || name_of(chain[at + 1]) != (code ? "ac:plain-text-body"
                                                                                  : "ac:rich-text-body"))
      return place_error("outside " + container + " it was typed in, in <" + name + ">");
    if (count == step.blocks && index != step.block) return place_error("inside another block than it was typed in");
    if (step.into == Into::LayoutCell && (place_of(chain[at + 1]) != std::pair(step.section, step.sections) ||
                                          place_of(chain[at + 2]) != std::pair(step.cell, step.cells)))
      return place_error("in another layout cell than it was typed in");
    if (code) return {};
    at += depth;
  }
  if (at + 1 != chain.size()) return place_error("nested inside <" + name_of(chain[at]) + ">");
  const auto [index, count] = place_of(typed);
  const bool known = count == edit.blocks + 1 || edit.index == 0 || edit.index == edit.blocks;
  const std::size_t want = count == edit.blocks + 1 || edit.index == 0 ? edit.index : count - 1;
  if (known && index != want) return place_error("in another place of its container than it was typed");
  return {};
}

// The node holding the typed line as the edit means it (a paragraph of its
// own, or a line at an end of code text), and the bytes of `stored` that
// removing the line removes.
struct Typed {
  NodeRef node;
  std::size_t begin = 0, end = 0;
  bool other_end = false;  // a line of code text, at the end it was not typed at
};

std::vector<Typed> find_typed(const storage::Document& doc, std::string_view stored, const EdgeEdit& edit) {
  const bool code = !edit.path.empty() && edit.path.back().into == EdgeStep::Into::CodeText;
  const std::size_t shift = kRootOpen.size();
  const std::string line = edit.text;
  std::vector<Typed> out;
  for (std::size_t i = 0; i < doc.node_count(); ++i) {
    NodeRef node(&doc, static_cast<std::uint32_t>(i));
    NodeRef only = node.first_child();
    if (!only || only.next_sibling() || !only.is_text()) continue;
    const std::string_view text = only.text();
    if (!code) {
      if (is_p(node) && node.attribute_count() == 0 && text == line)
        out.push_back({node, node.begin() - shift, node.end() - shift});
      continue;
    }
    if (name_of(node) != "ac:plain-text-body") continue;
    const std::string_view bytes = stored.substr(node.begin() - shift, node.end() - node.begin());
    const bool start = text == line || text.starts_with(line + "\n");
    const bool end = text == line || text.ends_with("\n" + line);
    if (!start && !end) continue;
    const bool at_start = edit.index == 0 ? start : !end;
    const std::string cut = text == line ? line : at_start ? line + "\n" : "\n" + line;
    const std::size_t at = at_start ? bytes.find(cut) : bytes.rfind(cut);
    if (at == std::string_view::npos) continue;
    out.push_back({node, node.begin() - shift + at, node.begin() - shift + at + cut.size(), at_start != (edit.index == 0)});
  }
  return out;
}

}  // namespace

std::vector<EdgeEdit> edge_edits(std::string_view index_md, const std::function<std::string(std::size_t)>& typed) {
  const Lines lines = split_lines(index_md);
  std::size_t body = 0;
  if (!lines.empty() && lines[0] == "---") {
    for (body = 1; body < lines.size() && lines[body] != "---"; ++body) {
    }
    ++body;
  }
  Generator generator(lines, typed);
  generator.container(scan(lines, body, lines.size()), body, lines.size(), {}, "the body");
  return generator.take();
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

EdgeJudgement judge_edge_edit(const EdgeEdit& edit, std::string_view before, const EdgeOutcome& outcome) {
  EdgeJudgement j;
  std::string kind = outcome.message;
  RE2::GlobalReplace(&kind, R"(\S*index\.md)", "index.md");
  RE2::GlobalReplace(&kind, R"(\(line \d+\))", "(line N)");
  RE2::GlobalReplace(&kind, RE2::QuoteMeta(edit.text), "<typed line>");
  if (outcome.exit_code != 0) {
    j.detail = outcome.message;
    const bool names_line = RE2::PartialMatch(outcome.message, R"(document \S*index\.md \(line \d+\): )");
    if (outcome.written) {
      j.verdict = EdgeVerdict::Failed;
      j.kind = "failed after writing the page: " + kind;
    } else if (outcome.exit_code == 2 && names_line) {
      j.verdict = EdgeVerdict::Refused;
      j.kind = kind;
    } else {
      j.verdict = EdgeVerdict::Failed;
      j.kind = "exit " + std::to_string(outcome.exit_code) + ": " + kind;
    }
    return j;
  }
  j.verdict = EdgeVerdict::Damaged;
  if (!outcome.written) {
    j.kind = "the edit vanished: apply succeeded and wrote nothing";
    return j;
  }
  const std::string stored = outcome.stored;
  const auto doc = storage::parse_document(std::string(kRootOpen) + stored + "</root>");
  if (!doc) {
    j.kind = "the stored body is not well-formed";
    return j;
  }
  const std::vector<Typed> typed = find_typed(*doc, stored, edit);
  if (typed.size() != 1) {
    j.kind = typed.empty() ? misplaced_text(*doc, edit.text) : "typed line stored twice";
    return j;
  }
  std::string rest = stored;
  rest.erase(typed.front().begin, typed.front().end - typed.front().begin);
  if (const auto difference = body_difference(before, rest)) {
    j.kind = count_layouts(rest) > count_layouts(before) ? "a layout split in two around the typed line"
                                                          : "another block changed: " +
                                                                without_quotes(difference->construct);
    j.detail = difference->construct;
    return j;
  }
  if (typed.front().other_end) {
    j.kind = "typed line at the other end of the code";
    return j;
  }
  if (std::string place = wrong_place(edit, typed.front().node); !place.empty()) {
    j.kind = std::move(place);
    return j;
  }
  j.verdict = EdgeVerdict::Exact;
  return j;
}

}  // namespace velmora::testing
