#include "downwrite/styles.h"

#include <vector>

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
    if (fence || fence_line || words.empty() || rule || words[0] == '|' || words[0] == '<') {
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

// A letter or digit beside a mark: a character beyond ASCII may be one.
bool word_like(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The first character of the text after `node` in its line, as far as the
// inline elements around it reach; a space when none follows.
char text_after(const Node& node) {
  for (const Node* at = &node; at->parent != nullptr; at = at->parent) {
    const GumboVector* kids = node_children(*at->parent);
    for (std::size_t i = at->index_within_parent + 1; kids != nullptr && i < kids->length; ++i) {
      std::vector<const Node*> stack{static_cast<const Node*>(kids->data[i])};
      while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (is_text(*n)) {
          const std::string_view text = n->v.text.text ? n->v.text.text : "";
          if (!text.empty()) return text.front();
        } else if (is_element(*n)) {
          if (!style_marker(node_name(*n)).empty() || node_name(*n) == "span" || node_name(*n) == "font") {
            const GumboVector* inner = node_children(*n);
            for (unsigned k = inner->length; k-- > 0;) stack.push_back(static_cast<const Node*>(inner->data[k]));
          } else {
            return '<';  // another element: its text may start with anything, or it is no text
          }
        }
      }
    }
    if (style_marker(node_name(*at->parent)).empty()) break;
  }
  return ' ';
}

}  // namespace

void StyleHandler::handle(const Node& node, StructuredPrinter& printer) {
  style_tag_ = node_name(node);
  content_start_ = printer.markdown.size();
  next_ = text_after(node);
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
  // A mark with punctuation inside opens or closes only with white space or
  // punctuation outside (another mark inside is one run with it); else the
  // tags stay.
  auto inside_ok = [](char c) { return c == '*' || c == '~' || (word_like(c) && static_cast<unsigned char>(c) < 0x80); };
  const bool opens = inside_ok(md[start]) || !word_like(start > 0 ? md[start - 1] : ' ');
  const bool closes = inside_ok(md[end - 1]) || (!word_like(next_) && next_ != '<');
  if (!opens || !closes) {
    printer.insert_at(end, "</" + style_tag_ + ">");
    printer.insert_at(start, "<" + style_tag_ + ">");
    return;
  }
  surround_with_marker(printer, start, end, marker);
}

}  // namespace downwrite
