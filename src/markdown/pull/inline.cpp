// Inline content of storage elements to Markdown.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/placeholders.h"
#include "markdown/pull/internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmora::pull {
namespace {

// Markup copied unchanged into a line of Markdown. A line break inside it
// could start a block on the way back, so such markup has no inline form.
// The text between the tags of copied markup is read as Markdown on the way
// back, so markup whose text holds Markdown syntax has no inline form either.
// Whether CommonMark reads the element's tags as raw HTML: a tag name of
// ASCII letters, digits and "-", attribute names of its own set.
bool html_names(NodeRef element) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::string_view name = element.local();
  if (name.empty() || !alpha(name.front())) return false;
  for (char c : name) {
    if (!alpha(c) && !digit(c) && c != '-') return false;
  }
  for (std::size_t i = 0; i < element.attribute_count(); ++i) {
    const std::string_view a = element.attribute(i).local;
    if (a.empty() || !(alpha(a.front()) || a.front() == '_' || a.front() == ':')) return false;
    for (char c : a) {
      if (!alpha(c) && !digit(c) && c != '_' && c != '.' && c != ':' && c != '-') return false;
    }
  }
  return true;
}

// A white-space character beyond ASCII (two or three bytes of UTF-8) as a
// character reference: "&nbsp;" for the no-break space.
std::string wide_space_reference(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const std::uint32_t cp = bytes.size() == 2 ? ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)
                                             : ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return cp == 0xA0 ? std::string("&nbsp;") : fmt::format("&#x{:X};", cp);
}

}  // namespace

std::string space_references(std::string_view spaces) {
  std::string out;
  for (std::size_t i = 0; i < spaces.size();) {
    const std::size_t n = std::max<std::size_t>(text::white_space_at(spaces, i), 1);
    out += n == 1 ? fmt::format("&#{};", static_cast<int>(static_cast<unsigned char>(spaces[i])))
                  : wide_space_reference(spaces.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// The text of copied markup as CommonMark reads it back to the same
// characters, whichever references the storage spelt them with: the text
// itself, with white space beyond ASCII as references (which push writes as
// characters and the next pull spells the same way again).
// A "<" is spelt "&lt;" and an "&" that would start a reference "&amp;",
// or CommonMark would read markup or a reference there; a ">" "&gt;", as
// push writes it.
std::string copied_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = static_cast<unsigned char>(text[i]) >= 0x80 ? text::white_space_at(text, i) : 0;
    if (n > 0) {
      out += wide_space_reference(text.substr(i, n));
      i += n;
    } else if (text[i] == '<' || text[i] == '>') {
      out += text[i] == '<' ? "&lt;" : "&gt;";
      ++i;
    } else if (text[i] == '&' && i + 1 < text.size() &&
               (text[i + 1] == '#' || std::isalnum(static_cast<unsigned char>(text[i + 1])))) {
      out += "&amp;";
      ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Whether text copied as `copied_text` spells it reads back as itself: none
// of its characters takes a backslash in Markdown text but a "<" or "&",
// which that spelling writes as a reference. The escaped text is read as
// Markdown reads it, a backslash before punctuation escaping it, so that a
// backslash of the text's own is never taken for the escape of a "&".
bool copies_as_spelt(std::string_view text) {
  const std::string escaped = escape_markdown_text(text);
  std::size_t j = 0;
  for (std::size_t i = 0; i < escaped.size(); ++i, ++j) {
    const bool escape = escaped[i] == '\\' && i + 1 < escaped.size() &&
                        std::ispunct(static_cast<unsigned char>(escaped[i + 1])) != 0;
    if (escape && escaped[++i] != '<' && escaped[i] != '&') return false;
    if (j >= text.size() || escaped[i] != text[j]) return false;
  }
  return j == text.size();
}

}  // namespace

MaybeText raw_inline(NodeRef node, Source source) {
  const std::string_view markup = node_source(node, source);
  // The tags as written, the text between them as `copied_text` spells it.
  std::string copied;
  std::size_t copied_to = node.begin();
  auto copy_text = [&](NodeRef text_node) {
    const std::string spelt = copied_text(text_node.text());
    if (spelt == node_source(text_node, source)) return;
    copied.append(source.substr(copied_to, text_node.begin() - copied_to));
    copied += spelt;
    copied_to = text_node.end();
  };
  auto result = [&] {
    if (copied_to == node.begin()) return std::string(markup);
    copied.append(source.substr(copied_to, node.end() - copied_to));
    return copied;
  };
  if (node.is_element() && !html_names(node)) return std::nullopt;
  if (markup.find('\n') != std::string_view::npos || markup.find('\r') != std::string_view::npos) {
    return std::nullopt;
  }
  // A tag whose name has a prefix is no raw HTML to CommonMark: push would
  // write it as text.
  if (node.has_ns()) return std::nullopt;
  NodeRef current = node.first_child();
  while (current) {
    if (current.is_element() && (current.has_ns() || !html_names(current))) return std::nullopt;
    if (current.is_text() && !copies_as_spelt(current.text())) return std::nullopt;
    // Copied into the line, a comment that starts as a marker would be read
    // as one by push, or refused.
    if (current.kind() == storage::NodeKind::Comment &&
        node_source(current, source).starts_with(dialect::kMarkerStart)) {
      return std::nullopt;
    }
    // A comment or instruction whose start reads as an email address
    // ("<!--a-@b>") would be a link.
    if ((current.kind() == storage::NodeKind::Comment || current.kind() == storage::NodeKind::ProcessingInstruction) &&
        starts_email_autolink(node_source(current, source))) {
      return std::nullopt;
    }
    // Push writes a quote or ">" of text as a reference, so the next pull
    // would copy other markup.
    if (current.is_text() && node_source(current, source).find_first_of("\">") != std::string_view::npos) {
      return std::nullopt;
    }
    if (current.is_text()) {
      // A line break spelt as a reference is one all the same.
      if (text::has_line_break(current.text())) return std::nullopt;
      copy_text(current);
    }
    if (NodeRef child = current.first_child()) {
      current = child;
      continue;
    }
    while (!current.next_sibling()) {
      current = current.parent();
      if (!current || current == node) return result();
    }
    current = current.next_sibling();
  }
  return result();
}

namespace {

// Whether the "&" at `at` starts what reads as a character reference.
bool starts_reference(std::string_view s, std::size_t at) {
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '#') ++i;
  const std::size_t first = i;
  while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i])) != 0) ++i;
  return i > first && i < s.size() && s[i] == ';';
}

// Link targets with spaces, parentheses or angle brackets need the
// angle-bracket form to stay one target. What a target cannot hold as
// written (line breaks, white space at its ends, which is trimmed, and text
// that reads as a reference) is written as a reference.
void append_link_target(std::string& out, std::string_view target) {
  // The bytes that may ask for the angle-bracket form.
  static constexpr std::array<bool, 256> kMaybe = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view(" ()<>\t\\\n\r&")) t[c] = true;
    return t;
  }();
  bool plain = true;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (kMaybe[static_cast<unsigned char>(c)] && (c != '&' || starts_reference(target, i))) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += target;
    return;
  }
  const std::size_t inner_begin = target.find_first_not_of(" \t");
  const std::size_t inner_end = target.find_last_not_of(" \t") + 1;
  out += '<';
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    const bool edge = i < inner_begin || i >= inner_end;
    if (c == '\n' || c == '\r' || (edge && (c == ' ' || c == '\t'))) {
      out += "&#" + std::to_string(static_cast<int>(c)) + ";";
      continue;
    }
    if (c == '&' && starts_reference(target, i)) {
      out += "&amp;";
      continue;
    }
    if (c == '<' || c == '>' || c == '\\') out += '\\';
    out += c;
  }
  out += '>';
}

// How CommonMark classes the character next to an emphasis marker.
enum class Flank { Space, Punctuation, Other };

Flank flank_of_code_point(std::string_view cp) {
  if (cp.empty()) return Flank::Space;
  const unsigned char c = static_cast<unsigned char>(cp[0]);
  if (c < 0x80) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return Flank::Space;
    const bool punct = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                       (c >= '{' && c <= '~');
    return punct ? Flank::Punctuation : Flank::Other;
  }
  static const RE2 kPunctuation(R"(\p{P})");
  static const RE2 kSpace(R"(\p{Zs})");
  const re2::StringPiece piece(cp.data(), cp.size());
  if (RE2::FullMatch(piece, kPunctuation)) return Flank::Punctuation;
  if (RE2::FullMatch(piece, kSpace)) return Flank::Space;
  return Flank::Other;
}

std::size_t code_point_length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

Flank first_flank(std::string_view s) {
  if (s.empty()) return Flank::Space;
  return flank_of_code_point(s.substr(0, code_point_length(static_cast<unsigned char>(s[0]))));
}

Flank last_flank(std::string_view s) {
  if (s.empty()) return Flank::Space;
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return flank_of_code_point(s.substr(start));
}

bool is_emphasis_name(std::string_view name) {
  return name == "b" || name == "strong" || name == "i" || name == "em";
}

// Parents whose edges are the edges of a line or of other Markdown syntax.
bool edges_are_boundaries(NodeRef parent) {
  if (!parent.is_element() || parent.has_ns()) return true;
  static constexpr std::string_view kNames[] = {
      "a", "article", "blockquote", "caption", "dd", "div", "dt", "figcaption", "h1", "h2", "h3", "h4",
      "h5", "h6", "li", "main", "p", "section", "td", "th"};
  const std::string_view name = parent.local();
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  // An emphasis parent checks its own markers, which the inner ones join.
  return is_emphasis_name(name);
}

// What stands next to `node` in the Markdown, on one side: the text of the
// neighbouring node, or, at the edge of a parent that leaves no mark of its
// own, what stands next to that parent. Other elements count as letters,
// which only ever makes the check more careful.
Flank outer_flank(NodeRef node, bool after) {
  // Comments and processing instructions leave nothing in the Markdown.
  auto shown = [after](NodeRef n) {
    while (n && !n.is_element() && !n.is_text()) n = after ? n.next_sibling() : n.prev_sibling();
    return n;
  };
  auto edge_child = [&](NodeRef n) {
    NodeRef c = n.first_child();
    if (!after) {
      for (NodeRef next = c; next; next = next.next_sibling()) c = next;
    }
    return shown(c);
  };
  // A span without attributes leaves no mark either: what it holds stands there.
  auto transparent = [](NodeRef n) {
    return n.is_element() && !n.has_ns() && n.local() == "span" && n.attribute_count() == 0;
  };
  NodeRef at = node;
  while (true) {
    NodeRef s = shown(after ? at.next_sibling() : at.prev_sibling());
    while (s && transparent(s) && edge_child(s)) s = edge_child(s);
    if (s && transparent(s)) {
      at = s;  // empty: look past it
      continue;
    }
    if (s) {
      if (s.is_text()) return after ? first_flank(s.text()) : last_flank(s.text());
      if (!s.has_ns() && s.local() == "br") return Flank::Space;
      // A block stands on lines of its own: the marker is at the edge of a
      // line, as after the white space a push writes between them.
      if (shown_as_block(s) || span_of_blocks(s)) return Flank::Space;
      // Emphasis moves white space at its edges out of its markers or tags.
      if (!s.has_ns() && is_emphasis_name(s.local())) {
        NodeRef e = s;
        while (e && e.is_element() && !e.has_ns() && is_emphasis_name(e.local()) && e.first_child()) {
          NodeRef c = e.first_child();
          if (!after) {
            while (c.next_sibling()) c = c.next_sibling();
          }
          e = c;
        }
        if (e && e.is_text() && !e.text().empty()) {
          const char c = after ? e.text().front() : e.text().back();
          if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return Flank::Space;
        }
      }
      return Flank::Other;
    }
    NodeRef parent = at.parent();
    if (!parent || edges_are_boundaries(parent)) return Flank::Space;
    at = parent;
  }
}

// Emphasis markers are read as such only when each run flanks its text: a
// run between punctuation inside and a letter outside ("**Note:**read") is
// literal asterisks. Such emphasis keeps its tags as inline HTML, around the
// same Markdown.
MaybeText convert_emphasis(NodeRef node, std::string_view marker, std::string_view converted) {
  MaybeText marked = wrap_with_marker(marker, converted);
  if (!marked) return marked;
  std::string_view t = text::trim(converted);
  // Markers of emphasis inside join this run; the character past them counts.
  std::string_view open = t, close = t;
  while (!open.empty() && open.front() == '*') open.remove_prefix(1);
  while (!close.empty() && close.back() == '*') close.remove_suffix(1);
  const bool opens = first_flank(open) != Flank::Punctuation || text::starts_with_space(converted) ||
                     outer_flank(node, false) != Flank::Other;
  const bool closes = last_flank(close) != Flank::Punctuation || text::ends_with_space(converted) ||
                      outer_flank(node, true) != Flank::Other;
  if (opens && closes) return marked;
  std::string out;
  if (text::starts_with_space(converted)) out += ' ';
  out += '<';
  out += node.local();
  out += '>';
  out += t;
  out += "</";
  out += node.local();
  out += '>';
  if (text::ends_with_space(converted)) out += ' ';
  return out;
}

// "~~" around strikethrough text `t` (letters or digits at both ends), the
// white space `inner` has at its edges kept inside the markers as
// references; where a marker next to a reference would meet a letter or
// digit outside, which keeps it from opening or closing, the join marker
// stands between them. Nothing where a line break stands at an edge.
MaybeText strikethrough_markers(NodeRef node, std::string_view inner, std::string_view t) {
  const std::size_t lead = inner.size() - text::trim_start(inner).size();
  const std::size_t trail = inner.size() - text::trim_end(inner).size();
  const std::string_view before = inner.substr(0, lead), after = inner.substr(inner.size() - trail);
  if (text::has_line_break(before) || text::has_line_break(after)) return std::nullopt;
  const bool join_before = lead > 0 && outer_flank(node, false) == Flank::Other;
  const bool join_after = trail > 0 && outer_flank(node, true) == Flank::Other;
  return std::string(join_before ? dialect::kJoinMarker : "") + "~~" + space_references(before) + std::string(t) +
         space_references(after) + "~~" + std::string(join_after ? dialect::kJoinMarker : "");
}

// Whether only blank text and comments follow the node among its siblings.
bool only_blank_after(NodeRef node) {
  for (NodeRef n = node.next_sibling(); n; n = n.next_sibling()) {
    if (n.is_element() || (n.is_text() && !text::is_blank(n.text()))) return false;
  }
  return true;
}

bool holds_link(NodeRef node) {
  std::vector<NodeRef> pending;
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) pending.push_back(c);
  while (!pending.empty()) {
    NodeRef n = pending.back();
    pending.pop_back();
    if (!n.is_element()) continue;
    if (!n.has_ns() && n.local() == "a") return true;
    for (NodeRef c = n.first_child(); c; c = c.next_sibling()) pending.push_back(c);
  }
  return false;
}

// Whether a "del" element may come right after the node: two "~~" runs
// meeting would read as one run of four.
bool followed_by_del(NodeRef node) {
  NodeRef next = node.next_sibling();
  // An attribute-less span leaves no mark between its content and the text
  // after it.
  for (NodeRef up = node; !next && up.parent() && up.parent().local() == "span" &&
                          up.parent().attribute_count() == 0;) {
    up = up.parent();
    next = up.next_sibling();
  }
  for (; next && next.is_element(); next = next.first_child()) {
    if (next.local() == "del") return true;
  }
  return false;
}

// 2 for strong text, 1 for emphasis, 0 for any other element.
int emphasis_kind(std::string_view name) {
  if (name == "b" || name == "strong") return 2;
  return name == "i" || name == "em" ? 1 : 0;
}

// Whether text ending and starting in white space stands right before and
// after the node, so that its markers flank only what it holds.
bool spaced_inside(NodeRef node) {
  const NodeRef before = node.prev_sibling(), after = node.next_sibling();
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return before && before.is_text() && !before.text().empty() && white(before.text().back()) && after &&
         after.is_text() && !after.text().empty() && white(after.text().front());
}

// Whether what `n` holds starts (or ends) with white space right at its
// edge: emphasis then keeps its tags, the white space inside them, and
// writes no marker at that edge. White space deeper down stays inside the
// tags of what holds it, and `n` writes its markers around those tags.
bool own_edge_blank(NodeRef n, bool at_end) {
  NodeRef c = n.first_child();
  while (at_end && c && c.next_sibling()) c = c.next_sibling();
  if (!c || !c.is_text() || c.text().empty()) return false;
  return std::string_view(" \t\n\r").find(at_end ? c.text().back() : c.text().front()) != std::string_view::npos;
}

// The run of "*" at one edge of converted emphasis content, past the tags
// of emphasis kept as HTML there (a marker and a "*" with only such tags
// between them still pair); `past_tags` tells whether there were any.
std::size_t edge_stars(std::string_view t, bool front, bool& past_tags) {
  past_tags = false;
  while (!t.empty() && (front ? t.front() == '<' : t.back() == '>')) {
    const std::size_t open = front ? 0 : t.rfind('<');
    const std::size_t close = front ? t.find('>') : t.size() - 1;
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    std::string_view name = t.substr(open + 1, close - open - 1);
    if (name.starts_with('/')) name.remove_prefix(1);
    if (name != "em" && name != "strong" && name != "b" && name != "i") break;
    t = front ? t.substr(close + 1) : t.substr(0, open);
    past_tags = true;
  }
  std::size_t n = 0;
  while (n < t.size() && (front ? t[n] : t[t.size() - 1 - n]) == '*') ++n;
  return n;
}


// An inline element holding ac/ri elements keeps its tags as inline HTML
// around the Markdown of its content, so the links inside stay Markdown
// links. The start tag is written afresh from the attributes, as the next
// pull would write it again.
MaybeText tags_around_storage(NodeRef node, Source source) {
  if (!node.is_element() || node.has_ns()) return std::nullopt;
  const std::string_view name = node.local();
  static constexpr std::array<std::string_view, 8> kKept = {"span", "u", "sub", "sup", "big", "small", "s", "del"};
  if (std::find(kKept.begin(), kKept.end(), name) == kKept.end()) return std::nullopt;
  if (!html_names(node) || inside_link(node)) return std::nullopt;
  // Storage elements inside convert as inline content or not at all; an HTML
  // block inside keeps the element raw.
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && !c.has_ns() && !is_inline_element(c) && c.local() != "time") return std::nullopt;
  }
  std::string open = "<" + std::string(name);
  for (std::size_t i = 0; i < node.attribute_count(); ++i) {
    const storage::Attribute& a = node.attribute(i);
    if (a.ns != nullptr) return std::nullopt;
    // White space other than a space would be read back as a space.
    if (std::string_view(a.value).find_first_of("\t\n\r") != std::string_view::npos) return std::nullopt;
    open += " " + std::string(a.local) + "=\"" + escape_xml(a.value) + "\"";
  }
  open += ">";
  MaybeText inner = convert_inline_children(node, source);
  if (!inner || text::has_line_break(*inner) || text::is_blank(*inner)) return std::nullopt;
  return open + *inner + "</" + std::string(name) + ">";
}
}  // namespace

namespace {
// `prefix`, then "[label](target)", or "[label](target "title")".
std::string link_text(std::string_view prefix, std::string_view label, std::string_view target,
                      std::string_view title) {
  std::string out;
  out.reserve(prefix.size() + label.size() + target.size() + title.size() + 9);
  out += prefix;
  out += '[';
  out += label;
  out += "](";
  append_link_target(out, target);
  if (!title.empty()) {
    out += ' ';
    out += title;
  }
  out += ')';
  return out;
}
}  // namespace

std::string markdown_link(std::string_view label, std::string_view target, std::string_view title) {
  return link_text("", label, target, title);
}

std::string markdown_image(std::string_view alt, std::string_view target, std::string_view title) {
  return link_text("!", alt, target, title);
}

std::string with_alert_line(NodeRef quote, std::string inner) {
  NodeRef first = quote.first_child();
  while (first && first.is_text() && text::is_blank(first.text())) first = first.next_sibling();
  if (!first || !first.is_element() || first.has_ns() || first.local() != "p" || first.attribute_count() > 0) return inner;
  const NodeRef text = first.first_child();
  if (!text || !text.is_text()) return inner;
  const std::string_view t = text.text();
  for (const std::string_view kind : {"NOTE", "TIP", "IMPORTANT", "WARNING", "CAUTION"}) {
    // "[!" and the kind, "]", then a line break or the paragraph's end.
    const std::size_t close = 2 + kind.size();
    if (t.size() <= close || !t.starts_with("[!") || t[close] != ']') continue;
    if (!std::equal(kind.begin(), kind.end(), t.begin() + 2,
                    [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? b - 32 : b); })) {
      continue;
    }
    const bool alone = t.size() == close + 1 ? !text.next_sibling() : t[close + 1] == '\n';
    const std::string escaped = "\\[!" + std::string(t.substr(2, kind.size())) + "\\]";
    if (!alone || !inner.starts_with(escaped)) return inner;
    const std::string line = "[!" + std::string(t.substr(2, kind.size())) + "]";
    if (inner.size() == escaped.size() || inner[escaped.size()] == '\n') return line + inner.substr(escaped.size());
    if (inner[escaped.size()] != ' ') return inner;
    // The text after it starts a line of its own, which must go on the
    // paragraph: markup that opens an HTML block (a marker comment) stays
    // on the alert's line, and a list marker or the like is escaped.
    const std::string rest = inner.substr(escaped.size() + 1);
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (line_opens_html_block(std::string_view(rest).substr(0, end))) return inner;
    return line + "\n" + escape_line_starts(std::string_view(rest).substr(0, end)) + rest.substr(end);
  }
  return inner;
}

std::optional<std::string> markdown_title(std::string_view title) {
  if (title.empty() || title.find_first_of("\t\n\r") != std::string_view::npos) return std::nullopt;
  std::string out = "\"";
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    if (c == '\\' || c == '"' || (c == '&' && starts_reference(title, i))) out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// A target apply writes back as a storage link or macro.
bool storage_link_placeholder(std::string_view href) {
  const std::optional<PagePlaceholder> page = parse_page_placeholder(href);
  return (page && page->names_its_page()) || parse_user_placeholder(href) || parse_status_placeholder(href);
}

}  // namespace

namespace {

// Whether markers of the emphasis `node` could pair with markers or tags
// outside it: those of emphasis around or beside it, or stars in the text
// beside it.
bool markers_may_pair_outside(NodeRef node, std::string_view name) {
  // Inside emphasis of its own kind, the same markers would pair with the
  // outer ones ("*a*b*c*").
  bool nested = false;
  // An inline comment leaves only markers around its Markdown: emphasis
  // around it is around the emphasis inside it.
  const auto around = [](NodeRef up) {
    return up && up.is_element() && (is_ac(up, "inline-comment-marker") || (!up.has_ns() && is_inline_element(up)));
  };
  for (NodeRef up = node.parent(); around(up); up = up.parent()) {
    if (up.has_ns()) continue;
    // Inside other emphasis its markers would meet the outer markers or
    // tags, which can pair them another way; but markers of the other
    // kind, white space on both sides, right inside it pair only with
    // each other ("**a *i* b**").
    if (emphasis_kind(up.local()) == 0) continue;
    nested = nested || up != node.parent() || emphasis_kind(up.local()) == emphasis_kind(name) ||
             !spaced_inside(node);
  }
  // Right after other emphasis, the markers of both would form one run
  // ("*a**b*"). Other emphasis that ends in white space of its own keeps
  // its tags, which keep the runs apart.
  const NodeRef prev = node.prev_sibling();
  const bool space_between = prev && prev.is_element() && own_edge_blank(prev, true);
  const std::string_view before =
      prev && prev.is_element() && !prev.has_ns() && !space_between ? prev.local() : std::string_view();
  nested = nested || before == "em" || before == "i" || before == "strong" || before == "b";
  // Nor may other emphasis stand on either side with only text without
  // white space between: the markers of both could pair across it.
  auto is_emphasis_element = [](NodeRef n) {
    return n && n.is_element() && !n.has_ns() &&
           (n.local() == "em" || n.local() == "i" || n.local() == "strong" || n.local() == "b");
  };
  for (bool after : {false, true}) {
    NodeRef n = after ? node.next_sibling() : node.prev_sibling();
    // An empty text (an empty CDATA section) leaves nothing between.
    while (n && n.is_text() && n.text().empty()) n = after ? n.next_sibling() : n.prev_sibling();
    // Right beside any other element its markers would meet that
    // element's markers or tags. Only emphasis moves white space at its
    // edges out; a link's label, say, drops it. A line break leaves
    // white space, or a tag that flanks a marker as punctuation does.
    const bool line_break = n && n.is_element() && !n.has_ns() && n.local() == "br";
    // A block beside it (text outside blocks ends there) starts with a
    // tag or stands on lines of its own: its markers still open and close.
    const bool block = n && n.is_element() && (shown_as_block(n) || span_of_blocks(n));
    if (n && n.is_element() && !line_break && !block && !(is_emphasis_element(n) && own_edge_blank(n, !after)) &&
        !own_edge_blank(node, after)) {
      nested = true;
    }
    bool blank_between = false;
    while (n && n.is_text()) {
      for (char ch : n.text()) blank_between = blank_between || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
      n = after ? n.next_sibling() : n.prev_sibling();
    }
    if (!blank_between && is_emphasis_element(n) && !own_edge_blank(n, !after) && !own_edge_blank(node, after)) {
      nested = true;
    }
  }
  // Stars in the text beside it, or beside an inline element around it,
  // can pair with its markers.
  for (NodeRef at = node; !nested && at && at.is_element() && !at.has_ns() && is_inline_element(at);
       at = at.parent()) {
    for (NodeRef side : {at.prev_sibling(), at.next_sibling()}) {
      nested = nested || (side && side.is_text() && side.text().find('*') != std::string::npos);
    }
  }
  return nested;
}

// "b", "strong", "i" or "em": the markers around the Markdown of its
// content, or its tags where the markers would not read back.
MaybeText emphasis_element(NodeRef node, Source source, std::string_view name) {
  // Markers come back as "strong" and "em" without attributes.
  if (node.attribute_count() > 0) return raw_inline(node, source);
  MaybeText inner = convert_inline_children(node, source);
  if (!inner) return std::nullopt;
  // A break at the edge would be trimmed off with the spaces there.
  *inner = keep_edge_breaks(std::move(*inner));
  // White space at an edge would move out of the markers, which close or
  // open nothing next to it: such emphasis keeps its tags around the
  // Markdown of its content, the white space inside them.
  if (text::starts_with_space(*inner) || text::ends_with_space(*inner)) {
    if (text::is_blank(*inner)) return std::nullopt;
    return "<" + std::string(name) + ">" + *inner + "</" + std::string(name) + ">";
  }
  const bool strong = name == "b" || name == "strong";
  // "***x***" reads back as emphasis around strong: strong text that
  // starts with emphasis keeps its tags around the Markdown instead, and
  // so do "b" and "i", which the markers do not give back.
  // Markers next to the inner ones form one run: only strong text at the
  // edge of emphasis ("***x**y*") and emphasis at the end of strong text
  // ("**a*b***") read back apart ("**x*y*", "*a*b**", "**a**b****" do
  // not). Other such emphasis keeps its tags too.
  const std::string_view t = text::trim(*inner);
  bool front_tags = false, back_tags = false;
  const std::size_t front = edge_stars(t, true, front_tags), back = edge_stars(t, false, back_tags);
  const bool nested = markers_may_pair_outside(node, name);
  const bool joins = nested || (front > 0 && front_tags) || (back > 0 && back_tags) ||
                     (strong ? back > 1 : (front > 0 && front != 2) || (back > 0 && back != 2));
  if (name == "b" || name == "i" || (strong && t.starts_with('*')) || joins) {
    MaybeText tagged = wrap_with_marker("*", *inner);
    if (!tagged) return std::nullopt;
    const std::size_t open = tagged->find('*'), close = tagged->rfind('*');
    tagged->replace(close, 1, "</" + std::string(name) + ">");
    tagged->replace(open, 1, "<" + std::string(name) + ">");
    return tagged;
  }
  return convert_emphasis(node, strong ? "**" : "*", *inner);
}

// An "a" element as a Markdown link, with its marker; its tags where it
// has no Markdown form.
MaybeText html_link(NodeRef node, Source source) {
  const std::string_view* href = node.attr("href");
  if (href == nullptr) return std::nullopt;
  // A link inside a link has no Markdown form.
  if (holds_link(node)) return raw_inline(node, source);
  MaybeText inner = convert_inline_children(node, source);
  if (!inner) return std::nullopt;
  // Text alone reads as the label of a storage link does.
  std::string label(text::trim(holds_only_text(node) ? without_autolink_escapes(*inner) : *inner));
  // A smart link's appearance travels in the link marker.
  dialect::LinkMarker marker;
  // The address, and the editor's own id, which the measure leaves out.
  std::size_t carried = node.attr("local-id") != nullptr ? 2 : 1;
  if (const std::string_view* card = node.attr("data-card-appearance")) {
    marker.card = *card;
    ++carried;
    // An embedded card's layout and width.
    for (auto [name, field] : {std::pair{"data-layout", &marker.card_layout}, {"data-width", &marker.card_width}}) {
      if (const std::string_view* value = node.attr(name); value != nullptr && !value->empty()) {
        *field = *value;
        ++carried;
      }
    }
    if (!dialect::parse_link_marker(dialect::link_marker(marker))) return raw_inline(node, source);
  }
  // Its title is the Markdown link's.
  std::string title;
  if (const std::string_view* own = node.attr("title")) {
    std::optional<std::string> in_title = markdown_title(*own);
    if (!in_title && !own->empty()) return raw_inline(node, source);
    title = in_title.value_or("");
    ++carried;
  }
  // A link without text would come back with its target as text; so
  // would one with other attributes come back without them.
  if (label.empty() || node.attribute_count() > carried) return raw_inline(node, source);
  // White space at the label's edges is the link's own: the label keeps it
  // as references.
  std::optional<std::string> edged = with_edge_spaces(*inner, label);
  if (!edged) return raw_inline(node, source);
  label = std::move(*edged);
  // A Markdown link to "#anchor" is a storage link to that anchor, and one
  // to an emoticon or date placeholder is that emoticon or date: the HTML
  // link keeps its tags.
  const bool our_scheme = href->starts_with("velmora-");
  if ((href->size() > 1 && href->front() == '#') ||
      (our_scheme && (parse_emoticon_placeholder(*href) || parse_time_placeholder(*href) ||
                      parse_instruction_placeholder(*href) || parse_comment_placeholder(*href) ||
                      parse_colour_placeholder(*href) ||
                      parse_macro_placeholder(*href)))) {
    return raw_inline(node, source);
  }
  // One to a page, user or status placeholder would be the storage link
  // it stands for: the HTML link keeps its tags, whose address the body
  // spells so that push leaves it as it is.
  if (our_scheme && storage_link_placeholder(*href)) return raw_inline(node, source);
  // One push cannot read whole it would refuse: the link stays as written.
  if (unread_placeholder(*href)) return raw_inline(node, source);
  // So would one whose address apply reads as a link into the pulled tree
  // be that storage link; the copy spells the address so that apply
  // leaves it.
  if (may_name_tree_target(*href)) return raw_inline(node, source);
  // The address of a pulled page reads as a link into the pulled tree; the
  // marker keeps the address itself.
  if (const PageUrlTarget* to_page = page_url_target(); to_page != nullptr && *to_page) {
    if (std::optional<std::string> local = (*to_page)(*href)) {
      marker.href = *href;
      return markdown_link(label, *local, title) + dialect::link_marker(marker);
    }
  }
  return markdown_link(label, *href, title) + dialect::link_marker(marker);
}

// An "img" element as a Markdown image, or as written.
MaybeText html_image(NodeRef node, Source source) {
  const std::string_view* src = node.attr("src");
  if (src == nullptr) return std::nullopt;
  // A size or a title has no Markdown form: the element stays as written.
  for (std::size_t i = 0; i < node.attribute_count(); ++i) {
    const storage::Attribute& a = node.attribute(i);
    if (a.ns != nullptr || (a.local != "src" && a.local != "alt")) return raw_inline(node, source);
  }
  const std::string_view* alt = node.attr("alt");
  // Push writes these as they are, and an attribute value reads them as
  // spaces. An address apply reads as an attachment or page of the pulled
  // tree stays spelt in the copy, as for links. A Markdown image always
  // has alternative text, so one without stays as written.
  if (alt == nullptr || alt->find_first_of("\t\n\r") != std::string::npos || may_name_tree_target(*src) ||
      unread_image_placeholder(*src)) {
    return raw_inline(node, source);
  }
  return markdown_image(alt ? escape_markdown_text(*alt) : std::string(), *src);
}

// A "code" element as a code span, or as written.
MaybeText code_element(NodeRef node, Source source) {
  // Code with markup inside, or with attributes, has no code-span form; it
  // stays as written.
  if (!holds_only_text(node) || node.attribute_count() > 0) return raw_inline(node, source);
  // The span keeps every character of the code, spaces at its ends
  // included. A line break inside reads back as a space (and could open a
  // block on the next line), so such code keeps its markup.
  const std::string_view code = element_text(node);
  // Empty code has no span form: "``" is text. Right after another span,
  // the backticks of both would form one run.
  const NodeRef prev = node.prev_sibling();
  if (code.empty() || text::has_line_break(code) ||
      (prev && prev.is_element() && !prev.has_ns() && prev.local() == "code")) {
    return raw_inline(node, source);
  }
  return dialect::code_span(code);
}

// Text in one colour as a placeholder link around its Markdown; nothing for
// any other span, for one in or around what pull writes as a link (Markdown
// nests no links), or one whose content would not read back as the label.
MaybeText coloured_span(NodeRef node, Source source) {
  const std::string_view* style = node.attr("style");
  if (style == nullptr || node.attribute_count() != 1 || !style->starts_with("color: ") || !style->ends_with(";")) {
    return std::nullopt;
  }
  const std::string_view colour = style->substr(7, style->size() - 8);
  if (colour.empty() || colour.find(';') != std::string_view::npos || text::trim(colour).size() != colour.size() ||
      inside_link(node)) {
    return std::nullopt;
  }
  const auto formatting = [](NodeRef n) {
    static constexpr std::string_view kFormatting[] = {"strong", "b", "em", "i", "code", "del", "s", "sub", "sup"};
    return !n.has_ns() && std::find(std::begin(kFormatting), std::end(kFormatting), n.local()) != std::end(kFormatting);
  };
  if (!only_text_and_elements_below(node, formatting)) return std::nullopt;
  MaybeText inner = convert_inline_children(node, source);
  // White space at the edge would move out of the label.
  if (!inner || inner->empty() || inner->find('\n') != std::string::npos || text::starts_with_space(*inner) ||
      text::ends_with_space(*inner)) {
    return std::nullopt;
  }
  return markdown_link(*inner, colour_placeholder_url(ColourPlaceholder{std::string(colour)}));
}

// A "span" element: its tags around its Markdown, or as written.
MaybeText span_element(NodeRef node, Source source) {
  if (MaybeText coloured = coloured_span(node, source)) return coloured;
  // Without attributes its tags stay around the Markdown of its content.
  if (node.attribute_count() == 0 && !has_block_child(node)) {
    MaybeText inner = convert_inline_children(node, source);
    if (!inner) return std::nullopt;
    if (inner->find('\n') == std::string::npos) return "<span>" + *inner + "</span>";
  }
  return raw_inline(node, source);
}

// Strikethrough keeps its element: GFM's "~~" comes back as "del", and
// otherwise the element stays markup around the Markdown of its content.
MaybeText strikethrough(NodeRef node, Source source, std::string_view name) {
  MaybeText inner = convert_inline_children(node, source);
  if (!inner) return std::nullopt;
  *inner = keep_edge_breaks(std::move(*inner));
  // "~~" next to punctuation may open or close nothing, depending on the
  // text around it; between letters or digits it always does.
  std::string_view t = text::trim(*inner);
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (name == "del" && !t.empty() && alnum(t.front()) && alnum(t.back()) && !followed_by_del(node)) {
    if (MaybeText marked = strikethrough_markers(node, *inner, t)) return marked;
  }
  if (inner->find('\n') != std::string::npos) return raw_inline(node, source);
  return "<" + std::string(name) + ">" + *inner + "</" + std::string(name) + ">";
}

// Test seam, inert unless set: VELMORA_TEST_MISCONVERT names an element
// (one that would stay markup) whose tags pull drops on purpose, so that the
// tests of pull's proof have a converter fault to keep as storage.
bool misconverted_on_purpose(std::string_view name) {
  const char* seam = std::getenv("VELMORA_TEST_MISCONVERT");
  return seam != nullptr && name == seam;
}

}  // namespace

MaybeText convert_inline_nodes(NodeRef node, Source source) {
  if (node.is_element() && node.has_ns() && node.ns() == dialect::kRiNamespace) return std::nullopt;
  if (node.is_element() && node.has_ns() && node.ns() == dialect::kAcNamespace) {
    if (node.local() == "link") return convert_link(node, source);
    if (node.local() == "image") return convert_image(node, source);
    if (node.local() == "emoticon") return convert_emoticon(node);
    if (node.local() == "placeholder") return convert_instruction(node);
    if (node.local() == "inline-comment-marker") return convert_comment_marker(node, source);
    if (node.local() == "structured-macro") {
      if (MaybeText anchor = convert_anchor_macro(node)) return anchor;
      if (MaybeText status = convert_status_macro(node)) return status;
      return convert_inline_macro(node);
    }
    return std::nullopt;
  }
  // Emphasis around a link, a lozenge or an image keeps its markers, as
  // around text.
  const bool emphasis = node.is_element() && !node.has_ns() && emphasis_kind(node.local()) != 0;
  if (!emphasis && contains_storage_element(node)) return tags_around_storage(node, source);
  if (!node.is_element()) return std::string();
  std::string_view name = node.local();
  if (name == "a") return html_link(node, source);
  if (name == "b" || name == "strong" || name == "i" || name == "em") return emphasis_element(node, source, name);
  if (name == "br") return has_kept_attributes(node) ? raw_inline(node, source) : MaybeText("  \n");
  if (name == "img") return html_image(node, source);
  if (name == "sup") {
    if (MaybeText reference = convert_footnote_reference(node, source)) return reference;
  }
  if (name == "code") return code_element(node, source);
  if (name == "span") return span_element(node, source);
  if ((name == "del" || name == "s") && node.attribute_count() == 0 && !has_block_child(node)) {
    return strikethrough(node, source, name);
  }
  if (name == "time") {
    if (MaybeText date = convert_time(node)) return date;
    return raw_inline(node, source);
  }
  if (misconverted_on_purpose(name)) return convert_inline_children(node, source);
  if (name == "u" || name == "big" || name == "sub" || name == "sup" || name == "small") {
    return raw_inline(node, source);
  }
  // A paragraph inside text would come back as part of the text around it:
  // it keeps its block as storage. Any other element Markdown has no mark
  // for keeps its markup, which says how the text looks (keyboard keys,
  // inserted text, quotes, citations).
  if (name == "p") return std::nullopt;
  return raw_inline(node, source);
}

MaybeText convert_inline_comment(NodeRef comment, Source source) {
  const std::string_view s = node_source(comment, source);
  // CommonMark reads a start such as "<!--a-@b>" or "<?a@b>" as an email
  // autolink, not as the comment or instruction.
  if (starts_email_autolink(s)) return std::nullopt;
  // A processing instruction is inline HTML as it is, on one line.
  if (comment.kind() == storage::NodeKind::ProcessingInstruction) {
    if (!s.starts_with("<?") || !s.ends_with("?>") || text::has_line_break(s)) {
      return std::nullopt;
    }
    // CommonMark pairs each "?" inside with the character after it: an odd
    // run of them before the end takes the end's "?", and the instruction
    // is text.
    std::size_t marks = 0;
    while (marks + 4 < s.size() && s[s.size() - 3 - marks] == '?') ++marks;
    if (marks % 2 == 1) return std::nullopt;
    return std::string(s);
  }
  // One push would read as a marker of the dialect, or refuse, is no
  // comment of text.
  if (!s.starts_with("<!--") || !s.ends_with("-->") || s.size() < 7 || s.starts_with(dialect::kMarkerStart)) {
    return std::nullopt;
  }
  // CommonMark reads no comment that starts with ">" or "->", and a line
  // break could leave a blank line that ends the paragraph.
  const std::string_view inner = s.substr(4, s.size() - 7);
  if (inner.starts_with('>') || inner.starts_with("->") || text::has_line_break(s)) {
    return std::nullopt;
  }
  return std::string(s);
}

namespace {

bool cdata_white_space(std::string_view written) {
  for (std::size_t at = written.find("<![CDATA["); at != std::string_view::npos;
       at = written.find("<![CDATA[", at)) {
    at += 9;
    const std::size_t close = std::min(written.find("]]>", at), written.size());
    const std::string_view body = written.substr(at, close - at);
    if (body.find_first_of("\t\n\r") != std::string_view::npos || body.find("  ") != std::string_view::npos ||
        body.starts_with(' ') || body.ends_with(' ')) {
      return true;
    }
    at = close;
  }
  return false;
}

}  // namespace

MaybeText convert_inline_children(NodeRef node, Source source) {
  return convert_inline_run(node.first_child(), NodeRef(), source);
}

MaybeText convert_inline_run(NodeRef first, NodeRef stop, Source source) {
  std::string out;
  // The Markdown of inline content is seldom longer than its storage: room
  // for that much at once, unless it is short enough to fit without.
  if (first) {
    const std::size_t end = stop ? stop.begin() : first.parent().end();
    if (end > first.begin() + 32) out.reserve(end - first.begin());
  }
  for (NodeRef c = first; c && c != stop; c = c.next_sibling()) {
    if (c.kind() == storage::NodeKind::Comment || c.kind() == storage::NodeKind::ProcessingInstruction) {
      // A comment at the start of a line would open an HTML block.
      if (text::trim(out).empty() || out.back() == '\n') return std::nullopt;
      MaybeText comment = convert_inline_comment(c, source);
      if (!comment) return std::nullopt;
      out += *comment;
    } else if (c.is_element() && !c.has_ns() && c.local() == "br" && !has_kept_attributes(c) &&
               (text::trim(out).empty() || out.back() == '\n' || only_blank_after(c))) {
      // A hard break at either edge, or right after another, would be
      // trimmed or read as a blank line: it stays as markup.
      out += "<br />";
    } else if (c.is_element()) {
      MaybeText piece = convert_inline_nodes(c, source);
      if (!piece) return std::nullopt;
      append_inline(out, *piece);
    } else if (c.is_text()) {
      if (!append_text_node(out, c, source)) return std::nullopt;
    }
  }
  return out;
}

bool append_text_node(std::string& out, NodeRef text_node, Source source) {
  // A CDATA section shows its white space as written; Markdown text would
  // collapse it.
  if (cdata_white_space(node_source(text_node, source))) return false;
  append_inline_text(out, text_node.text());
  return true;
}

void append_inline(std::string& out, std::string_view piece) {
  // Text is escaped one node at a time: a "!" where a link follows would
  // make the link an image.
  if (!piece.empty() && !out.empty()) {
    if (out.back() == '!' && piece.front() == '[') {
      std::size_t backslashes = 0;
      while (backslashes + 1 < out.size() && out[out.size() - 2 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) out.insert(out.size() - 1, "\\");
    }
  }
  // A space right before a hard break would be taken into the break's own
  // spaces: it is written as a reference.
  if (piece == "  \n" && !out.empty() && out.back() == ' ') {
    out.back() = '&';
    out += "#32;";
    out += piece;
    return;
  }
  // Spaces moved out of emphasis meet the spaces of the text next to it;
  // pulled text never holds two in a row.
  if (!piece.empty() && piece.front() == ' ' && !out.empty() && out.back() == ' ') piece.remove_prefix(1);
  out += piece;
}

namespace {

// Where the first hard break ("  \n") at or after `from` begins, or npos. A
// line feed is rarer than a space: it is the byte looked for.
std::size_t find_break(std::string_view text, std::size_t from) {
  for (std::size_t line_end = text.find('\n', from + 2); line_end != std::string_view::npos;
       line_end = text.find('\n', line_end + 1)) {
    if (text[line_end - 1] == ' ' && text[line_end - 2] == ' ') return line_end - 2;
  }
  return std::string_view::npos;
}

}  // namespace

std::string keep_edge_breaks(std::string text) {
  constexpr std::string_view kBreak = "  \n";
  std::size_t at = 0;
  while ((at = find_break(text, at)) != std::string::npos) {
    const std::size_t newline = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const std::size_t after = at + kBreak.size();
    const std::size_t end = std::min(text.find('\n', after), text.size());
    // A line of nothing but such breaks is no text either: at the start of
    // a paragraph it would be read as an HTML block.
    if (blank_but_breaks(std::string_view(text).substr(begin, at - begin)) ||
        text::is_blank(std::string_view(text).substr(after, end - after))) {
      text.replace(at, kBreak.size(), "<br />");
      at += 6;
    } else {
      at = after;
    }
  }
  return text;
}

namespace {

// Appends a stretch of text without white space beyond ASCII: its words
// escaped, one space for white space at either end. No space opens it after
// a space or a line break (a hard break's: a space there would be read back
// from the line break push writes after the break, and in a list item it
// would indent the line past the item's content).
void append_words(std::string& out, std::string_view text) {
  if (text.empty()) return;
  const bool opens = text::is_ascii_space(text.front()), closes = text::is_ascii_space(text.back());
  const bool space_before = !out.empty() && (out.back() == ' ' || out.back() == '\n');
  if (opens && !space_before) out += ' ';
  const std::size_t size = out.size();
  append_escaped_markdown_words(out, text);
  // A blank stretch is one space.
  if (closes && out.size() > size) out += ' ';
}

bool eight_ascii(const char* p) {
  std::uint64_t eight;
  std::memcpy(&eight, p, 8);
  return (eight & 0x8080808080808080u) == 0;
}

// The start of the next white-space character beyond ASCII at or after
// `from`, and its length; the text's size when there is none. Only a lead
// byte of two or three bytes starts one.
std::size_t wide_space_from(std::string_view text, std::size_t from, std::size_t& length) {
  for (std::size_t i = from; i < text.size();) {
    // Eight bytes of ASCII at once: most text is.
    if (i + 8 <= text.size() && eight_ascii(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xC0 && b <= 0xEF && (length = text::white_space_at(text, i)) > 0) return i;
    ++i;
  }
  return text.size();
}

}  // namespace

void append_inline_text(std::string& out, std::string_view text) {
  // Only spaces, tabs and line breaks collapse. A no-break space, a line
  // separator and the other white space beyond ASCII come back as written,
  // as references where they are easy to see (and where no trimming or
  // collapsing of the Markdown can reach them).
  std::size_t pos = 0, length = 0;
  while (true) {
    const std::size_t wide = wide_space_from(text, pos, length);
    append_words(out, text.substr(pos, wide - pos));
    if (wide == text.size()) return;
    out += wide_space_reference(text.substr(wide, length));
    pos = wide + length;
  }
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
