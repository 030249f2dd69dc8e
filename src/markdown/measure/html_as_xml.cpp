#include "markdown/measure/html_as_xml.h"

#include "markdown/dialect.h"

#include "downwrite/hex.h"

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

std::uint8_t kind_of(NodeRef e) {
  if (e.has_ns()) {
    return in_storage_namespace(e) && is_plain_storage_local_name(e.local()) ? kMayStayOpen | kUnknownToParser : kUnknown;
  }
  const auto at = std::lower_bound(kElements.begin(), kElements.end(), e.local(),
                                   [](const Entry& x, std::string_view n) { return x.name < n; });
  if (at == kElements.end() || at->name != e.local()) return kUnknown;
  const bool known = gumbo_tagn_enum(at->name.data(), static_cast<unsigned>(at->name.size())) != GUMBO_TAG_UNKNOWN;
  return at->kind | (known ? 0 : kUnknownToParser);
}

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

}  // namespace

// Walks the XML tree once, checking each node and nesting it as the HTML
// parser would: its tree construction for these elements is a stack of
// open elements, which an end tag pops to its own element.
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
    kinds_.assign(doc_.node_count(), 0);
    open_.push_back(root.index());
    if (!children(root, 0, 0)) return std::nullopt;
    return std::move(nesting_);
  }

 private:
  bool children(NodeRef parent, std::size_t depth, std::uint8_t parent_kind) {
    if (depth > kDepthLimit) return false;
    const std::string_view parent_name = parent.has_ns() ? std::string_view() : parent.local();
    bool first = true;
    for (NodeRef c = parent.first_child(); c; c = c.next_sibling(), first = false) {
      switch (c.kind()) {
        case NodeKind::Text:
          if ((parent_kind & kTableContainer) && !html_white(c.text())) return false;
          // A line feed right after the start tag is no text to HTML.
          if (first && parent_name == "pre" && !parent.has_ns() && c.text().starts_with('\n')) return false;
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
          if (!element(c, parent, parent_name, parent_kind, depth)) return false;
          break;
        default:
          return false;
      }
    }
    return true;
  }

  bool element(NodeRef e, NodeRef parent, std::string_view parent_name, std::uint8_t parent_kind,
               std::size_t depth) {
    const std::uint8_t kind = kind_of(e);
    if (kind == kUnknown || !attributes_read_alike(e)) return false;
    kinds_[e.index()] = kind;
    const bool storage = e.has_ns();
    const std::string_view name = storage ? std::string_view() : e.local();
    const bool stays_open = written_empty(e) && !(kind & kVoid);
    if ((kind & kVoid) && !written_empty(e)) return false;
    if (stays_open && !(kind & kMayStayOpen)) return false;
    const std::string_view parents = storage ? std::string_view() : required_parent(name);
    const bool parent_is_html = depth > 0 && !parent.has_ns();
    if (!parents.empty() && !(parent_is_html && among(parent_name, parents))) return false;
    // A table and its parts hold only their own parts: HTML moves anything
    // else out before the table.
    if ((parent_kind & kTableContainer) && parents.empty()) return false;
    if ((kind & kHeading) && parent_is_html && (parent_kind & kHeading)) return false;
    if ((kind & kEndsParagraph) && in_paragraph_ > 0) return false;
    if (name == "a" && in_link_ > 0) return false;
    // Pull reads a storage element inside preformatted text with the whole
    // "pre", repaired, not as written.
    if ((storage || name == "time") && in_pre_ > 0) return false;
    if ((kind & kFormatting) && open_named(name) >= 3) return false;
    insert(e);
    if (kind & kVoid) return true;
    open_.push_back(e.index());
    const bool paragraph = name == "p", link = name == "a", pre = name == "pre";
    in_paragraph_ += paragraph;
    in_link_ += link;
    in_pre_ += pre;
    const bool ok = children(e, depth + 1, kind);
    in_paragraph_ -= paragraph;
    in_link_ -= link;
    in_pre_ -= pre;
    if (ok && !stays_open) end_tag(e, kind);
    return ok;
  }

  std::size_t open_named(std::string_view name) const {
    std::size_t n = 0;
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const NodeRef open(&doc_, open_[i]);
      n += !open.has_ns() && open.local() == name;
    }
    return n;
  }

  void insert(NodeRef n) {
    const std::uint32_t parent = open_.back();
    if (last_[parent] == kNoNode) {
      nesting_.first_[parent] = n.index();
    } else {
      nesting_.next_[last_[parent]] = n.index();
    }
    last_[parent] = n.index();
  }

  // The end tag pops the open elements down to the innermost one of its
  // name, or, for a name the parser does not know, of any name it does not
  // know. Every element it knows here ends at its own end tag, so only
  // elements left open stand above it.
  void end_tag(NodeRef e, std::uint8_t kind) {
    for (std::size_t i = open_.size(); i-- > 1;) {
      const NodeRef open(&doc_, open_[i]);
      const bool closes = (kind & kUnknownToParser) ? (kinds_[open_[i]] & kUnknownToParser) != 0
                                                   : !open.has_ns() && open.local() == e.local();
      if (closes) {
        open_.resize(i);
        return;
      }
    }
  }

  const Document& doc_;
  HtmlNesting nesting_;
  std::vector<std::uint32_t> last_;  // the last child nested in each node so far
  std::vector<std::uint8_t> kinds_;  // of each element met, by node index
  std::vector<std::uint32_t> open_;  // the open elements, innermost last
  std::size_t in_paragraph_ = 0, in_link_ = 0, in_pre_ = 0;
};

bool is_plain_storage_local_name(std::string_view local) {
  if (local.empty() || !((local[0] >= 'a' && local[0] <= 'z') || local[0] == '_')) return false;
  return std::all_of(local.begin(), local.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

HtmlNesting::HtmlNesting(const Document& doc) : doc_(&doc) {}

std::optional<HtmlNesting> html_nesting(const Document& doc) { return HtmlNestingBuilder(doc).run(); }

}  // namespace velmora::storage
