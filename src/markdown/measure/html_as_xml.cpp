#include "markdown/measure/html_as_xml.h"

#include "markdown/dialect.h"

#include "downwrite/hex.h"
#include "records/utf8.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::storage {
namespace {

enum Kind : std::uint8_t {
  // Empty in HTML whatever follows: it must be written "<br/>", since HTML
  // reads "</br>" as a second line break.
  kVoid = 1,
  // Its start tag ends a paragraph left open: inside one it would not nest.
  kEndsParagraph = 2,
  // Written empty it stays open in HTML, holding what follows; as an
  // element with no rule of its own that changes nothing else.
  kMayStayOpen = 4,
  // An element the parser does not know: it lets the end tag of any other
  // such element close it.
  kUnknownToParser = 32,
  kHeading = 8,
  // A table and its parts: what they hold is only their own parts.
  kTableContainer = 16,
  // A formatting element: past three of one name open at once, the parser
  // drops the outermost from the list of those it reopens, and its repair
  // of the tags around them no longer follows the nesting.
  kFormatting = 64,
};

struct Entry {
  std::string_view name;
  std::uint8_t kind;
};

// The elements whose start and end tags an HTML parser reads as XML does
// where they nest as the rules below check. Formatting elements re-nest only
// where tags overlap, which well-formed text never does, or past three of
// one name.
constexpr auto kElements = std::to_array<Entry>({
    {"a", kFormatting},
    {"abbr", 0},
    {"b", kFormatting},
    {"big", kFormatting},
    {"blockquote", kEndsParagraph},
    {"br", kVoid},
    {"cite", 0},
    {"code", kFormatting},
    {"col", kVoid},
    {"colgroup", kTableContainer},
    {"dd", kEndsParagraph},
    {"del", 0},
    {"dfn", 0},
    {"div", kEndsParagraph},
    {"dl", kEndsParagraph},
    {"dt", kEndsParagraph},
    {"em", kFormatting},
    {"font", kFormatting},
    {"h1", kEndsParagraph | kHeading},
    {"h2", kEndsParagraph | kHeading},
    {"h3", kEndsParagraph | kHeading},
    {"h4", kEndsParagraph | kHeading},
    {"h5", kEndsParagraph | kHeading},
    {"h6", kEndsParagraph | kHeading},
    {"hr", kVoid | kEndsParagraph},
    {"i", kFormatting},
    {"img", kVoid},
    {"ins", 0},
    {"kbd", 0},
    {"li", kEndsParagraph},
    {"mark", 0},
    {"ol", kEndsParagraph},
    {"p", kEndsParagraph},
    {"pre", kEndsParagraph},
    {"q", 0},
    {"s", kFormatting},
    {"samp", 0},
    {"small", kFormatting},
    {"span", 0},
    {"strike", kFormatting},
    {"strong", kFormatting},
    {"sub", 0},
    {"sup", 0},
    {"table", kEndsParagraph | kTableContainer},
    {"tbody", kTableContainer},
    {"td", 0},
    {"tfoot", kTableContainer},
    {"th", 0},
    {"thead", kTableContainer},
    {"time", kMayStayOpen},
    {"tr", kTableContainer},
    {"tt", kFormatting},
    {"u", kFormatting},
    {"ul", kEndsParagraph},
    {"var", 0},
    {"wbr", kVoid},
});
static_assert(std::is_sorted(kElements.begin(), kElements.end(),
                             [](const Entry& a, const Entry& b) { return a.name < b.name; }));

constexpr std::uint8_t kUnknown = 0xFF;

bool in_storage_namespace(NodeRef n) {
  return n.has_ns() && (n.ns() == dialect::kAcNamespace || n.ns() == dialect::kRiNamespace);
}

// The kind of an element by its name: `storage` when it is in a storage
// namespace, `has_ns` when in any.
std::uint8_t kind_of(bool has_ns, bool storage, std::string_view local) {
  if (has_ns) return storage && is_plain_storage_local_name(local) ? kMayStayOpen | kUnknownToParser : kUnknown;
  const auto at = std::lower_bound(kElements.begin(), kElements.end(), local,
                                   [](const Entry& x, std::string_view n) { return x.name < n; });
  if (at == kElements.end() || at->name != local) return kUnknown;
  // Whether the parser knows each name, asked once.
  static const std::array<std::uint8_t, kElements.size()> kinds = [] {
    std::array<std::uint8_t, kElements.size()> out{};
    for (std::size_t i = 0; i < kElements.size(); ++i) {
      const std::string_view name = kElements[i].name;
      const bool known = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) != GUMBO_TAG_UNKNOWN;
      out[i] = kElements[i].kind | (known ? 0 : kUnknownToParser);
    }
    return out;
  }();
  return kinds[static_cast<std::size_t>(at - kElements.begin())];
}

std::uint8_t kind_of(NodeRef e) { return kind_of(e.has_ns(), in_storage_namespace(e), e.local()); }

bool written_empty(NodeRef e) {
  const std::string_view source = e.document()->source();
  return !e.first_child() && e.end() >= 2 && source.compare(e.end() - 2, 2, "/>") == 0;
}

// The parent a part of a table must stand in, or none for another element.
std::string_view required_parent(std::string_view name) {
  if (name == "li") return "ul|ol";
  if (name == "dt" || name == "dd") return "dl";
  if (name == "tr") return "table|thead|tbody|tfoot";
  if (name == "td" || name == "th") return "tr";
  if (name == "thead" || name == "tbody" || name == "tfoot" || name == "colgroup") return "table";
  if (name == "col") return "colgroup";
  return {};
}

bool among(std::string_view name, std::string_view names) {
  for (std::size_t pos = 0; pos <= names.size();) {
    const std::size_t bar = std::min(names.find('|', pos), names.size());
    if (names.substr(pos, bar - pos) == name) return true;
    pos = bar + 1;
  }
  return false;
}

bool html_white(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

bool lower_name(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Whether the HTML parser keeps the character that starts at byte `i`
// (DEL or above): it reads DEL, the C1 controls and the noncharacters as
// U+FFFD, which XML holds as they are.
bool kept_by_html(const unsigned char* p, std::size_t i, std::size_t n) {
  if (p[i] == 0x7F) return false;
  if (p[i] == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) return false;
  if (p[i] == 0xEF && i + 2 < n &&
      ((p[i + 1] == 0xB7 && p[i + 2] >= 0x90 && p[i + 2] <= 0xAF) || (p[i + 1] == 0xBF && p[i + 2] >= 0xBE))) {
    return false;
  }
  return !(p[i] >= 0xF0 && i + 3 < n && (p[i + 1] & 0x0F) == 0x0F && p[i + 2] == 0xBF && p[i + 3] >= 0xBE);
}

// A reference of the body: HTML reads numeric references to C1 controls as
// Windows-1252 characters, and of named ones only XML's own and "nbsp" are
// known here to read alike. `name` is what stands between "&" and ";".
bool reference_reads_alike(std::string_view name) {
  if (!name.starts_with('#')) {
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos" || name == "nbsp";
  }
  const bool hex = name.size() > 1 && name[1] == 'x';
  unsigned long value = 0;
  for (char c : name.substr(hex ? 2 : 1)) {
    const int digit = downwrite::digit_value(c, hex);
    if (digit < 0) return false;
    value = std::min(value * (hex ? 16 : 10) + static_cast<unsigned long>(digit), 0x110000ul);
  }
  return value < 0x80 || value > 0x9F;
}

// The bytes the scan of a body stops at: a reference, markup, and what is
// not ASCII (or DEL).
constexpr std::array<bool, 256> kScanStops = [] {
  std::array<bool, 256> stops{};
  stops['&'] = stops['<'] = true;
  for (int c = 0x7F; c < 256; ++c) stops[c] = true;
  return stops;
}();

// Whether the characters and references of the body read alike: outside
// CDATA sections and comments each reference reads so; and nowhere does a
// character stand that XML holds but the HTML parser reads as U+FFFD (DEL,
// a C1 control, a noncharacter). No namespace is declared inside the body:
// its prefixes are the wrapper's.
bool characters_read_alike(std::string_view body) {
  if (body.find("xmlns") != std::string_view::npos) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t n = body.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!kScanStops[p[i]]) continue;
    if (p[i] == '<') {
      std::string_view closing;
      if (body.compare(i, 9, "<![CDATA[") == 0) closing = "]]>";
      if (body.compare(i, 4, "<!--") == 0) closing = "-->";
      if (closing.empty()) continue;
      const std::size_t end = body.find(closing, i + 4);
      if (end == std::string_view::npos) return false;
      // What the section holds is text or nothing: only its characters count.
      for (std::size_t k = i; k < end; ++k) {
        if (p[k] >= 0x7F && !kept_by_html(p, k, n)) return false;
      }
      i = end + 2;
    } else if (p[i] == '&') {
      const std::size_t semi = body.find(';', i);
      if (semi == std::string_view::npos || !reference_reads_alike(body.substr(i + 1, semi - i - 1))) return false;
      i = semi;
    } else if (!kept_by_html(p, i, n)) {
      return false;
    }
  }
  return true;
}

bool attributes_read_alike(NodeRef e) {
  for (std::size_t i = 0; i < e.attribute_count(); ++i) {
    const Attribute& a = e.attribute(i);
    if (a.ns != nullptr && *a.ns != dialect::kAcNamespace && *a.ns != dialect::kRiNamespace) return false;
    if (!lower_name(a.local)) return false;
  }
  return true;
}

constexpr std::size_t kDepthLimit = 256;

// The elements the HTML parser holds open, and the rules by which it nests
// an element or text where XML does: for a parsed tree and for a body read
// in one pass alike. Its tree construction for these elements is a stack of
// open elements, which an end tag pops to its own element.
class NestingRules {
 public:
  // The element XML nests a node in: its kind, its local name when it has
  // no namespace, and whether it is an HTML element (not the root).
  struct Parent {
    std::uint8_t kind = 0;
    std::string_view name;
    bool html = false;
  };

  explicit NestingRules(std::uint32_t root) { open_.push_back({root, 0, {}}); }

  // The node the next node read is nested in.
  std::uint32_t html_parent() const { return open_.back().id; }

  // Whether text the parser keeps as XML reads it may stand in `parent`,
  // as its first node or after another.
  static bool admits_text(const Parent& parent, bool first, std::string_view text) {
    // A table and its parts hold only their own parts.
    if ((parent.kind & kTableContainer) && !html_white(text)) return false;
    // A line feed right after the start tag is no text to HTML.
    return !(first && parent.name == "pre" && text.starts_with('\n'));
  }

  // Whether an element of `kind` (`name`: its local name, empty for a
  // storage element) nests in `parent` as XML nests it.
  bool admits(std::uint8_t kind, std::string_view name, bool written_empty, const Parent& parent) const {
    if (kind == kUnknown) return false;
    const bool storage = name.empty();
    const bool stays_open = written_empty && !(kind & kVoid);
    if ((kind & kVoid) && !written_empty) return false;
    if (stays_open && !(kind & kMayStayOpen)) return false;
    const std::string_view parents = storage ? std::string_view() : required_parent(name);
    if (!parents.empty() && !(parent.html && among(parent.name, parents))) return false;
    // A table and its parts hold only their own parts: HTML moves anything
    // else out before the table.
    if ((parent.kind & kTableContainer) && parents.empty()) return false;
    if ((kind & kHeading) && parent.html && (parent.kind & kHeading)) return false;
    if ((kind & kEndsParagraph) && in_paragraph_ > 0) return false;
    if (name == "a" && in_link_ > 0) return false;
    // Pull reads a storage element inside preformatted text with the whole
    // "pre", repaired, not as written.
    if ((storage || name == "time") && in_pre_ > 0) return false;
    if ((kind & kFormatting) && open_named(name) >= 3) return false;
    return true;
  }

  // An element admitted is read: open until `close`, unless void.
  void open(std::uint32_t id, std::uint8_t kind, std::string_view name) {
    if (kind & kVoid) return;
    open_.push_back({id, kind, name});
    in_paragraph_ += name == "p";
    in_link_ += name == "a";
    in_pre_ += name == "pre";
  }

  // XML's end of an element opened; written empty, it stays open in HTML.
  void close(std::uint8_t kind, std::string_view name, bool written_empty) {
    if (kind & kVoid) return;
    in_paragraph_ -= name == "p";
    in_link_ -= name == "a";
    in_pre_ -= name == "pre";
    if (!written_empty) end_tag(kind, name);
  }

 private:
  struct Open {
    std::uint32_t id;
    std::uint8_t kind;
    std::string_view name;  // empty for a storage element
  };

  std::size_t open_named(std::string_view name) const {
    std::size_t n = 0;
    for (std::size_t i = 1; i < open_.size(); ++i) n += open_[i].name == name;
    return n;
  }

  // The end tag pops the open elements down to the innermost one of its
  // name, or, for a name the parser does not know, of any name it does not
  // know. Every element it knows here ends at its own end tag, so only
  // elements left open stand above it.
  void end_tag(std::uint8_t kind, std::string_view name) {
    for (std::size_t i = open_.size(); i-- > 1;) {
      const bool closes =
          (kind & kUnknownToParser) ? (open_[i].kind & kUnknownToParser) != 0 : !name.empty() && open_[i].name == name;
      if (closes) {
        open_.resize(i);
        return;
      }
    }
  }

  std::vector<Open> open_;  // innermost last; the root first
  std::size_t in_paragraph_ = 0, in_link_ = 0, in_pre_ = 0;
};

}  // namespace

// Walks the XML tree once, checking each node and nesting it as the HTML
// parser would.
class HtmlNestingBuilder {
 public:
  explicit HtmlNestingBuilder(const Document& doc) : doc_(doc), nesting_(doc) {}

  std::optional<HtmlNesting> run() {
    const NodeRef root = doc_.root().first_child();
    if (!root || !root.is_element() || root.next_sibling()) return std::nullopt;
    const std::string_view source = doc_.source();
    const std::size_t open_end = source.find('>');
    if (open_end == std::string_view::npos || root.end() < open_end + 1 + 7) return std::nullopt;
    const std::string_view body = source.substr(open_end + 1, root.end() - 7 - open_end - 1);
    if (!characters_read_alike(body)) return std::nullopt;
    nesting_.first_.assign(doc_.node_count(), kNoNode);
    nesting_.next_.assign(doc_.node_count(), kNoNode);
    last_.assign(doc_.node_count(), kNoNode);
    rules_.emplace(root.index());
    if (!children(root, 0, 0)) return std::nullopt;
    return std::move(nesting_);
  }

 private:
  bool children(NodeRef parent, std::size_t depth, std::uint8_t parent_kind) {
    if (depth > kDepthLimit) return false;
    const NestingRules::Parent where{parent_kind, parent.has_ns() ? std::string_view() : parent.local(),
                                     depth > 0 && !parent.has_ns()};
    bool first = true;
    for (NodeRef c = parent.first_child(); c; c = c.next_sibling(), first = false) {
      switch (c.kind()) {
        case NodeKind::Text:
          if (!NestingRules::admits_text(where, first, c.text())) return false;
          insert(c);
          break;
        case NodeKind::Comment: {
          const std::string_view source = doc_.source();
          const std::string_view content = source.substr(c.begin() + 4, c.end() - c.begin() - 7);
          // "<!-->" ends a comment in HTML; the CDATA text is read as text
          // by the measure, even inside a comment.
          if (content.starts_with('>') || content.starts_with("->")) return false;
          if (content.find("<![CDATA[") != std::string_view::npos) return false;
          insert(c);
          break;
        }
        case NodeKind::Element:
          if (!element(c, where, depth)) return false;
          break;
        default:
          return false;
      }
    }
    return true;
  }

  bool element(NodeRef e, const NestingRules::Parent& where, std::size_t depth) {
    const std::uint8_t kind = kind_of(e);
    if (kind == kUnknown || !attributes_read_alike(e)) return false;
    const std::string_view name = e.has_ns() ? std::string_view() : e.local();
    const bool empty = written_empty(e);
    if (!rules_->admits(kind, name, empty, where)) return false;
    insert(e);
    if (kind & kVoid) return true;
    rules_->open(e.index(), kind, name);
    if (!children(e, depth + 1, kind)) return false;
    rules_->close(kind, name, empty);
    return true;
  }

  void insert(NodeRef n) {
    const std::uint32_t parent = rules_->html_parent();
    if (last_[parent] == kNoNode) {
      nesting_.first_[parent] = n.index();
    } else {
      nesting_.next_[last_[parent]] = n.index();
    }
    last_[parent] = n.index();
  }

  const Document& doc_;
  HtmlNesting nesting_;
  std::vector<std::uint32_t> last_;  // the last child nested in each node so far
  std::optional<NestingRules> rules_;
};

namespace {

bool tag_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool name_start(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The end of a plain name at `at`: lower-case letters, digits, "-", "_" and
// "." after a letter or "_", with an "ac:" or "ri:" prefix or none; `at`
// itself where none stands there.
std::size_t plain_name_end(std::string_view s, std::size_t at) {
  std::size_t i = at;
  if (s.compare(i, 3, "ac:") == 0 || s.compare(i, 3, "ri:") == 0) i += 3;
  if (i >= s.size() || !name_start(s[i])) return at;
  while (++i < s.size() && name_char(s[i])) {
  }
  return i;
}

// A character both XML and the HTML parser read as itself, U+0080 or above:
// no C1 control, surrogate or noncharacter.
bool plain_wide_character(std::uint32_t cp) {
  return cp > 0x9F && !(cp >= 0xD800 && cp <= 0xDFFF) && !(cp >= 0xFDD0 && cp <= 0xFDEF) && (cp & 0xFFFE) != 0xFFFE &&
         cp <= 0x10FFFF;
}

// The length of the UTF-8 character at `at` when it is a plain wide one;
// else 0.
std::size_t plain_wide_length(std::string_view s, std::size_t at) {
  const std::size_t n = utf8_sequence_length(s, at);
  if (n < 2) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  // Well-formed: the lead byte's bits, then six from each byte after it.
  std::uint32_t cp = p[0] & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return plain_wide_character(cp) ? n : 0;
}

// The characters push writes where text may stand: printable ASCII, tab and
// line feed.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
  plain['\t'] = plain['\n'] = true;
  plain['&'] = plain['<'] = false;
  return plain;
}();

}  // namespace

// Reads a body in one pass, as XML parses it wrapped and as
// HtmlNestingBuilder nests what it parses, where it holds to the plain
// subset; gives up at anything outside it.
class PlainReader {
 public:
  explicit PlainReader(std::string_view body) : s_(body), rules_(0) {}

  std::optional<PlainNesting> run() {
    if (s_.find("xmlns") != std::string_view::npos) return std::nullopt;
    out_.nodes_.push_back({});
    last_.push_back(kNoNode);
    stack_.push_back(Frame{0, 0, "root", {}, false, {0, "root", false}});
    out_.chars_.reserve(s_.size());
    // About one node for each tag or run of text push writes.
    out_.nodes_.reserve(s_.size() / 16 + 8);
    last_.reserve(s_.size() / 16 + 8);
    while (i_ < s_.size()) {
      if (s_[i_] != '<') {
        if (!text()) return std::nullopt;
      } else if (s_.compare(i_, 9, "<![CDATA[") == 0) {
        if (!cdata()) return std::nullopt;
      } else if (i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        if (!end_tag()) return std::nullopt;
      } else if (!start_tag()) {
        return std::nullopt;
      }
    }
    if (!end_text() || stack_.size() != 1) return std::nullopt;
    return std::move(out_);
  }

 private:
  struct Frame {
    std::uint32_t id;
    std::uint8_t kind;
    std::string_view qname;  // as written
    std::string_view name;   // its local name when it has no namespace
    bool has_child;
    NestingRules::Parent as_parent;
  };

  void insert(std::uint32_t n) {
    const std::uint32_t parent = rules_.html_parent();
    if (last_[parent] == kNoNode) {
      out_.nodes_[parent].first_child = n;
    } else {
      out_.nodes_[last_[parent]].next_sibling = n;
    }
    last_[parent] = n;
  }

  std::uint32_t add(PlainNesting::Node n) {
    out_.nodes_.push_back(n);
    last_.push_back(kNoNode);
    return static_cast<std::uint32_t>(out_.nodes_.size() - 1);
  }

  // Starts a text node where none is open: character data and CDATA
  // sections side by side are one.
  void begin_text() {
    if (text_open_) return;
    text_open_ = true;
    PlainNesting::Node n;
    n.text = true;
    n.begin = static_cast<std::uint32_t>(out_.chars_.size());
    text_node_ = add(n);
  }

  bool end_text() {
    if (!text_open_) return true;
    text_open_ = false;
    PlainNesting::Node& n = out_.nodes_[text_node_];
    n.size = static_cast<std::uint32_t>(out_.chars_.size() - n.begin);
    Frame& parent = stack_.back();
    if (!NestingRules::admits_text(parent.as_parent, !parent.has_child, out_.text(n))) return false;
    parent.has_child = true;
    insert(text_node_);
    return true;
  }

  // A reference at `i_` ("&"), appended to `out` as the character it
  // stands for; false for one outside the plain subset.
  bool reference(std::string& out) {
    const std::size_t semi = s_.find(';', i_);
    if (semi == std::string_view::npos || semi - i_ > 10) return false;
    const std::string_view name = s_.substr(i_ + 1, semi - i_ - 1);
    i_ = semi + 1;
    if (name == "amp") return out += '&', true;
    if (name == "lt") return out += '<', true;
    if (name == "gt") return out += '>', true;
    if (name == "quot") return out += '"', true;
    if (name == "apos") return out += '\'', true;
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t cp = 0;
    for (char c : digits) {
      const int d = downwrite::digit_value(c, hex);
      if (d < 0) return false;
      cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
    }
    if (cp == '\t' || cp == '\n' || (cp >= 0x20 && cp < 0x7F)) {
      out += static_cast<char>(cp);
      return true;
    }
    if (!plain_wide_character(cp)) return false;
    append_utf8(out, cp);
    return true;
  }

  // A reference or a plain wide character at `i_`, appended to `out`;
  // false for anything else.
  bool reference_or_wide(std::string& out) {
    if (s_[i_] == '&') return reference(out);
    const std::size_t n = plain_wide_length(s_, i_);
    if (n == 0) return false;
    out.append(s_, i_, n);
    i_ += n;
    return true;
  }

  // Character data up to the next "<".
  bool text() {
    begin_text();
    std::string& chars = out_.chars_;
    while (i_ < s_.size()) {
      const std::size_t run = i_;
      while (i_ < s_.size() && kPlainAscii[static_cast<unsigned char>(s_[i_])]) ++i_;
      // "]]>" ends a CDATA section, which XML refuses in character data.
      if (s_.substr(run, i_ - run).find("]]>") != std::string_view::npos) return false;
      chars.append(s_, run, i_ - run);
      if (i_ >= s_.size() || s_[i_] == '<') return true;
      if (!reference_or_wide(chars)) return false;
    }
    return true;
  }

  bool cdata() {
    const std::size_t begin = i_ + 9;
    const std::size_t end = s_.find("]]>", begin);
    // An empty section may be no node at all to the parser.
    if (end == std::string_view::npos || end == begin) return false;
    for (std::size_t k = begin; k < end;) {
      if (kPlainAscii[static_cast<unsigned char>(s_[k])] || s_[k] == '&' || s_[k] == '<') {
        ++k;
      } else if (const std::size_t n = plain_wide_length(s_, k)) {
        k += n;
      } else {
        return false;
      }
    }
    begin_text();
    out_.chars_.append(s_, begin, end - begin);
    i_ = end + 3;
    return true;
  }

  bool start_tag() {
    const std::size_t name_end = plain_name_end(s_, i_ + 1);
    if (name_end == i_ + 1) return false;
    const std::string_view qname = s_.substr(i_ + 1, name_end - i_ - 1);
    const bool storage = qname.size() > 3 && qname[2] == ':';
    const std::string_view local = storage ? qname.substr(3) : qname;
    const std::uint8_t kind = kind_of(storage, storage, local);
    if (kind == kUnknown) return false;
    // The text before ends here, before the values take their characters.
    if (!end_text()) return false;
    PlainNesting::Node n;
    n.name = qname;
    n.begin = static_cast<std::uint32_t>(out_.attributes_.size());
    tag_attributes_ = out_.attributes_.size();
    i_ = name_end;
    bool empty = false;
    for (;;) {
      const std::size_t white = i_;
      while (i_ < s_.size() && tag_white(s_[i_])) ++i_;
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        empty = true;
        break;
      }
      if (i_ == white || !attribute()) return false;
    }
    n.size = static_cast<std::uint32_t>(out_.attributes_.size() - n.begin);
    Frame& parent = stack_.back();
    // Nested past the depth the tree's reading follows.
    if (!(kind & kVoid) && stack_.size() > kDepthLimit) return false;
    const std::string_view name = storage ? std::string_view() : local;
    if (!rules_.admits(kind, name, empty, parent.as_parent)) return false;
    parent.has_child = true;
    const std::uint32_t id = add(n);
    insert(id);
    if (kind & kVoid) return true;
    rules_.open(id, kind, name);
    if (empty) {
      rules_.close(kind, name, true);
    } else {
      stack_.push_back(Frame{id, kind, qname, name, false, {kind, name, !storage}});
    }
    return true;
  }

  // An attribute at `i_`: a plain name, "=" and a quoted value.
  bool attribute() {
    const std::size_t name_end = plain_name_end(s_, i_);
    if (name_end == i_ || name_end + 1 >= s_.size() || s_[name_end] != '=') return false;
    const std::string_view name = s_.substr(i_, name_end - i_);
    const char quote = s_[name_end + 1];
    if (quote != '"' && quote != '\'') return false;
    for (std::size_t k = tag_attributes_; k < out_.attributes_.size(); ++k) {
      if (out_.attributes_[k].name == name) return false;
    }
    PlainNesting::Attribute a{name, static_cast<std::uint32_t>(out_.chars_.size()), 0};
    std::string& chars = out_.chars_;
    i_ = name_end + 2;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        break;
      }
      if (c == '\t' || c == '\n') {
        // XML reads white space written in a value as a space.
        chars += ' ';
        ++i_;
      } else if (kPlainAscii[static_cast<unsigned char>(c)]) {
        chars += c;
        ++i_;
      } else if (!reference_or_wide(chars)) {
        return false;
      }
    }
    a.size = static_cast<std::uint32_t>(chars.size() - a.begin);
    out_.attributes_.push_back(a);
    return true;
  }

  bool end_tag() {
    const std::size_t name_end = plain_name_end(s_, i_ + 2);
    std::size_t k = name_end;
    while (k < s_.size() && tag_white(s_[k])) ++k;
    if (name_end == i_ + 2 || k >= s_.size() || s_[k] != '>') return false;
    if (stack_.size() < 2 || stack_.back().qname != s_.substr(i_ + 2, name_end - i_ - 2)) return false;
    if (!end_text()) return false;
    const Frame done = stack_.back();
    stack_.pop_back();
    rules_.close(done.kind, done.name, false);
    i_ = k + 1;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  PlainNesting out_;
  std::vector<std::uint32_t> last_;  // the last child nested in each node so far
  std::vector<Frame> stack_;         // the open elements as XML nests them, the root first
  NestingRules rules_;
  bool text_open_ = false;
  std::uint32_t text_node_ = 0;
  std::size_t tag_attributes_ = 0;  // where the attributes of the tag being read start
};

std::optional<PlainNesting> plain_html_nesting(std::string_view body) { return PlainReader(body).run(); }

bool is_plain_storage_local_name(std::string_view local) {
  if (local.empty() || !((local[0] >= 'a' && local[0] <= 'z') || local[0] == '_')) return false;
  return std::all_of(local.begin(), local.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

HtmlNesting::HtmlNesting(const Document& doc) : doc_(&doc) {}

std::optional<HtmlNesting> html_nesting(const Document& doc) { return HtmlNestingBuilder(doc).run(); }

}  // namespace velmora::storage
