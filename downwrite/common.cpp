/*
 * Reads Gumbo parse nodes and handles UTF-8 and Markdown text for the code that turns a page into
 * Markdown. The node half answers what a node is, what it is called, which children and attributes
 * it has and whether its text holds a given string. The text half rests on decode_utf8, which the
 * validity, repair, white space and tag name helpers use to step through bytes. Nothing here keeps
 * state between calls, and results come back as new strings, except node_children, which points
 * into the parse tree.
 */
#include "downwrite/common.h"

#include <cstdint>
#include <vector>

namespace downwrite {

// A template passes here and so has a name and attributes, yet node_children returns null for it:
// passing this test does not promise children.
bool is_element(const Node& node) {
  return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}

// These three kinds keep their string in v.text, which holds_text reads after this test. Comments
// are left out.
bool is_text(const Node& node) {
  return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE ||
         node.type == GUMBO_NODE_CDATA;
}

namespace {

// The lead byte carries the high bits and each later byte six more: 0xE9 becomes C3 A9. The range
// of c is not checked here; decode_utf8 has already turned surrogates and values past 0x10FFFF
// into U+FFFD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// An unknown tag's name as the tokenizer reads it: ASCII letters lowered,
// NUL and broken UTF-8 replaced by U+FFFD.
std::string name_from_source(GumboStringPiece piece) {
  // Narrows the piece from the whole tag, brackets and attributes included, to its name. The piece
  // is a copy, so the tree's own original_tag stays whole.
  gumbo_tag_from_original_text(&piece);
  std::string_view raw(piece.data == nullptr ? "" : piece.data, piece.data == nullptr ? 0 : piece.length);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = 1;
    char32_t c = decode_utf8(raw, i, len);
    if (c == 0) c = 0xFFFD;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    append_utf8(out, c);
    i += len;
  }
  return out;
}

}  // namespace

std::string node_name(const Node& node) {
  if (!is_element(node)) return {};
  const GumboElement& el = node.v.element;
  // SVG names are case-sensitive: "foreignobject" must come out as "foreignObject". The lookup
  // gives null for names that need no such change, and those go on to the common path.
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG && el.original_tag.length > 0) {
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) return fixed;
  }
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  if (el.original_tag.length == 0) return {};
  return name_from_source(el.original_tag);
}

const GumboVector* node_children(const Node& node) {
  switch (node.type) {
    case GUMBO_NODE_DOCUMENT:
      return &node.v.document.children;
    case GUMBO_NODE_ELEMENT:
      return &node.v.element.children;
    default:
      return nullptr;
  }
}

// An attribute without a value gives an empty string, an absent one nullopt, so callers can test
// for presence alone.
std::optional<std::string> get_tag_attr(const Node& node, std::string_view name) {
  if (!is_element(node)) return std::nullopt;
  const GumboVector& attrs = node.v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (attr->name != nullptr && name == attr->name) return std::string(attr->value ? attr->value : "");
  }
  return std::nullopt;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// On broken input this returns U+FFFD and leaves len at 1, so a caller that adds len always moves
// on and resumes at the next byte. E2 82 AC gives 0x02, then 0x82, then 0x20AC, with len 3. The
// caller must keep pos below text.size().
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto b0 = static_cast<std::uint8_t>(text[pos]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; c = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; c = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; c = b0 & 0x07; min = 0x10000; }
  else return 0xFFFD;
  if (pos + need >= text.size()) return 0xFFFD;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<std::uint8_t>(text[pos + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects a value spelled with more bytes than it needs (E0 80 80), surrogates, and values past
  // the last code point (F4 90 80 80).
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  len = need + 1;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII, most of any text, is valid a byte at a time.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 1;
    char32_t c = decode_utf8(text, i, len);
    // U+FFFD may also stand in the text itself, as three bytes; only with len 1 does it mean a
    // broken sequence.
    if (c == 0xFFFD && !(len == 3 && text.substr(i, 3) == "\xEF\xBF\xBD")) return false;
    i += len;
  }
  return true;
}

std::string with_valid_utf8(std::string text) {
  if (is_valid_utf8(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t c = decode_utf8(text, i, len);
    if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

// Counts the bytes that start a character, skipping continuation bytes, so a two-byte "é" counts
// once.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text) {
    if ((static_cast<std::uint8_t>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::size_t leading_space_len(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    if (!is_unicode_space(decode_utf8(text, i, len))) break;
    i += len;
  }
  return i;
}

// Steps back over at most three continuation bytes to a possible lead byte. The decoded character
// must end exactly at end, or the scan stops. For "a" followed by C2 A0 it returns 2, a length in
// bytes.
std::size_t trailing_space_len(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 1;
    char32_t c = decode_utf8(text, start, len);
    if (start + len != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.size() - end;
}

bool is_blank(std::string_view text) { return leading_space_len(text) == text.size(); }

bool holds_text(const Node& node, std::string_view what) {
  // Every text contains the empty string, so without this an unset marker would match any text
  // node.
  if (what.empty()) return false;
  // An explicit stack keeps deeply nested pages from exhausting the call stack. A match must lie
  // within one text node.
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (is_text(*n)) {
      if (n->v.text.text != nullptr && std::string_view(n->v.text.text).find(what) != std::string_view::npos) return true;
    } else if (const GumboVector* kids = node_children(*n)) {
      for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const Node*>(kids->data[i]));
    }
  }
  return false;
}

// Looks only at what follows a line break: a blank line, the end of the text or a list marker
// makes it true. The first line's own marker does not count.
bool spans_blocks(std::string_view md) {
  for (std::size_t at = md.find('\n'); at != std::string_view::npos; at = md.find('\n', at + 1)) {
    std::size_t i = at + 1;
    while (i < md.size() && md[i] == ' ') ++i;
    if (i >= md.size() || md[i] == '\n') return true;
    // At most nine digits are taken, the longest number Markdown allows in a list marker. In
    // "a\n12) b" the marker ends at ")" and a space follows, so it counts; "1.5" has no space
    // there and does not.
    std::size_t marker = i;
    while (marker < md.size() && marker - i < 9 && md[marker] >= '0' && md[marker] <= '9') ++marker;
    const bool ordered = marker > i && marker < md.size() && (md[marker] == '.' || md[marker] == ')');
    const bool bullet = marker == i && (md[i] == '-' || md[i] == '*' || md[i] == '+');
    const std::size_t after = (ordered || bullet) ? marker + 1 : std::string_view::npos;
    if (after != std::string_view::npos && (after == md.size() || md[after] == ' ')) return true;
  }
  return false;
}

bool has_attributes(const Node& node) { return is_element(node) && node.v.element.attributes.length > 0; }

std::string markdown_destination(std::string_view url) {
  int depth = 0;
  bool plain = true;
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '\\') plain = false;
    if (c == '(') ++depth;
    // The running depth catches a ")" that comes before its "(", as in ")(", which a final count
    // of zero would miss.
    if (c == ')' && --depth < 0) plain = false;
  }
  if (plain && depth == 0) return std::string(url);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // A line break cannot stand even between angle brackets, so control characters are
    // percent-encoded: "a\nb" becomes "<a%0Ab>". A space stays as it is.
    if (c < 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      if (c == '<' || c == '>' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '>';
  return out;
}

std::string backslash_escaped(std::string_view text, std::string_view chars) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash is escaped whether or not chars names it, or one already in the text would
    // pair with the next character.
    if (c == '\\' || chars.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace downwrite
