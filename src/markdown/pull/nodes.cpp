// Node queries, source slices and raw storage blocks of the pull walker.
#include "markdown/dialect.h"
#include "markdown/pull/internal.h"
#include "markdown/text_util.h"

#include <algorithm>
#include <array>

namespace velmora::pull {

bool is_ac(NodeRef node, std::string_view local) { return node.is(dialect::kAcNamespace, local); }
bool is_ri(NodeRef node, std::string_view local) { return node.is(dialect::kRiNamespace, local); }

bool is_storage_element(NodeRef node) {
  return node.is_element() && node.has_ns() &&
         (node.ns() == dialect::kAcNamespace || node.ns() == dialect::kRiNamespace);
}

bool contains_storage_element(NodeRef node) {
  // Iterative pre-order walk of the subtree; the end is the node's own next
  // sibling or an ancestor's.
  if (is_storage_element(node)) return true;
  NodeRef current = node.first_child();
  while (current) {
    if (is_storage_element(current)) return true;
    if (NodeRef child = current.first_child()) {
      current = child;
      continue;
    }
    while (!current.next_sibling()) {
      current = current.parent();
      if (!current || current == node) return false;
    }
    current = current.next_sibling();
  }
  return false;
}

bool holds_only_text(NodeRef node) {
  NodeRef first = node.first_child();
  return !first || (first.is_text() && !first.next_sibling());
}

bool inside_link(NodeRef node) {
  for (NodeRef up = node.parent(); up && up.is_element(); up = up.parent()) {
    if (is_ac(up, "link") || (!up.has_ns() && up.local() == "a")) return true;
  }
  return false;
}

bool is_inline_element(NodeRef node) {
  static constexpr text::NameSet kInline({"a", "b", "i", "s", "u", "em", "br", "del", "img", "big", "sub", "sup",
                                          "span", "code", "small", "strong"});
  return node.is_element() && kInline.contains(node.local());
}

// Macros are left to the callers: they are blocks unless they stand beside
// text or an inline element.
bool shown_as_block(NodeRef node) {
  static constexpr text::NameSet kHtml({
      "address", "article", "aside", "blockquote", "body", "caption", "center", "col", "colgroup", "dd",
      "details", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2",
      "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre", "section", "table",
      "ul", "summary", "tbody", "thead", "tfoot", "tr", "td", "th", "head", "link", "meta", "script",
      "style", "template", "title"});
  static constexpr text::NameSet kStorage({
      "layout", "layout-section", "layout-cell", "rich-text-body", "plain-text-body", "parameter", "task-list",
      "task", "task-id", "task-uuid", "task-status", "task-body", "adf-extension"});
  if (!node.has_ns()) return kHtml.contains(node.local());
  if (node.ns() != dialect::kAcNamespace) return false;
  return kStorage.contains(node.local()) || node.local().starts_with("adf-");
}

bool has_block_child(NodeRef node) {
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && !is_inline_element(c)) return true;
  }
  return false;
}

bool is_link_or_image(NodeRef node) {
  return is_storage_element(node) && (node.local() == "link" || node.local() == "image");
}

bool has_kept_attributes(NodeRef node) {
  for (std::size_t i = 0; i < node.attribute_count(); ++i) {
    if (node.attribute(i).local != "local-id") return true;
  }
  return false;
}

NodeRef find_child_element(NodeRef node, std::string_view ns, std::string_view local) {
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is(ns, local)) return c;
  }
  return {};
}

NodeRef find_parameter(NodeRef macro, std::string_view name) {
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (!is_ac(c, "parameter")) continue;
    const std::string_view* n = c.attr_ns(dialect::kAcNamespace, "name");
    if (n != nullptr && *n == name) return c;
  }
  return {};
}

std::string_view node_source(NodeRef node, Source source) {
  if (node.end() < node.begin() || node.end() > source.size()) return {};
  return source.substr(node.begin(), node.end() - node.begin());
}

void collect_source_text(NodeRef first_child, Source source, std::string& out) {
  for (NodeRef c = first_child; c; c = c.next_sibling()) out += node_source(c, source);
}

std::string inner_source(NodeRef node, Source source) {
  std::string out;
  collect_source_text(node.first_child(), source, out);
  return out;
}

std::string_view element_text(NodeRef node) {
  NodeRef first = node.first_child();
  if (first && first.is_text()) return first.text();
  return {};
}

std::vector<NodeRef> find_storage_elements(NodeRef node,
                                           const std::function<bool(NodeRef)>& test) {
  std::vector<NodeRef> out;
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && test(c)) out.push_back(c);
  }
  return out;
}

bool only_text_and_elements_below(NodeRef node, const std::function<bool(NodeRef)>& allowed) {
  for (NodeRef n = node.first_child(); n; n = n.next_sibling()) {
    if (n.is_text()) continue;
    if (!n.is_element() || !allowed(n) || !only_text_and_elements_below(n, allowed)) return false;
  }
  return true;
}

std::vector<std::string> table_separator_row(const std::vector<std::string>& header_cells) {
  return std::vector<std::string>(header_cells.size(), "---");
}

std::string quote_lines(std::string_view text) {
  if (text.empty()) return {};
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    if (line.empty()) {
      out += '>';
    } else {
      out += "> ";
      out += line;
    }
    pos = next;
  }
  return out;
}

namespace {

// Tag names that open a CommonMark HTML block which only a blank line ends
// (and "pre" and friends, which end at their own end tag).
bool opens_html_block(std::string_view markup) {
  static constexpr std::array<std::string_view, 66> kNames = {
      "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption",
      "center", "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt",
      "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2",
      "h3", "h4", "h5", "h6", "head", "header", "hr", "html", "iframe", "legend", "li", "link",
      "main", "menu", "menuitem", "nav", "noframes", "ol", "optgroup", "option", "p", "param",
      "search", "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "title",
      "tr", "track", "ul", "pre", "script", "style", "textarea"};
  if (markup.size() < 2 || markup[0] != '<') return false;
  std::size_t e = 1;
  while (e < markup.size() && ((markup[e] >= 'a' && markup[e] <= 'z') ||
                               (markup[e] >= 'A' && markup[e] <= 'Z') ||
                               (markup[e] >= '0' && markup[e] <= '9'))) {
    ++e;
  }
  if (e < markup.size() && !(markup[e] == ' ' || markup[e] == '\t' || markup[e] == '\n' ||
                             markup[e] == '>' || markup[e] == '/' || markup[e] == '\r')) {
    return false;
  }
  std::string name = text::ascii_lower(markup.substr(1, e - 1));
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// A line that opens a fenced code block: push would take what follows for
// code, not for the markup around it. Push looks for its fences past list
// and quote markers too, and refuses a run before "velmora-" it cannot read.
bool has_fence_line(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = s.find('\n', pos);
    if (next == std::string_view::npos) next = s.size();
    const std::string_view line = dialect::strip_containers(s.substr(pos, next - pos), true);
    // Push reads macro fences before CommonMark, in HTML blocks too.
    if (line.starts_with("```") || line.starts_with("~~~") || line.starts_with(":::")) return true;
    pos = next + 1;
  }
  return false;
}

bool has_blank_line(std::string_view s) {
  std::size_t pos = s.find('\n');
  while (pos != std::string_view::npos) {
    std::size_t next = s.find('\n', pos + 1);
    std::string_view line = s.substr(pos + 1, next == std::string_view::npos ? s.size() - pos - 1
                                                                             : next - pos - 1);
    if (text::is_blank(line)) return true;
    pos = next;
  }
  return false;
}

// Whether markup that opens an HTML block of "pre", "script", "style" or
// "textarea" runs past its last line: such a block ends at the first line
// holding an end tag of any of the four, and never without one (an empty
// "<pre />"), taking in the blocks after it.
bool runs_past_its_end(std::string_view s) {
  static constexpr std::string_view kNames[] = {"pre", "script", "style", "textarea"};
  const std::string lower = text::ascii_lower(s.substr(0, std::min(s.size(), s.find('\n'))));
  bool opens = false;
  for (std::string_view n : kNames) {
    if (lower.size() <= n.size() || lower[0] != '<' || lower.compare(1, n.size(), n) != 0) continue;
    const std::size_t at = n.size() + 1;
    opens = opens || at == lower.size() || lower[at] == ' ' || lower[at] == '\t' || lower[at] == '>';
  }
  if (!opens) return false;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) end = s.size();
    const std::string line = text::ascii_lower(s.substr(pos, end - pos));
    for (std::string_view n : kNames) {
      if (line.find("</" + std::string(n) + ">") != std::string::npos) return end < s.size();
    }
    pos = end + 1;
  }
  return true;
}

bool holds_raw_block_opener(std::string_view s) {
  static const std::string opener = "```" + std::string(dialect::kStorageFenceTag);
  return s.find(opener) != std::string_view::npos;
}

}  // namespace

std::string kept_content_block(NodeRef node, Source source) {
  return dialect::raw_storage_block(text::trim_markup(inner_source(node, source)));
}

std::string raw_storage_block(NodeRef node, Source source) {
  // Every line end is one "\n" to XML; written so, the block pulls the same
  // again, and what follows sees only line feeds.
  const std::string trimmed = dialect::xml_line_ends(text::trim(node_source(node, source)));
  // Raw HTML survives the way back only as one CommonMark HTML block; markup
  // that would not stay one block travels fenced instead. So does markup
  // whose text holds a raw block's opening: push, which finds raw blocks in
  // the middle of lines too, would take it for one.
  if (contains_storage_element(node) || !opens_html_block(trimmed) || has_blank_line(trimmed) ||
      has_fence_line(trimmed) || holds_raw_block_opener(trimmed) || runs_past_its_end(trimmed)) {
    return dialect::raw_storage_block(trimmed);
  }
  return trimmed;
}

namespace {

// The kind of list a block is ('-' bullet, '.' ordered, 0 none) and the
// length of a list marker that starts `line`, without its delimiter.
char list_marker(std::string_view line, std::size_t& digits) {
  digits = 0;
  // An item whose content starts on the next line has its marker alone.
  if (line.starts_with("- ") || line.starts_with("-\n") || line == "-" || line.starts_with("* ") ||
      line.starts_with("*\n") || line == "*") {
    return '-';
  }
  while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits == line.size() || (line[digits] != '.' && line[digits] != ')')) return 0;
  if (digits + 1 < line.size() && line[digits + 1] != ' ' && line[digits + 1] != '\n') return 0;
  return '.';
}

// Every item marker at the start of a line takes the other delimiter.
std::string switch_list_markers(std::string_view block, char kind) {
  std::string out;
  out.reserve(block.size());
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string line(block.substr(pos, end - pos));
    std::size_t digits = 0;
    if (list_marker(line, digits) == kind) line[kind == '-' ? 0 : digits] = kind == '-' ? '*' : ')';
    out += line;
    if (end == block.size()) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

// The kind of list a block ends in for the block after it: a list that
// stands after its marker line is a list all the same, and one after it
// with the same delimiter would join it.
char list_kind_after(std::string_view block) {
  std::size_t digits = 0;
  if (block.starts_with(dialect::kListMarkerOpen)) {
    const std::size_t end = block.find('\n');
    if (end == std::string_view::npos || !dialect::parse_list_marker(block.substr(0, end))) return 0;
    block.remove_prefix(end + 1);
  }
  return list_marker(block, digits);
}

}  // namespace

std::string join_blocks(std::vector<std::string>& blocks) {
  // One block is never switched: it goes as it is.
  if (blocks.size() == 1) return std::move(blocks.front());
  char previous = 0;
  bool previous_switched = false;
  std::string out;
  std::size_t size = 0;
  for (const std::string& block : blocks) size += block.size() + 2;
  out.reserve(size);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::size_t digits = 0;
    const char kind = list_marker(blocks[i], digits);
    const bool switched = kind != 0 && kind == previous && !previous_switched;
    if (switched) blocks[i] = switch_list_markers(blocks[i], kind);
    // A marker line already parts a list from the one before it.
    previous = list_kind_after(blocks[i]);
    previous_switched = switched;
    if (i > 0) out += "\n\n";
    out += blocks[i];
  }
  return out;
}

bool starts_with_lone_tag(std::string_view text) {
  const std::string_view line = text::trim(text.substr(0, text.find('\n')));
  std::size_t i = 1;
  if (line.size() > 1 && line[1] == '/') ++i;
  if (line.size() < 3 || line[0] != '<' || i >= line.size() ||
      !((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= 'A' && line[i] <= 'Z'))) {
    return false;
  }
  return text::tag_end(line, i) + 1 == line.size();
}

bool line_opens_html_block(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("<!") || line.starts_with("<?")) return true;
    if (line.starts_with("</") && opens_html_block("<" + std::string(line.substr(2)))) return true;
    if (opens_html_block(line)) return true;
    pos = end + 1;
  }
  return false;
}

namespace {

// Where the backslash goes that keeps the line from opening a block, or
// npos for a line that opens none.
std::size_t line_start_escape(std::string_view line) {
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  const std::string_view rest = line.substr(indent);
  if (rest.empty()) return std::string_view::npos;
  const char c = rest[0];
  // ":::" would open or close a macro fence on the way back.
  // ":--" would make the line before it a table's header row.
  const bool delimiter_row = c == ':' && rest.find_first_not_of(":-| \t") == std::string_view::npos &&
                             rest.find('-') != std::string_view::npos;
  if (c == '#' || c == '>' || c == '-' || c == '+' || c == '=' || c == '|' || rest.substr(0, 3) == ":::" ||
      delimiter_row) {
    return indent;
  }
  if (c >= '0' && c <= '9') {
    std::size_t d = 0;
    while (d < rest.size() && d < 10 && rest[d] >= '0' && rest[d] <= '9') ++d;
    if (d <= 9 && d < rest.size() && (rest[d] == '.' || rest[d] == ')') &&
        (d + 1 == rest.size() || rest[d + 1] == ' ' || rest[d + 1] == '\t')) {
      return indent + d;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string escape_line_starts(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    const std::size_t at = line_start_escape(line);
    if (at == std::string_view::npos) {
      out.append(line);
    } else {
      out.append(line.substr(0, at));
      out += '\\';
      out.append(line.substr(at));
    }
    if (end == text.size()) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

bool blank_but_breaks(std::string_view text) {
  constexpr std::string_view kBreak = "<br />";
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kBreak.size(), kBreak) == 0) {
      i += kBreak.size();
    } else if (const std::size_t n = text::white_space_at(text, i)) {
      i += n;
    } else {
      // A character beyond ASCII could be white space only with the bytes
      // past a break; the breaks taken out, the text tells.
      return static_cast<unsigned char>(text[i]) >= 0x80 && text::is_blank(text::replace_all(text, kBreak, ""));
    }
  }
  return true;
}

std::string escape_trimmed_line_starts(std::string text) {
  const std::string_view trimmed = text::trim(text);
  const std::size_t begin = static_cast<std::size_t>(trimmed.data() - text.data());
  text.erase(begin + trimmed.size());
  text.erase(0, begin);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::size_t at = line_start_escape(std::string_view(text).substr(pos, end - pos));
    if (at != std::string_view::npos) {
      text.insert(pos + at, 1, '\\');
      ++end;
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return text;
}

}  // namespace velmora::pull
