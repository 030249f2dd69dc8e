#include "markdown/storage_measure.h"

#include "markdown/storage_xml.h"

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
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

// Editor bookkeeping that says nothing about the page.
bool bookkeeping(NodeRef e, const storage::Attribute& a) {
  const std::string_view ns = a.ns ? std::string_view(*a.ns) : std::string_view();
  if (ns == kAc && (a.local == "macro-id" || a.local == "schema-version" || a.local == "local-id")) return true;
  if (ns == kRi && a.local == "version-at-save") return true;
  if (is_html(e, "table") && ns.empty()) {
    if (a.local == "data-layout") return a.value == "default";
    if (a.local == "class") {
      std::istringstream words{std::string(a.value)};
      std::string w;
      while (words >> w) {
        if (w != "confluenceTable" && w != "wrapped") return false;
      }
      return true;
    }
  }
  return false;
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

std::string legacy_measure(std::string_view body) { return std::string(body); }

std::optional<BodyDifference> body_difference(std::string_view stored, std::string_view written) {
  std::string before = normalized_storage(stored);
  if (before.empty() && !stored.empty()) return first_difference(legacy_measure(stored), legacy_measure(written));
  return first_difference(before, normalized_storage(written));
}

}  // namespace velmora
