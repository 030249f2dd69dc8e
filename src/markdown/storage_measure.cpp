#include "markdown/storage_measure.h"

#include "markdown/storage_to_markdown.h"
#include "markdown/storage_xml.h"

#include "downwrite/common.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace velmora {
namespace {

std::string wrap(std::string_view storage) {
  return "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + std::string(storage) +
         "</root>";
}

constexpr std::string_view kAc = "urn:velmora-ac";
constexpr std::string_view kRi = "urn:velmora-ri";

using storage::NodeKind;
using storage::NodeRef;

bool is_html(NodeRef e, std::string_view local) { return e.is_element() && e.ns().empty() && e.local() == local; }

constexpr std::array<std::string_view, 38> kHtmlBlocks = {
    "address", "article", "aside",  "blockquote", "body",   "caption", "center", "col",     "colgroup", "dd",
    "details", "dir",     "div",    "dl",         "dt",     "fieldset", "figcaption", "figure", "footer", "form",
    "h1",      "h2",      "h3",     "h4",         "h5",     "h6",      "header", "hr",      "li",       "main",
    "nav",     "ol",      "p",      "pre",        "section", "table",   "ul",     "summary"};
constexpr std::array<std::string_view, 6> kTableParts = {"tbody", "thead", "tfoot", "tr", "td", "th"};
// Not shown at all: no white space beside them shows either.
constexpr std::array<std::string_view, 7> kHidden = {"head", "link", "meta", "script", "style", "template", "title"};
constexpr std::array<std::string_view, 13> kAcBlocks = {
    "layout", "layout-section", "layout-cell", "rich-text-body", "plain-text-body", "parameter", "task-list",
    "task", "task-id", "task-uuid", "task-status", "task-body", "adf-extension"};

// Blocks whose text is one line: a macro among their text is inline.
bool is_text_block(NodeRef e) {
  if (e.ns().empty()) {
    for (std::string_view n : {"p", "h1", "h2", "h3", "h4", "h5", "h6", "dt", "caption", "summary"}) {
      if (e.local() == n) return true;
    }
    return false;
  }
  return e.is(kAc, "task-body") || e.is(kAc, "link-body");
}

bool is_block(NodeRef e);

bool is_macro(NodeRef e) { return e.is(kAc, "structured-macro") || e.is(kAc, "macro"); }

// A macro is a block unless it stands in a line of text: in a paragraph, a
// heading or an inline element, or beside text or inline elements (with
// only macros and comments between, up to the nearest block on either side).
bool macro_is_block(NodeRef macro) {
  NodeRef parent = macro.parent();
  // The root that wraps the body is a block.
  const bool body = parent.parent().kind() == NodeKind::Root;
  if (!body && (is_text_block(parent) || !is_block(parent))) return false;
  // Back to the block before the macro, then on to the block after it.
  NodeRef first = macro;
  for (NodeRef p = macro.prev_sibling(); p && (is_macro(p) || !is_block(p)); p = p.prev_sibling()) first = p;
  for (NodeRef s = first; s; s = s.next_sibling()) {
    if (s == macro || is_macro(s)) continue;
    if (s.is_text()) {
      for (char c : s.text()) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
      }
    } else if (s.is_element()) {
      if (!is_block(s)) return false;
      break;
    }
  }
  return true;
}

bool is_block(NodeRef e) {
  if (!e.is_element()) return false;
  if (e.ns().empty()) {
    for (std::string_view n : kHtmlBlocks) {
      if (e.local() == n) return true;
    }
    for (std::string_view n : kTableParts) {
      if (e.local() == n) return true;
    }
    for (std::string_view n : kHidden) {
      if (e.local() == n) return true;
    }
    return false;
  }
  if (e.ns() != kAc) return false;
  if (e.local() == "structured-macro" || e.local() == "macro") return macro_is_block(e);
  for (std::string_view n : kAcBlocks) {
    if (e.local() == n) return true;
  }
  return e.local().starts_with("adf-");
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text shown as it is written: in pre, code and the plain bodies of macros
// and links. (CDATA sections are, too: see `WhiteSpace::text`.)
bool verbatim(NodeRef text) {
  for (NodeRef p = text.parent(); p && p.kind() == NodeKind::Element; p = p.parent()) {
    if (is_html(p, "pre") || is_html(p, "code") || p.is(kAc, "plain-text-body") ||
        p.is(kAc, "plain-text-link-body")) {
      return true;
    }
  }
  return false;
}

// White space as a browser shows it: every run of spaces, tabs and line
// breaks one space; none after another space (across inline elements too),
// at the edge of a block, between blocks or directly after a line break.
// U+00A0 is not white space.
class WhiteSpace {
 public:
  explicit WhiteSpace(std::string_view source) : source_(source) {}

  void walk(NodeRef node) {
    for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
      if (c.is_text()) {
        text(c);
      } else if (c.is_element()) {
        if (is_block(c)) {
          edge();
          walk(c);
          edge();
        } else if (is_html(c, "br")) {
          walk(c);
          after_space_ = true;
          last_ = nullptr;
        } else if (!c.first_child()) {
          atom();  // an image, an emoticon, a resource: shown, not white
        } else if (c.is(kAc, "structured-macro") || c.is(kAc, "macro")) {
          // A macro in a line of text (a status lozenge) shows as one thing;
          // its parameters are a flow of their own.
          const bool after_space = after_space_;
          std::string* last = last_;
          after_space_ = true;
          last_ = nullptr;
          walk(c);
          edge();
          after_space_ = after_space;
          last_ = last;
          atom();
        } else {
          walk(c);
        }
      }
    }
  }
  void finish() { edge(); }

  const std::string& shown(NodeRef text) const { return texts_.at(text.index()); }

 private:
  void text(NodeRef t) {
    std::string& out = texts_[t.index()];
    if (verbatim(t)) {
      out = t.text();
      if (!out.empty()) atom();
      return;
    }
    const std::string_view written = source_.substr(t.begin(), t.end() - t.begin());
    if (written.find("<![CDATA[") == std::string_view::npos) {
      flow(t.text(), out);
      return;
    }
    // The parser joins CDATA sections and the text around them into one
    // node: only what is inside a section keeps its white space.
    for (std::size_t pos = 0; pos < written.size();) {
      std::size_t open = written.find("<![CDATA[", pos);
      if (open == std::string_view::npos) open = written.size();
      if (open > pos) flow(decoded(written.substr(pos, open - pos)), out);
      if (open == written.size()) break;
      const std::size_t body = open + 9;
      std::size_t close = written.find("]]>", body);
      if (close == std::string_view::npos) close = written.size();
      if (close > body) {
        out += written.substr(body, close - body);
        atom();
      }
      pos = std::min(close + 3, written.size());
    }
  }
  void flow(std::string_view text, std::string& out) {
    for (char c : text) {
      if (!is_white(c)) {
        out += c;
        after_space_ = false;
      } else if (!after_space_) {
        out += ' ';
        after_space_ = true;
      }
    }
    if (!out.empty()) last_ = out.back() == ' ' && after_space_ ? &out : nullptr;
  }
  // Text as written, its references decoded.
  static std::string decoded(std::string_view written) {
    if (written.find('&') == std::string_view::npos) return std::string(written);
    auto doc = storage::parse_document("<root>" + std::string(written) + "</root>");
    if (!doc) return std::string(written);
    NodeRef text = doc->root().first_child().first_child();
    return text && text.is_text() ? std::string(text.text()) : std::string();
  }
  void atom() {
    after_space_ = false;
    last_ = nullptr;
  }
  // A space before the edge of a block shows nothing.
  void edge() {
    if (last_ != nullptr && !last_->empty() && last_->back() == ' ') last_->pop_back();
    last_ = nullptr;
    after_space_ = true;
  }

  std::string_view source_;
  std::map<std::uint32_t, std::string> texts_;
  bool after_space_ = true;
  std::string* last_ = nullptr;
};

}  // namespace

bool is_bookkeeping_attribute(std::string_view element, std::string_view prefix, std::string_view local,
                              std::string_view value) {
  if (prefix == "ac" && (local == "macro-id" || local == "schema-version" || local == "local-id")) return true;
  if (prefix == "ri" && local == "version-at-save") return true;
  if (element == "table" && prefix.empty()) {
    if (local == "data-layout") return value == "default";
    if (local == "class") {
      std::istringstream words{std::string(value)};
      std::string w;
      while (words >> w) {
        if (w != "confluenceTable" && w != "wrapped") return false;
      }
      return true;
    }
  }
  return false;
}

namespace {

bool bookkeeping(NodeRef e, const storage::Attribute& a) {
  const std::string_view ns = a.ns ? std::string_view(*a.ns) : std::string_view();
  const std::string_view prefix = ns == kAc ? "ac" : ns == kRi ? "ri" : ns.empty() ? "" : "?";
  return is_bookkeeping_attribute(e.ns().empty() ? e.local() : std::string_view(), prefix, a.local, a.value);
}

class Printer {
 public:
  Printer(const WhiteSpace& white, std::string& out) : white_(white), out_(out) {}

  // Macro parameters compare in name order: storage keeps no meaning in theirs.
  void children(NodeRef node, int depth) {
    std::vector<std::string> parameters;
    auto flush = [&] {
      std::sort(parameters.begin(), parameters.end());
      for (const std::string& p : parameters) out_ += p;
      parameters.clear();
    };
    for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
      if (c.is(kAc, "parameter")) {
        std::string one;
        Printer(white_, one).node(c, depth);
        parameters.push_back(std::move(one));
        continue;
      }
      // White space between parameters shows nothing and splits nothing.
      std::string one;
      Printer(white_, one).node(c, depth);
      if (one.empty()) continue;
      flush();
      out_ += one;
    }
    flush();
  }

  void node(NodeRef c, int depth) {
    const std::string indent(depth * 2, ' ');
    const std::string_view source = c.document()->source();
    switch (c.kind()) {
      case NodeKind::Text: {
        const std::string& t = white_.shown(c);
        if (!t.empty()) out_ += indent + "\"" + t + "\"\n";
        return;
      }
      case NodeKind::Comment:
      case NodeKind::ProcessingInstruction:
        out_ += indent + std::string(source.substr(c.begin(), c.end() - c.begin())) + "\n";
        return;
      case NodeKind::Element: {
        std::vector<std::string> attrs;
        for (std::size_t i = 0; i < c.attribute_count(); ++i) {
          const storage::Attribute& a = c.attribute(i);
          if (bookkeeping(c, a)) continue;
          attrs.push_back((a.ns ? *a.ns + ":" : std::string()) + std::string(a.local) + "=" + std::string(a.value));
        }
        std::sort(attrs.begin(), attrs.end());
        out_ += indent + "<" + std::string(c.ns()) + ":" + std::string(c.local());
        for (const std::string& a : attrs) out_ += " " + a;
        out_ += ">\n";
        children(c, depth + 1);
        return;
      }
      case NodeKind::Root:
        children(c, depth);
        return;
    }
  }

 private:
  const WhiteSpace& white_;
  std::string& out_;
};

}  // namespace

std::string normalized_storage(std::string_view storage) {
  auto doc = storage::parse_document(wrap(storage));
  if (!doc) return {};
  // The wrapping root element is the one child of the document.
  NodeRef root = doc->root().first_child();
  while (root && !root.is_element()) root = root.next_sibling();
  WhiteSpace white(doc->source());
  white.walk(root);
  white.finish();
  std::string out;
  Printer(white, out).children(root, 0);
  return out;
}

namespace {

// A line of the normal form as a person reads the page: namespace URIs as
// their prefixes, no indent.
std::string readable(std::string_view line) {
  std::string out(line.substr(line.find_first_not_of(' ') == std::string_view::npos ? line.size()
                                                                                   : line.find_first_not_of(' ')));
  for (auto [uri, prefix] : {std::pair{std::string_view("urn:velmora-ac:"), std::string_view("ac:")},
                             std::pair{std::string_view("urn:velmora-ri:"), std::string_view("ri:")}}) {
    for (std::size_t at = out.find(uri); at != std::string::npos; at = out.find(uri, at + prefix.size())) {
      out.replace(at, uri.size(), prefix);
    }
  }
  if (out.starts_with("<:")) out.erase(1, 1);
  if (out.starts_with("\"")) out = "text " + out;
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::optional<BodyDifference> first_difference(std::string_view stored, std::string_view written) {
  if (stored == written) return std::nullopt;
  const std::vector<std::string_view> a = lines_of(stored);
  const std::vector<std::string_view> b = lines_of(written);
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return BodyDifference{readable(i < a.size() ? a[i] : b[i])};
}

}  // namespace

namespace {
namespace legacy {

// A line end in the list of words.
constexpr std::string_view kLineEnd = "\n";

bool among(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One name for the elements a browser shows alike.
std::string canonical(std::string name) {
  if (name == "strong") return "b";
  if (name == "em") return "i";
  if (name == "strike" || name == "del") return "s";
  if (name == "tt") return "code";
  return name;
}

bool is_block(std::string_view name) {
  if (name.starts_with("ac:")) {
    // Macros and their parts stand apart from the text around them; links,
    // images, markers and any other name are in the line.
    return name.starts_with("ac:adf-") ||
           among(name, {"ac:structured-macro", "ac:macro", "ac:rich-text-body", "ac:plain-text-body",
                        "ac:parameter", "ac:layout", "ac:layout-section", "ac:layout-cell", "ac:task-list",
                        "ac:task", "ac:task-id", "ac:task-uuid", "ac:task-status", "ac:task-body"});
  }
  return among(name, {"address", "article", "aside", "blockquote", "body", "caption", "center", "col", "colgroup",
                      "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
                      "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html",
                      "li", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table", "tbody",
                      "td", "tfoot", "th", "thead", "tr", "ul"});
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Text shown with its white space as written.
bool is_verbatim(std::string_view name) {
  return among(name, {"pre", "textarea", "listing", "xmp", "plaintext", "ac:plain-text-body",
                      "ac:plain-text-link-body"});
}

// Nothing of these shows on the page.
bool is_hidden(std::string_view name) {
  return among(name, {"head", "script", "style", "template", "title", "noscript"});
}

// Without attributes these only group what they hold: the page shows the
// same without them (paragraphs and other blocks show as the lines they end).
bool groups_only(std::string_view name) {
  return among(name, {"html", "body", "p", "div", "span", "font", "tbody", "thead", "tfoot"});
}

// A storage element's name: "ac:" or "ri:" and a name.
bool is_storage_name(std::string_view name) {
  if (!(name.starts_with("ac:") || name.starts_with("ri:")) || name.size() == 3) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

// Formatting of the words inside: what a browser shows is which words carry
// it, however many elements (a parser's re-nesting splits one in two).
bool formats_words(std::string_view name) {
  return among(name, {"b", "i", "s", "u", "ins", "code", "span", "font", "sub", "sup", "small", "big", "mark",
                      "cite", "abbr", "kbd", "samp", "var", "dfn"});
}

// Between a word and the formatting it carries.
constexpr char kFormats = '\x1f';

// Shown even with nothing in it; any other element without attributes that
// holds no text or shown element (empty formatting, an empty table or
// heading) shows nothing.
bool shows_when_empty(std::string_view name) {
  return is_storage_name(name) ||
         among(name, {"img", "hr", "iframe", "embed", "object", "video", "audio", "canvas", "input", "textarea",
                      "select", "button", "svg", "math", "td", "th", "tr", "li", "a"});
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An element no browser knows shows nothing of its own, only what it holds
// (a name mangled in the editor: "<riu:ser", "<h2.<p>"); storage elements
// are known by their own readers.
bool shows_nothing_itself(const GumboNode& node, std::string_view name) {
  return node.v.element.tag == GUMBO_TAG_UNKNOWN && node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
         !is_storage_name(name);
}

std::string collapsed(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_white(c)) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// An address as a browser reads it: what may not stand in one written as
// the percent-encoded bytes that stand for it.
std::string url_as_read(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// All text below `node`, as written.
std::string text_below(const GumboNode& node) {
  std::string out;
  std::vector<const GumboNode*> stack{&node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (downwrite::is_text(*n)) {
      out += n->v.text.text ? n->v.text.text : "";
    } else if (const GumboVector* kids = downwrite::node_children(*n)) {
      for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
    }
  }
  return out;
}

// What a browser shows of a body: `words` in order (a word, a line of
// verbatim text, or a line end; each with the formatting it carries), and
// the other elements it shows, sorted.
struct Reading {
  std::vector<std::string> words;
  std::vector<std::string> elements;
};

class Reader {
 public:
  Reading read(const GumboNode& root) {
    struct Frame {
      const GumboNode* node;
      std::string name;
      unsigned next = 0;
      std::size_t chars = 0, elements = 0, line_ends = 0;
      bool format = false;
    };
    std::vector<Frame> stack;
    auto enter = [&](const GumboNode& node) {
      if (downwrite::is_text(node)) {
        text(node.v.text.text ? node.v.text.text : "");
        return;
      }
      if (!downwrite::is_element(node) && node.type != GUMBO_NODE_DOCUMENT) return;  // comments show nothing
      std::string name = canonical(downwrite::node_name(node));
      if (is_hidden(name)) return;
      if (name == "br") {
        edge();
        return;
      }
      if (is_block(name)) edge();
      if (is_verbatim(name)) ++verbatim_;
      if (name == "pre") ++pre_;
      if (name == "ac:parameter") ++parameter_;
      // A line end the first text inside writes belongs to what is before.
      const std::size_t line_ends = line_ends_ + ((pending_edge_ || breaks_ > 0) && !out_.words.empty() ? 1 : 0);
      // Inside preformatted text, code is what the text is already; a plain
      // span or font formats nothing.
      bool format = false;
      if (node.type != GUMBO_NODE_DOCUMENT && formats_words(name) && !(name == "code" && pre_ > 0)) {
        const std::vector<std::string> attrs = attributes(node, name);
        if (!attrs.empty() || !groups_only(name)) {
          active_.push_back(key(name, attrs));
          formats_stale_ = true;
          format = true;
        }
      }
      stack.push_back(Frame{&node, std::move(name), 0, chars_, out_.elements.size(), line_ends, format});
    };
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector* kids = downwrite::node_children(*top.node);
      if (kids != nullptr && top.next < kids->length) {
        enter(*static_cast<const GumboNode*>(kids->data[top.next++]));
        continue;
      }
      Frame done = std::move(stack.back());
      stack.pop_back();
      if (done.format) {
        active_.pop_back();
        formats_stale_ = true;
      }
      leave(done.node, done.name, done.chars, done.elements, done.line_ends);
    }
    flush();
    std::sort(out_.elements.begin(), out_.elements.end());
    return std::move(out_);
  }

 private:
  void leave(const GumboNode* node, const std::string& name, std::size_t chars, std::size_t elements,
             std::size_t line_ends) {
    if (node->type == GUMBO_NODE_DOCUMENT) return;
    if (is_verbatim(name)) --verbatim_;
    if (name == "pre") --pre_;
    if (name == "ac:parameter") --parameter_;
    if (is_block(name)) edge();
    if (shows_nothing_itself(*node, name) || formats_words(name)) return;
    const bool shows = chars_ > chars || out_.elements.size() > elements;
    std::vector<std::string> attrs = attributes(*node, name);
    if (attrs.empty()) {
      if (groups_only(name)) return;
      if (!shows && !shows_when_empty(name)) return;
      // A heading left open holds the paragraphs after it: its editor meant
      // it to end, and no reader takes them for a heading.
      if (is_heading(name) && line_ends_ > line_ends) return;
    }
    std::string element = key(name, attrs);
    // A macro parameter is known by its value, not by where it stands.
    if (name == "ac:parameter") element += collapsed(text_below(*node));
    out_.elements.push_back(std::move(element));
  }

  static std::string key(std::string_view name, const std::vector<std::string>& attrs) {
    std::string out = "<" + std::string(name);
    for (const std::string& a : attrs) out += " " + a;
    return out + ">";
  }

  static std::vector<std::string> attributes(const GumboNode& node, std::string_view element) {
    std::vector<std::string> out;
    const GumboVector& attrs = node.v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      const std::string_view name = a->name ? a->name : "";
      const std::string value = collapsed(a->value ? a->value : "");
      const std::size_t colon = name.find(':');
      const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
      const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      if (is_bookkeeping_attribute(element, prefix, local, value)) continue;
      // An empty source, text alternative or title shows what none shows.
      if (value.empty() && (name == "alt" || name == "title" || name == "src")) continue;
      out.push_back(std::string(name) + "=\"" + (name == "src" || name == "href" ? url_as_read(value) : value) + "\"");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void text(std::string_view text) {
    if (parameter_ > 0) return;  // read with its parameter
    if (verbatim_ > 0) {
      // Its lines as written, across the elements in it; line breaks at
      // its end show nothing.
      for (char c : text) {
        if (c == '\n') {
          flush();
          ++breaks_;
        } else if (c != '\r') {
          append(c);
        }
      }
      return;
    }
    for (char c : text) {
      if (is_white(c)) {
        flush();
      } else {
        append(c);
      }
    }
  }

  void append(char c) {
    if (formats_stale_) {
      word_formats_.insert(active_.begin(), active_.end());
      formats_stale_ = false;
    }
    word_ += c;
    ++chars_;
  }

  void emit(std::string word) {
    if (!out_.words.empty() && (breaks_ > 0 || pending_edge_)) {
      line_end();
      // Empty lines of preformatted text show.
      for (; breaks_ > 1; --breaks_) {
        out_.words.emplace_back();
        line_end();
      }
    }
    breaks_ = 0;
    pending_edge_ = false;
    ++chars_;
    out_.words.push_back(std::move(word));
  }
  void flush() {
    if (word_.empty()) return;
    std::string word = std::exchange(word_, {});
    if (!word_formats_.empty()) {
      word += kFormats;
      for (const std::string& f : word_formats_) word += f;
    }
    emit(std::move(word));
    word_formats_.clear();
    formats_stale_ = true;
  }
  void line_end() {
    out_.words.emplace_back(kLineEnd);
    ++line_ends_;
  }
  // A block's edge or a line break: what comes next starts a line.
  void edge() {
    flush();
    pending_edge_ = true;
    breaks_ = 0;
  }

  Reading out_;
  std::string word_;
  // The formatting open now, and that the word being read carries.
  std::vector<std::string> active_;
  std::set<std::string> word_formats_;
  bool formats_stale_ = true;
  std::size_t chars_ = 0, line_ends_ = 0;
  // Line breaks of preformatted text not yet followed by text.
  std::size_t breaks_ = 0;
  bool pending_edge_ = false;
  int verbatim_ = 0, pre_ = 0, parameter_ = 0;
};

// CDATA sections hold text; an HTML parser would read them as comments
// that end at their first ">".
std::string cdata_as_text(std::string_view body) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = body.find("<![CDATA["); at != std::string_view::npos; at = body.find("<![CDATA[", pos)) {
    std::size_t end = body.find("]]>", at + 9);
    if (end == std::string_view::npos) end = body.size();
    out.append(body.substr(pos, at - pos));
    for (char c : body.substr(at + 9, end - at - 9)) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else out.push_back(c);
    }
    pos = std::min(end + 3, body.size());
  }
  if (pos == 0) return std::string(body);
  out.append(body.substr(pos));
  return out;
}

Reading read(std::string_view body) {
  // Each storage element is read as pull reads it: on its own.
  const std::string html = cdata_as_text(legacy_body_as_read(body));
  GumboOptions options = kGumboDefaultOptions;
  // The error list copies the open elements each time; deep input makes
  // that grow without bound, and the tree is the same without it.
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output == nullptr) return {};
  Reading reading = Reader().read(*output->document);
  gumbo_destroy_output(&options, output);
  return reading;
}

std::string_view text_of(std::string_view word) { return word.substr(0, word.find(kFormats)); }
std::string_view formats_of(std::string_view word) {
  const std::size_t at = word.find(kFormats);
  return at == std::string_view::npos ? std::string_view() : word.substr(at + 1);
}

std::string in_quotes(std::string_view word) { return "\"" + std::string(word) + "\""; }

// A word as the measure writes it: its text, then its formatting.
std::string shown(std::string_view word) {
  const std::string_view formats = formats_of(word);
  return in_quotes(text_of(word)) + (formats.empty() ? "" : " " + std::string(formats));
}

// The first formatting one of two words carries and the other does not.
std::string formatting_between(std::string_view a, std::string_view b) {
  auto split = [](std::string_view formats) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < formats.size();) {
      const std::size_t end = formats.find('>', at);
      out.push_back(formats.substr(at, end - at + 1));
      at = end + 1;
    }
    return out;
  };
  const std::vector<std::string_view> x = split(formats_of(a)), y = split(formats_of(b));
  for (std::string_view f : x) {
    if (std::find(y.begin(), y.end(), f) == y.end()) return std::string(f);
  }
  for (std::string_view f : y) {
    if (std::find(x.begin(), x.end(), f) == x.end()) return std::string(f);
  }
  return {};
}

// The text from word `i` to the end of its line, as a person finds it.
std::string text_at(const std::vector<std::string>& words, std::size_t i) {
  if (words[i] == kLineEnd) {
    return i + 1 < words.size() ? "line break before " + text_at(words, i + 1) : "line break";
  }
  std::string out;
  for (std::size_t k = i; k < words.size() && k < i + 8 && words[k] != kLineEnd; ++k) {
    if (!out.empty()) out += ' ';
    out += text_of(words[k]);
  }
  return "text " + in_quotes(out);
}

std::optional<BodyDifference> difference(const Reading& a, const Reading& b) {
  std::size_t i = 0;
  while (i < a.words.size() && i < b.words.size() && a.words[i] == b.words[i]) ++i;
  if (i < a.words.size() && i < b.words.size() && text_of(a.words[i]) == text_of(b.words[i])) {
    return BodyDifference{formatting_between(a.words[i], b.words[i]) + " on " + text_at(a.words, i)};
  }
  if (i < a.words.size()) return BodyDifference{text_at(a.words, i)};
  if (i < b.words.size()) return BodyDifference{text_at(b.words, i)};
  // Both sorted: the first element one holds more often than the other.
  std::size_t j = 0, k = 0;
  while (j < a.elements.size() && k < b.elements.size()) {
    if (a.elements[j] == b.elements[k]) {
      ++j;
      ++k;
    } else {
      return BodyDifference{a.elements[j] < b.elements[k] ? a.elements[j] : b.elements[k]};
    }
  }
  if (j < a.elements.size()) return BodyDifference{a.elements[j]};
  if (k < b.elements.size()) return BodyDifference{b.elements[k]};
  return std::nullopt;
}

}  // namespace legacy
}  // namespace

std::string legacy_measure(std::string_view body) {
  const legacy::Reading reading = legacy::read(body);
  std::string out;
  for (const std::string& w : reading.words) out += (w == legacy::kLineEnd ? std::string("/") : legacy::shown(w)) + "\n";
  for (const std::string& e : reading.elements) out += e + "\n";
  return out;
}

std::optional<BodyDifference> body_difference(std::string_view stored, std::string_view written) {
  if (!storage::is_well_formed_fragment(stored)) return legacy::difference(legacy::read(stored), legacy::read(written));
  return first_difference(normalized_storage(stored), normalized_storage(written));
}

}  // namespace velmora
