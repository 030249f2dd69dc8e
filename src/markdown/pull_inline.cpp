// Inline content of storage elements to Markdown.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/pull_internal.h"
#include "markdown/text_util.h"

namespace velmora::pull {
namespace {

// Markup copied unchanged into a line of Markdown. A line break inside it
// could start a block on the way back, so such markup has no inline form.
// The text between the tags of copied markup is read as Markdown on the way
// back, so markup whose text holds Markdown syntax has no inline form either.
MaybeText raw_inline(NodeRef node, Source source) {
  std::string_view markup = node_source(node, source);
  if (markup.find('\n') != std::string_view::npos || markup.find('\r') != std::string_view::npos) {
    return std::nullopt;
  }
  NodeRef current = node.first_child();
  while (current) {
    if (current.is_text() && escape_markdown_text(current.text()) != current.text()) {
      return std::nullopt;
    }
    // Push writes a quote or ">" of text as a reference, so the next pull
    // would copy other markup.
    if (current.is_text() && node_source(current, source).find_first_of("\">") != std::string_view::npos) {
      return std::nullopt;
    }
    if (NodeRef child = current.first_child()) {
      current = child;
      continue;
    }
    while (!current.next_sibling()) {
      current = current.parent();
      if (!current || current == node) return std::string(markup);
    }
    current = current.next_sibling();
  }
  return std::string(markup);
}

// A node whose only child is one text node (or which has no child).
bool holds_only_text(NodeRef node) {
  NodeRef first = node.first_child();
  return !first || (first.is_text() && !first.next_sibling());
}

// Link targets with spaces, parentheses or angle brackets need the
// angle-bracket form to stay one target.
std::string link_target(std::string_view target) {
  bool plain = true;
  for (char c : target) {
    if (c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\t' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(target);
  std::string out = "<";
  for (char c : target) {
    if (c == '<' || c == '>' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "%0A";
      continue;
    }
    out += c;
  }
  out += '>';
  return out;
}

}  // namespace

std::string markdown_link(std::string_view label, std::string_view target) {
  return "[" + std::string(label) + "](" + link_target(target) + ")";
}

std::string markdown_image(std::string_view alt, std::string_view target) {
  return "![" + std::string(alt) + "](" + link_target(target) + ")";
}

MaybeText convert_inline_nodes(NodeRef node, Source source) {
  if (node.is_element() && node.has_ns() && node.ns() == dialect::kRiNamespace) return std::nullopt;
  if (node.is_element() && node.has_ns() && node.ns() == dialect::kAcNamespace) {
    if (node.local() == "link") return convert_link(node, source);
    if (node.local() == "image") return convert_image(node);
    if (node.local() == "structured-macro") return convert_status_macro(node);
    return std::nullopt;
  }
  if (contains_storage_element(node)) return std::nullopt;
  if (!node.is_element()) return std::string();
  std::string_view name = node.local();
  if (name == "a") {
    const std::string* href = node.attr("href");
    if (href == nullptr) return std::nullopt;
    MaybeText inner = convert_inline_children(node, source);
    if (!inner) return std::nullopt;
    std::string label(text::trim(*inner));
    if (label.empty()) label = escape_markdown_text(*href);
    return markdown_link(label, *href);
  }
  if (name == "b" || name == "strong" || name == "i" || name == "em") {
    MaybeText inner = convert_inline_children(node, source);
    if (!inner) return std::nullopt;
    const bool strong = name == "b" || name == "strong";
    // "***x***" reads back as emphasis around strong: strong text that
    // starts with emphasis keeps its tags around the Markdown instead.
    if (strong && text::trim(*inner).starts_with('*')) {
      MaybeText tagged = wrap_with_marker("*", *inner);
      if (!tagged) return std::nullopt;
      const std::size_t open = tagged->find('*'), close = tagged->rfind('*');
      tagged->replace(close, 1, "</" + std::string(name) + ">");
      tagged->replace(open, 1, "<" + std::string(name) + ">");
      return tagged;
    }
    return wrap_with_marker(strong ? "**" : "*", *inner);
  }
  if (name == "br") return std::string("  \n");
  if (name == "img") {
    const std::string* src = node.attr("src");
    if (src == nullptr) return std::nullopt;
    const std::string* alt = node.attr("alt");
    return markdown_image(alt ? escape_markdown_text(*alt) : std::string(), *src);
  }
  if (name == "code") {
    // Code with markup inside has no code-span form; it stays as written.
    if (!holds_only_text(node)) return raw_inline(node, source);
    // A line break inside a span could open a block on the next line; the
    // span reads it as a space anyway.
    std::string code(text::trim(element_text(node)));
    for (char& c : code) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return dialect::code_span(code);
  }
  if (name == "span") {
    if (node.attribute_count() == 0) return convert_inline_children(node, source);
    return raw_inline(node, source);
  }
  if (name == "u" || name == "big" || name == "sub" || name == "sup" || name == "small") {
    return raw_inline(node, source);
  }
  // A paragraph (in a cell or a list item, say) gives its content; any other
  // element Markdown has no mark for keeps its markup, which says how the
  // text looks (keyboard keys, inserted text, quotes, citations).
  if (name == "p" && node.attribute_count() == 0 && !has_block_child(node)) {
    return convert_inline_children(node, source);
  }
  return raw_inline(node, source);
}

MaybeText convert_inline_children(NodeRef node, Source source) {
  std::string out;
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_element()) {
      MaybeText piece = convert_inline_nodes(c, source);
      if (!piece) return std::nullopt;
      append_inline(out, *piece);
    } else if (c.is_text()) {
      std::string piece = normalize_inline_text(c.text());
      // Text after a hard break starts a line: a space there would be read
      // back from the line break push writes after the break.
      if (!piece.empty() && piece.front() == ' ' && !out.empty() && out.back() == '\n') piece.erase(0, 1);
      append_inline(out, piece);
    }
  }
  return out;
}

void append_inline(std::string& out, std::string_view piece) {
  // Spaces moved out of emphasis meet the spaces of the text next to it;
  // pulled text never holds two in a row.
  if (!piece.empty() && piece.front() == ' ' && !out.empty() && out.back() == ' ') piece.remove_prefix(1);
  out += piece;
}

std::string normalize_inline_text(std::string_view input) {
  if (input.empty()) return {};
  std::string words = text::collapse_words(input);
  if (words.empty()) return " ";
  std::string out;
  if (text::starts_with_space(input)) out += ' ';
  out += escape_markdown_text(words);
  if (text::ends_with_space(input)) out += ' ';
  return out;
}

MaybeText wrap_with_marker(std::string_view marker, std::string_view converted) {
  std::string_view t = text::trim(converted);
  if (t.empty()) return std::nullopt;
  // White space at the edge of the emphasis goes outside the markers: inside,
  // a closing "**" after a space closes nothing, and dropped, the space would
  // join the words around it.
  std::string out;
  if (text::starts_with_space(converted)) out += ' ';
  out += marker;
  out += t;
  out += marker;
  if (text::ends_with_space(converted)) out += ' ';
  return out;
}

}  // namespace velmora::pull
