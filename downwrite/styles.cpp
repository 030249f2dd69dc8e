#include "downwrite/styles.h"

#include <re2/re2.h>

namespace downwrite {

void surround_with_marker(StructuredPrinter& printer, std::size_t start, std::size_t end,
                          std::string_view marker) {
  printer.insert_at(end, marker);
  printer.insert_at(start, marker);
}

namespace {

std::string_view style_marker(std::string_view tag) {
  if (tag == "b" || tag == "strong") return "**";
  if (tag == "i" || tag == "em") return "*";
  if (tag == "s" || tag == "strike" || tag == "del") return "~~";
  return {};
}

// Where a line's text begins, after the marks of the blocks it stands in
// (quotes, list items, a heading).
std::size_t text_start(std::string_view line) {
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at < line.size() && line[at] == '>') {
      ++at;
      continue;
    }
    std::size_t marker = at;
    while (marker < line.size() && marker - at < 9 && line[marker] >= '0' && line[marker] <= '9') ++marker;
    const bool ordered = marker > at && marker < line.size() && (line[marker] == '.' || line[marker] == ')');
    const bool bullet = marker == at && at < line.size() && (line[at] == '-' || line[at] == '*' || line[at] == '+');
    const std::size_t after = ordered || bullet ? marker + 1 : std::string_view::npos;
    if (after != std::string_view::npos && (after == line.size() || line[after] == ' ')) {
      at = after;
      continue;
    }
    std::size_t hashes = at;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes > at && hashes - at <= 6 && (hashes == line.size() || line[hashes] == ' ')) {
      at = hashes;
      continue;
    }
    return at;
  }
}

// The style over content of several blocks: each line's text marked on its
// own, as Markdown cannot mark across blocks. Tables, fences, rules and HTML
// lines are left as they are.
void mark_each_line(std::string& md, std::size_t from, std::string_view marker) {
  std::string out;
  out.reserve(md.size() - from + 64);
  bool fence = false;
  for (std::size_t pos = from; pos < md.size();) {
    std::size_t end = md.find('\n', pos);
    if (end == std::string::npos) end = md.size();
    const std::string_view line = std::string_view(md).substr(pos, end - pos);
    const std::size_t text = text_start(line);
    std::string_view rest = line.substr(text);
    std::size_t trailing = 0;
    while (trailing < rest.size() && rest[rest.size() - 1 - trailing] == ' ') ++trailing;
    const std::string_view words = rest.substr(0, rest.size() - trailing);
    const bool fence_line = words.starts_with("```") || words.starts_with("~~~");
    const bool rule = !words.empty() && words.find_first_not_of(words[0]) == std::string_view::npos &&
                      (words[0] == '-' || words[0] == '*' || words[0] == '_' || words[0] == '=');
    const bool delimiter_row = !words.empty() && words[0] == '|' &&
                               words.find_first_not_of("|-: ") == std::string_view::npos;
    if (!fence && !fence_line && !words.empty() && words[0] == '|' && !delimiter_row) {
      // A row of a table: each cell's text marked on its own.
      out.append(line.substr(0, text));
      std::size_t cell = 1;
      out.push_back('|');
      for (std::size_t k = 1; k <= words.size(); ++k) {
        if (k < words.size() && !(words[k] == '|' && words[k - 1] != '\\')) continue;
        std::string_view content = words.substr(cell, k - cell);
        const std::size_t lead = content.find_first_not_of(' ');
        if (lead == std::string_view::npos) {
          out.append(content);
        } else {
          const std::size_t tail = content.find_last_not_of(' ');
          out.append(content.substr(0, lead));
          out.append(marker);
          out.append(content.substr(lead, tail + 1 - lead));
          out.append(marker);
          out.append(content.substr(tail + 1));
        }
        if (k < words.size()) out.push_back('|');
        cell = k + 1;
      }
      out.append(rest.substr(words.size()));
    } else if (fence || fence_line || words.empty() || rule || words[0] == '|' || words[0] == '<') {
      out.append(line);
    } else {
      out.append(line.substr(0, text));
      out.append(marker);
      out.append(words);
      out.append(marker);
      out.append(rest.substr(words.size()));
    }
    if (fence_line) fence = !fence;
    if (end < md.size()) out.push_back('\n');
    pos = end + 1;
  }
  md.resize(from);
  md += out;
}

// Flanking, as CommonMark reads a run of markers: what stands beside it.
enum class Side { Space, Punctuation, Other };

Side side_of(std::string_view ch) {
  if (ch.empty()) return Side::Space;
  // An ASCII character is told without the patterns, which cost more.
  if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 0x80) {
    const char c = ch[0];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return Side::Space;
    const bool punctuation = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                             (c >= '{' && c <= '~');
    return punctuation ? Side::Punctuation : Side::Other;
  }
  // cmark reads ASCII punctuation and Unicode's punctuation as such, but no
  // other symbol (U+FFFD, "©").
  static const RE2 space{std::string(kSpaceClass)}, punctuation{"[!-/:-@\\[-`{-~\\p{P}]"};
  if (RE2::FullMatch(ch, space)) return Side::Space;
  return RE2::FullMatch(ch, punctuation) ? Side::Punctuation : Side::Other;
}

// The character of `md` that ends at `end` / starts at `at`.
std::string_view char_before(std::string_view md, std::size_t end) {
  if (end == 0) return {};
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(md[at]) & 0xC0) == 0x80) --at;
  return md.substr(at, end - at);
}
std::string_view char_at(std::string_view md, std::size_t at) {
  std::size_t len = 1;
  decode_utf8(md, at, len);
  return md.substr(at, len);
}

bool is_block_name(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {"p", "div", "li", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6",
                                                 "blockquote", "body", "section", "header", "footer", "dd", "dt"};
  for (std::string_view b : kBlocks) {
    if (b == name) return true;
  }
  return false;
}

// What the page shows at the start of `node`, as far as a run of markers
// before it goes: formatting and bare spans are looked into, since their
// text follows at once; another element counts as text.
Side side_at(const Node& node) {
  if (is_text(node)) {
    const std::string_view text = node.v.text.text != nullptr ? node.v.text.text : "";
    return text.empty() ? Side::Other : side_of(char_at(text, 0));
  }
  if (!is_element(node)) return Side::Other;
  const std::string name = node_name(node);
  if (name == "br") return Side::Space;
  const bool marked = !style_marker(name).empty();
  if (!marked && !((name == "span" || name == "font") && node.v.element.attributes.length == 0)) return Side::Other;
  const GumboVector& kids = node.v.element.children;
  unsigned i = 0;
  while (i < kids.length && static_cast<const Node*>(kids.data[i])->type == GUMBO_NODE_COMMENT) ++i;
  if (i == kids.length) return Side::Other;
  const Side inner = side_at(*static_cast<const Node*>(kids.data[i]));
  // White space at its edge stays outside its markers; otherwise they run
  // on with the ones before.
  return marked && inner != Side::Space ? Side::Other : inner;
}

// What the page shows right after `node` in its block, as far as a closing
// run of markers goes: an element other than a line break counts as text.
Side side_after(const Node& node) {
  const Node* n = &node;
  while (n->parent != nullptr && is_element(*n->parent)) {
    const GumboVector& kids = n->parent->v.element.children;
    unsigned i = n->index_within_parent + 1;
    while (i < kids.length && static_cast<const Node*>(kids.data[i])->type == GUMBO_NODE_COMMENT) ++i;
    if (i < kids.length) return side_at(*static_cast<const Node*>(kids.data[i]));
    if (is_block_name(node_name(*n->parent))) return Side::Space;
    n = n->parent;
  }
  return Side::Space;
}

}  // namespace

void StyleHandler::handle(const Node& node, StructuredPrinter& printer) {
  style_tag_ = node_name(node);
  content_start_ = printer.markdown.size();
  text_after_ = side_after(node) == Side::Other;
}

void StyleHandler::after_handle(StructuredPrinter& printer) {
  const std::string& md = printer.markdown;
  if (content_start_ > md.size()) return;
  std::string_view content(md.data() + content_start_, md.size() - content_start_);
  if (is_blank(content)) return;
  // White space around the content stays outside the markers.
  const std::size_t start = content_start_ + leading_space_len(content);
  const std::size_t end = md.size() - trailing_space_len(content);
  const std::string_view marker = style_marker(style_tag_);
  if (marker.empty()) return;
  // Inside an element of the same style the text is styled already; marks
  // of both would run together ("****").
  for (const std::string& open : printer.open_tags) {
    if (style_marker(open) == marker) return;
  }
  if (spans_blocks(content)) {
    mark_each_line(printer.markdown, content_start_, marker);
    return;
  }
  // Markers that punctuation at the content's edge keeps from opening or
  // closing ("i**>**", "**x.**y") would be text: the tags stay instead.
  const Side first = side_of(char_at(md, start)), last = side_of(char_before(md, end));
  const bool opens = first != Side::Punctuation || side_of(char_before(md, start)) != Side::Other;
  const bool closes = last != Side::Punctuation || !text_after_;
  if (!opens || !closes) {
    printer.insert_at(end, "</" + style_tag_ + ">");
    printer.insert_at(start, "<" + style_tag_ + ">");
    return;
  }
  surround_with_marker(printer, start, end, marker);
}

}  // namespace downwrite
