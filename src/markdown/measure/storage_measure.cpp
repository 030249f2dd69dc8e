#include "markdown/measure/storage_measure.h"

#include "markdown/dialect.h"
#include "markdown/measure/html_as_xml.h"
#include "markdown/pull/internal.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/storage_xml.h"
#include "markdown/text_util.h"
#include "records/utf8.h"

#include "downwrite/common.h"
#include "downwrite/dummy.h"
#include "downwrite/parsed_html.h"

#include <gumbo.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace velmora {
namespace {

std::string wrap(std::string_view storage) {
  constexpr std::string_view kOpen = "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">";
  constexpr std::string_view kClose = "</root>";
  std::string out;
  out.reserve(kOpen.size() + storage.size() + kClose.size());
  out.append(kOpen).append(storage).append(kClose);
  return out;
}

constexpr std::string_view kAc = "urn:velmora-ac";
constexpr std::string_view kRi = "urn:velmora-ri";

using storage::NodeKind;
using storage::NodeRef;

// What an element's name says of it, worked out once per element from its
// namespace and local name.
enum NameFlags : std::uint8_t {
  kBlockName = 1,   // a block wherever it stands
  kTextBlock = 2,   // a block whose text is one line: a macro among its text is inline
  kVerbatim = 4,    // text inside is shown as it is written: pre, code, plain bodies
  kMacro = 8,       // a block or inline, by where it stands
  kParameter = 16,  // a macro parameter
  kBreak = 32,      // a line break
  // Drawn from its resource and body (a link, an image): white space
  // between its children shows nothing.
  kDrawn = 64,
};

struct NameEntry {
  std::string_view name;
  std::uint8_t flags;
};

constexpr bool by_name(const NameEntry& a, const NameEntry& b) { return a.name < b.name; }

// HTML elements (no namespace). Hidden ones (head, link, meta, script,
// style, template, title) are blocks: no white space beside them shows.
constexpr std::array kHtmlNames = std::to_array<NameEntry>({
    {"address", kBlockName},
    {"article", kBlockName},
    {"aside", kBlockName},
    {"blockquote", kBlockName},
    {"body", kBlockName},
    {"br", kBreak},
    {"caption", kBlockName | kTextBlock},
    {"center", kBlockName},
    {"code", kVerbatim},
    {"col", kBlockName},
    {"colgroup", kBlockName},
    {"dd", kBlockName},
    {"details", kBlockName},
    {"dir", kBlockName},
    {"div", kBlockName},
    {"dl", kBlockName},
    {"dt", kBlockName | kTextBlock},
    {"fieldset", kBlockName},
    {"figcaption", kBlockName},
    {"figure", kBlockName},
    {"footer", kBlockName},
    {"form", kBlockName},
    {"h1", kBlockName | kTextBlock},
    {"h2", kBlockName | kTextBlock},
    {"h3", kBlockName | kTextBlock},
    {"h4", kBlockName | kTextBlock},
    {"h5", kBlockName | kTextBlock},
    {"h6", kBlockName | kTextBlock},
    {"head", kBlockName},
    {"header", kBlockName},
    {"hr", kBlockName},
    {"li", kBlockName},
    {"link", kBlockName},
    {"main", kBlockName},
    {"meta", kBlockName},
    {"nav", kBlockName},
    {"ol", kBlockName},
    {"p", kBlockName | kTextBlock},
    {"pre", kBlockName | kVerbatim},
    {"script", kBlockName},
    {"section", kBlockName},
    {"style", kBlockName},
    {"summary", kBlockName | kTextBlock},
    {"table", kBlockName},
    {"tbody", kBlockName},
    {"td", kBlockName},
    {"template", kBlockName},
    {"tfoot", kBlockName},
    {"th", kBlockName},
    {"thead", kBlockName},
    {"title", kBlockName},
    {"tr", kBlockName},
    {"ul", kBlockName},
});

// Elements in the ac namespace; any other "adf-" name is a block too.
constexpr std::array kAcNames = std::to_array<NameEntry>({
    {"adf-extension", kBlockName},
    {"image", kDrawn},
    {"layout", kBlockName},
    {"layout-cell", kBlockName},
    {"layout-section", kBlockName},
    {"link", kDrawn},
    {"link-body", kTextBlock},
    {"macro", kMacro},
    {"parameter", kBlockName | kParameter},
    {"plain-text-body", kBlockName | kVerbatim},
    {"plain-text-link-body", kVerbatim},
    {"rich-text-body", kBlockName},
    {"structured-macro", kMacro},
    {"task", kBlockName},
    {"task-body", kBlockName | kTextBlock},
    {"task-id", kBlockName},
    {"task-list", kBlockName},
    {"task-status", kBlockName},
    {"task-uuid", kBlockName},
});

static_assert(std::is_sorted(kHtmlNames.begin(), kHtmlNames.end(), by_name));
static_assert(std::is_sorted(kAcNames.begin(), kAcNames.end(), by_name));

// Where the names of each first letter start in a sorted table: a name is
// then compared only with the few that share its letter.
template <typename Entry, std::size_t N>
constexpr std::array<std::uint8_t, 257> first_letters(const std::array<Entry, N>& table) {
  static_assert(N < 256);
  std::array<std::uint8_t, 257> starts{};
  std::size_t i = 0;
  for (std::size_t c = 0; c < 256; ++c) {
    starts[c] = static_cast<std::uint8_t>(i);
    while (i < N && static_cast<unsigned char>(table[i].name[0]) == c) ++i;
  }
  starts[256] = static_cast<std::uint8_t>(N);
  return starts;
}

template <std::size_t N>
std::uint8_t lookup(const std::array<NameEntry, N>& table, const std::array<std::uint8_t, 257>& starts,
                    std::string_view name) {
  if (name.empty()) return 0;
  const auto c = static_cast<unsigned char>(name[0]);
  for (std::size_t i = starts[c]; i < starts[c + 1] && i < N; ++i) {
    if (table[i].name == name) return table[i].flags;
  }
  return 0;
}

constexpr auto kHtmlStarts = first_letters(kHtmlNames);
constexpr auto kAcStarts = first_letters(kAcNames);

// The flags of an element of the ac namespace by its local name.
std::uint8_t ac_flags(std::string_view local) {
  const std::uint8_t flags = lookup(kAcNames, kAcStarts, local);
  return flags != 0 || !local.starts_with("adf-") ? flags : std::uint8_t{kBlockName};
}

std::uint8_t element_flags(const storage::Node& e) {
  if (e.kind != NodeKind::Element) return 0;
  const std::string_view ns = e.ns ? std::string_view(*e.ns) : std::string_view();
  if (ns.empty()) return lookup(kHtmlNames, kHtmlStarts, e.local);
  if (ns != kAc) return 0;
  return ac_flags(e.local);
}

// The flags of the nodes of a document, by node index: each name is looked
// up once. Only the nodes from `begin` to `end` are looked up ahead (a
// subtree's nodes stand together); any other node asked for is looked up
// when asked.
class Names {
 public:
  explicit Names(const storage::Document& doc) : Names(doc, 0, static_cast<std::uint32_t>(doc.node_count())) {}
  Names(const storage::Document& doc, std::uint32_t begin, std::uint32_t end)
      : doc_(doc), begin_(begin), flags_(end - begin) {
    for (std::uint32_t i = 0; i < flags_.size(); ++i) flags_[i] = element_flags(doc.node(begin + i));
  }
  std::uint8_t operator()(NodeRef e) const {
    const std::uint32_t i = e.index() - begin_;
    return i < flags_.size() ? flags_[i] : element_flags(doc_.node(e.index()));
  }

 private:
  const storage::Document& doc_;
  std::uint32_t begin_;
  std::vector<std::uint8_t> flags_;
};

constexpr std::array<bool, 256> kWhite = [] {
  std::array<bool, 256> white{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) white[c] = true;
  return white;
}();

bool is_white(char c) { return kWhite[static_cast<unsigned char>(c)]; }

// A block that is no macro: macros in a line of text reach as far as the
// nearest of these on either side.
bool bounds_a_line(const Names& names, NodeRef node) {
  const std::uint8_t flags = names(node);
  return (flags & kBlockName) && !(flags & kMacro);
}

// Whether `macro`, a child of `parent`, is a block: it is unless it stands
// in a line of text, that is in a paragraph, a heading or an inline
// element, or beside text or inline elements (with only macros and
// comments between, up to the nearest block on either side). Every macro
// between the same two blocks is the one or the other alike. `in_body`:
// `parent` is the root that wraps the body, which is a block.
bool macro_is_block(const Names& names, NodeRef parent, bool parent_is_block, bool in_body, NodeRef macro) {
  if (!in_body && ((names(parent) & kTextBlock) || !parent_is_block)) return false;
  // Back to the block before the macro, then on to the block after it.
  NodeRef first = macro;
  for (NodeRef p = macro.prev_sibling(); p && !bounds_a_line(names, p); p = p.prev_sibling()) first = p;
  for (NodeRef s = first; s; s = s.next_sibling()) {
    if (s.is_text()) {
      for (char c : s.text()) {
        if (!is_white(c)) return false;
      }
    } else if (s.is_element() && !(names(s) & kMacro)) {
      if (!(names(s) & kBlockName)) return false;
      break;
    }
  }
  return true;
}

// White space as a browser shows it: every run of spaces, tabs and line
// breaks one space; none after another space (across inline elements too),
// at the edge of a block, between blocks or directly after a line break.
// U+00A0 is not white space. Text is shown as written in pre, code and the
// plain bodies of macros and links, and inside CDATA sections.
class WhiteSpace {
 public:
  // For the nodes from `begin` to `end`, whose text is about `text_size`
  // bytes.
  WhiteSpace(const Names& names, std::string_view source, std::uint32_t begin, std::uint32_t end,
             std::size_t text_size)
      : names_(names), source_(source), begin_(begin), spans_(end - begin) {
    shown_.reserve(text_size);
  }

  // `in_body`: `node` is the root that wraps the body.
  void walk(NodeRef node, bool node_is_block, bool verbatim, bool in_body) {
    walk(node, node.first_child(), storage::kNoNode, node_is_block, verbatim, in_body);
  }
  // The same, for the children of `node` from `first` to the one numbered
  // `stop` (kNoNode: the last); the child before `first`, if any, is a
  // block no macro's line reaches across.
  void walk(NodeRef node, NodeRef first, std::uint32_t stop, bool node_is_block, bool verbatim, bool in_body) {
    int macros_block = -1;  // of the macros since the last block: not yet known
    const bool drawn = names_(node) & kDrawn;
    for (NodeRef c = first; c && c.index() != stop; c = c.next_sibling()) {
      if (c.is_text()) {
        if (!drawn || !all_white(c.text())) text(c, verbatim);
        continue;
      }
      if (!c.is_element()) continue;
      const std::uint8_t flags = names_(c);
      bool block = flags & kBlockName;
      if (flags & kMacro) {
        if (macros_block < 0) macros_block = macro_is_block(names_, node, node_is_block, in_body, c) ? 1 : 0;
        block = macros_block == 1;
      } else if (block) {
        macros_block = -1;
      }
      const bool inner_verbatim = verbatim || (flags & kVerbatim);
      if (block) {
        edge();
        walk(c, true, inner_verbatim, false);
        edge();
      } else if (flags & kBreak) {
        walk(c, false, inner_verbatim, false);
        after_space_ = true;
        last_ = storage::kNoNode;
      } else if (!c.first_child()) {
        atom();  // an image, an emoticon, a resource: shown, not white
      } else if (flags & kMacro) {
        // A macro in a line of text (a status lozenge) shows as one thing;
        // its parameters are a flow of their own.
        const bool after_space = after_space_;
        const std::uint32_t last = last_;
        after_space_ = true;
        last_ = storage::kNoNode;
        walk(c, false, inner_verbatim, false);
        edge();
        after_space_ = after_space;
        last_ = last;
        atom();
      } else {
        walk(c, false, inner_verbatim, false);
      }
    }
  }
  void finish() { edge(); }

  std::string_view shown(NodeRef text) const {
    const Span& s = spans_[text.index() - begin_];
    return std::string_view(shown_).substr(s.begin, s.size);
  }

 private:
  // Where a text node's shown text stands in `shown_`.
  struct Span {
    std::uint32_t begin = 0, size = 0;
  };

  void text(NodeRef t, bool verbatim) {
    Span& span = spans_[t.index() - begin_];
    span.begin = static_cast<std::uint32_t>(shown_.size());
    if (verbatim) {
      append(span, t.text());
      if (span.size != 0) atom();
      return;
    }
    const std::string_view written = source_.substr(t.begin(), t.end() - t.begin());
    if (written.find("<![CDATA[") == std::string_view::npos) {
      flow(t.text(), t.index());
      return;
    }
    // The parser joins CDATA sections and the text around them into one
    // node: only what is inside a section keeps its white space.
    for (std::size_t pos = 0; pos < written.size();) {
      std::size_t open = written.find("<![CDATA[", pos);
      if (open == std::string_view::npos) open = written.size();
      if (open > pos) flow(decoded(written.substr(pos, open - pos)), t.index());
      if (open == written.size()) break;
      const std::size_t body = open + 9;
      std::size_t close = written.find("]]>", body);
      if (close == std::string_view::npos) close = written.size();
      if (close > body) {
        // XML reads every line end in it as a line feed.
        const std::string_view cdata = written.substr(body, close - body);
        if (cdata.find('\r') == std::string_view::npos) append(span, cdata);
        else append(span, dialect::xml_line_ends(cdata));
        atom();
      }
      pos = std::min(close + 3, written.size());
    }
  }
  void append(Span& span, std::string_view text) {
    shown_ += text;
    span.size += static_cast<std::uint32_t>(text.size());
  }
  // Text that flows, appended to the shown text of node `index`, which is
  // the last text shown so far.
  void flow(std::string_view text, std::uint32_t index) {
    Span& span = spans_[index - begin_];
    const std::size_t before = shown_.size();
    const char* p = text.data();
    const char* const end = p + text.size();
    if (after_space_) p = past_white(p, end);
    while (p != end) {
      // Up to the next run of white space a browser shows otherwise than
      // written, the text shows as it is.
      const char* const run = next_collapsed(p, end);
      shown_.append(p, static_cast<std::size_t>(run - p));
      if (run == end) break;
      shown_ += ' ';
      p = past_white(run, end);
    }
    if (shown_.size() != before) after_space_ = shown_.back() == ' ';
    span.size += static_cast<std::uint32_t>(shown_.size() - before);
    if (span.size != 0) last_ = shown_[span.begin + span.size - 1] == ' ' && after_space_ ? index : storage::kNoNode;
  }
  static bool all_white(std::string_view text) {
    return past_white(text.data(), text.data() + text.size()) == text.data() + text.size();
  }
  static const char* past_white(const char* p, const char* end) {
    while (p != end && is_white(*p)) ++p;
    return p;
  }
  // The first white space from `p` on that is not one space between two
  // other characters: a tab or line break, or a space before white space.
  static const char* next_collapsed(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r');
    auto breaks = [&](__m128i v) {
      return _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    };
    // A bit for each of the 16 characters from `q` on that starts a run
    // shown otherwise; one more is read.
    auto collapsed = [&](const char* q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
      const __m128i next_white = _mm_or_si128(_mm_cmpeq_epi8(next, space), breaks(next));
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(breaks(v), _mm_and_si128(_mm_cmpeq_epi8(v, space), next_white))));
    };
    for (; end - p > 16; p += 16) {
      if (const unsigned mask = collapsed(p)) return p + __builtin_ctz(mask);
    }
    if (p == end) return p;
    // The last characters, from a copy that ends in NULs, which are no white
    // space.
    char tail[33] = {};
    std::memcpy(tail, p, static_cast<std::size_t>(end - p));
    const unsigned mask = collapsed(tail);
    return mask != 0 ? p + __builtin_ctz(mask) : end;
#else
    for (; p != end; ++p) {
      if (*p == ' ' ? p + 1 != end && is_white(p[1]) : is_white(*p)) return p;
    }
    return p;
#endif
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
    last_ = storage::kNoNode;
  }
  // A space before the edge of a block shows nothing.
  void edge() {
    if (last_ != storage::kNoNode) {
      Span& span = spans_[last_ - begin_];
      if (span.size != 0 && shown_[span.begin + span.size - 1] == ' ') --span.size;
    }
    last_ = storage::kNoNode;
    after_space_ = true;
  }

  const Names& names_;
  std::string_view source_;
  // The shown text of every text node, one after another; a space an edge
  // takes back stays in `shown_`, out of its node's span.
  std::string shown_;
  std::uint32_t begin_;      // the first node's index
  std::vector<Span> spans_;  // by node index, from `begin_`
  bool after_space_ = true;
  std::uint32_t last_ = storage::kNoNode;  // the text whose final space an edge takes back
};

}  // namespace

bool is_bookkeeping_attribute(std::string_view element, std::string_view prefix, std::string_view local,
                              std::string_view value) {
  if (prefix == "ac" && (local == "macro-id" || local == "schema-version" || local == "local-id")) return true;
  // The Cloud editor marks its blocks with an unprefixed "local-id" too.
  if (prefix.empty() && local == "local-id") return true;
  if (prefix == "ri" && (local == "version-at-save" || local == "local-id")) return true;
  if (element == "table" && prefix.empty()) {
    if (local == "data-layout") return value == "default";
    if (local == "class") {
      // Each word, split at white space as a stream reads words.
      auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
      for (std::size_t at = 0; at < value.size();) {
        if (space(value[at])) {
          ++at;
          continue;
        }
        std::size_t end = at;
        while (end < value.size() && !space(value[end])) ++end;
        const std::string_view w = value.substr(at, end - at);
        if (w != "confluenceTable" && w != "wrapped") return false;
        at = end;
      }
      return true;
    }
  }
  return false;
}

namespace {

bool bookkeeping(NodeRef e, const storage::Attribute& a) {
  // Without a namespace only a table's attributes and the editor's
  // "local-id" can be.
  if (a.ns == nullptr && e.local() != "table" && a.local != "local-id") return false;
  const std::string_view ns = a.ns ? std::string_view(*a.ns) : std::string_view();
  const std::string_view prefix = ns == kAc ? "ac" : ns == kRi ? "ri" : ns.empty() ? "" : "?";
  return is_bookkeeping_attribute(e.ns().empty() ? e.local() : std::string_view(), prefix, a.local, a.value);
}

// Writes the normal form into one buffer, node by node. The buffer is kept
// larger than what is written (`size_` of it), so that a line is copied in
// without a check of its room for each piece.
class Printer {
 public:
  Printer(const Names& names, const WhiteSpace& white, std::string& out) : names_(names), white_(white), out_(out) {
    parameters_.reserve(16);
    attributes_.reserve(16);
    each_.reserve(16);
  }

  // Macro parameters compare in name order: storage keeps no meaning in theirs.
  void children(NodeRef node, int depth) { children(node.first_child(), storage::kNoNode, depth); }
  // The nodes from `first` on to the one numbered `stop` (kNoNode: the last
  // sibling).
  void children(NodeRef from, std::uint32_t stop, int depth) {
    // Where each parameter not yet put in order starts; they stand one
    // after another at the end of the buffer.
    const std::size_t first = parameters_.size();
    for (NodeRef c = from; c && c.index() != stop; c = c.next_sibling()) {
      const std::size_t start = size_;
      if (names_(c) & kParameter) {
        parameters_.push_back(start);
        this->node(c, depth);
        continue;
      }
      this->node(c, depth);
      // White space between parameters shows nothing and splits nothing.
      if (size_ == start) continue;
      sort_parameters(first, start);
    }
    sort_parameters(first, size_);
  }

  void node(NodeRef c, int depth) {
    const std::size_t indent = static_cast<std::size_t>(depth) * 2;
    switch (c.kind()) {
      case NodeKind::Text: {
        const std::string_view t = white_.shown(c);
        if (t.empty()) return;
        room(indent + t.size() + 3);
        spaces(indent);
        put('"');
        put(t);
        put('"');
        put('\n');
        return;
      }
      case NodeKind::Comment:
      case NodeKind::ProcessingInstruction: {
        const std::string written = dialect::xml_line_ends(c.document()->source().substr(c.begin(), c.end() - c.begin()));
        room(indent + written.size() + 1);
        spaces(indent);
        put(written);
        put('\n');
        return;
      }
      case NodeKind::Element: {
        const std::string_view ns = c.ns(), local = c.local();
        room(indent + ns.size() + local.size() + 2);
        spaces(indent);
        put('<');
        put(ns);
        put(':');
        put(local);
        attributes(c);
        room(2);
        put('>');
        put('\n');
        children(c, depth + 1);
        return;
      }
      case NodeKind::Root:
        children(c, depth);
        return;
    }
  }

  // What is written: the buffer's first `size()` characters.
  std::size_t size() const { return size_; }

 private:
  // Room for `n` more characters.
  void room(std::size_t n) {
    if (size_ + n + 8 > out_.size()) out_.resize(std::max(out_.size() * 2, size_ + n + 8));
  }
  void put(char c) { out_[size_++] = c; }
  void put(std::string_view text) {
    if (text.empty()) return;  // an empty view may point nowhere, which memcpy may not be given
    std::memcpy(out_.data() + size_, text.data(), text.size());
    size_ += text.size();
  }
  // An indent, eight spaces a store: `room` leaves space for those beyond it.
  void spaces(std::size_t n) {
    for (std::size_t k = 0; k < n; k += 8) std::memcpy(out_.data() + size_ + k, "        ", 8);
    size_ += n;
  }

  // " ns:local=value" for each attribute, in the order of those texts.
  void attributes(NodeRef c) {
    attributes_.clear();
    for (std::size_t i = 0; i < c.attribute_count(); ++i) {
      const storage::Attribute& a = c.attribute(i);
      if (bookkeeping(c, a)) continue;
      attributes_.push_back(size_);
      const std::string_view ns = a.ns ? std::string_view(*a.ns) : std::string_view();
      room(ns.size() + a.local.size() + a.value.size() + 3);
      put(' ');
      if (a.ns) {
        put(ns);
        put(':');
      }
      put(a.local);
      put('=');
      put(a.value);
    }
    put_in_order(attributes_, 0, size_);
  }

  // Puts the parameters from `parameters_[first]` on, which end at `end`,
  // in order, and forgets them.
  void sort_parameters(std::size_t first, std::size_t end) {
    put_in_order(parameters_, first, end);
    parameters_.resize(first);
  }

  // Puts the texts of `out_` that start at `starts[first]` and on, one
  // after another up to `end`, in order.
  void put_in_order(const std::vector<std::size_t>& starts, std::size_t first, std::size_t end) {
    if (starts.size() < first + 2) return;
    each_.clear();
    for (std::size_t i = first; i < starts.size(); ++i) {
      const std::size_t to = i + 1 < starts.size() ? starts[i + 1] : end;
      each_.push_back(std::string_view(out_).substr(starts[i], to - starts[i]));
    }
    if (std::is_sorted(each_.begin(), each_.end())) return;
    const std::size_t begin = starts[first];
    written_.assign(out_, begin, end - begin);
    for (std::string_view& p : each_)
      p = std::string_view(written_).substr(static_cast<std::size_t>(p.data() - out_.data()) - begin, p.size());
    std::sort(each_.begin(), each_.end());
    std::size_t at = begin;
    for (const std::string_view p : each_) {
      std::memcpy(out_.data() + at, p.data(), p.size());
      at += p.size();
    }
  }

  const Names& names_;
  const WhiteSpace& white_;
  std::string& out_;
  std::size_t size_ = 0;
  std::vector<std::size_t> parameters_;  // where each parameter not yet in order starts
  std::vector<std::size_t> attributes_;  // where each attribute of an element starts
  std::vector<std::string_view> each_;
  std::string written_;  // the texts being put in order, as they were
};

std::optional<storage::Document> parse_wrapped(std::string_view storage) {
  return storage::parse_document(wrap(storage));
}

// A parsed body, or a run of its top-level nodes, with what its normal form
// is made of: the flags of its names and the text it shows.
class Shown {
 public:
  explicit Shown(const storage::Document& doc) : Shown(doc, wrapping_root(doc).first_child(), storage::kNoNode) {}
  // The run of the body's nodes from `first` to the one numbered `stop`
  // (kNoNode: the last). Its normal form is its part of the body's where
  // a block that bounds a line (or the body's edge) stands on either side.
  Shown(const storage::Document& doc, NodeRef first, std::uint32_t stop)
      : doc_(doc),
        root_(wrapping_root(doc)),
        first_(first),
        stop_(stop),
        names_(doc, first_index(), end_index()),
        white_(names_, doc.source(), first_index(), end_index(), text_size()) {
    white_.walk(root_, first_, stop_, false, false, true);
    white_.finish();
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  std::string normal_form() const {
    std::string out(text_size() * 2, '\0');
    Printer printer(names_, white_, out);
    printer.children(first_, stop_, 0);
    out.resize(printer.size());
    return out;
  }

  // Whether `other` prints the same normal form, decided node by node
  // without printing: true only when every node that prints anything
  // prints as its counterpart does, with attributes in the same order.
  // Printing decides when this does not.
  bool prints_as(const Shown& other) const {
    NodeRef c = printed(first_, stop_), d = other.printed(other.first_, other.stop_);
    for (; c && d; c = printed(c.next_sibling(), stop_), d = other.printed(d.next_sibling(), other.stop_)) {
      // A block that bounds a line shows what its own bytes do (white
      // space is read anew at its edges): the same bytes print alike.
      if (line_block(c) && other.line_block(d) && bytes(c) == other.bytes(d)) continue;
      if (!same_node(c, other, d)) return false;
    }
    return !c && !d;
  }

  // Whether both print the same normal form.
  bool shows_as(const Shown& other) const { return prints_as(other) || normal_form() == other.normal_form(); }

  // For each top-level node of the body that is no text, in order, whether
  // it is an element that bounds a line (no macro: whether one is a block
  // depends on its neighbours). What such a block shows depends on its own
  // nodes alone: white space is read anew at either edge of it.
  std::vector<bool> line_blocks() const {
    std::vector<bool> out;
    for (NodeRef c = root_ ? root_.first_child() : NodeRef(); c; c = c.next_sibling())
      if (!c.is_text()) out.push_back(line_block(c));
    return out;
  }

 private:
  // Whether a node of the body's top level is an element that bounds a line.
  bool line_block(NodeRef c) const {
    if (!c.is_element()) return false;
    const std::uint8_t flags = names_(c);
    return (flags & kBlockName) && !(flags & kMacro);
  }
  std::string_view bytes(NodeRef c) const { return doc_.source().substr(c.begin(), c.end() - c.begin()); }

  static NodeRef wrapping_root(const storage::Document& doc) {
    // The wrapping root element is the one child of the document.
    NodeRef root = doc.root().first_child();
    while (root && !root.is_element()) root = root.next_sibling();
    return root;
  }

  // The nodes of the run, by index (a subtree's nodes stand together).
  std::uint32_t first_index() const { return first_ ? first_.index() : end_index(); }
  std::uint32_t end_index() const {
    return stop_ != storage::kNoNode ? stop_ : static_cast<std::uint32_t>(doc_.node_count());
  }
  // The bytes the run stands on, about.
  std::size_t text_size() const {
    if (!first_) return 0;
    const std::size_t end = stop_ != storage::kNoNode ? doc_.node(stop_).begin : root_.end();
    return end > first_.begin() ? end - first_.begin() : 0;
  }

  // `c` or the first node after it, before the one numbered `stop`, that
  // prints anything: text that shows nothing prints nothing.
  NodeRef printed(NodeRef c, std::uint32_t stop = storage::kNoNode) const {
    while (c && c.index() != stop && c.is_text() && white_.shown(c).empty()) c = c.next_sibling();
    return c && c.index() != stop ? c : NodeRef();
  }

  bool same_children(NodeRef x, const Shown& other, NodeRef y) const {
    return same_run(printed(x.first_child()), storage::kNoNode, other, other.printed(y.first_child()),
                    storage::kNoNode);
  }

  // From `c` and `d` on, each before its stop.
  bool same_run(NodeRef c, std::uint32_t c_stop, const Shown& other, NodeRef d, std::uint32_t d_stop) const {
    for (; c && d; c = printed(c.next_sibling(), c_stop), d = other.printed(d.next_sibling(), d_stop)) {
      if (!same_node(c, other, d)) return false;
    }
    return !c && !d;
  }

  bool same_node(NodeRef c, const Shown& other, NodeRef d) const {
    if (c.kind() != d.kind()) return false;
    switch (c.kind()) {
      case NodeKind::Text:
        return white_.shown(c) == other.white_.shown(d);
      case NodeKind::Comment:
      case NodeKind::ProcessingInstruction:
        return dialect::xml_line_ends(doc_.source().substr(c.begin(), c.end() - c.begin())) ==
               dialect::xml_line_ends(other.doc_.source().substr(d.begin(), d.end() - d.begin()));
      case NodeKind::Element:
        return c.ns() == d.ns() && c.local() == d.local() && same_attributes(c, d) && same_children(c, other, d);
      case NodeKind::Root:
        return false;
    }
    return false;
  }

  // The attributes the normal form counts, one by one in the order written.
  static bool same_attributes(NodeRef c, NodeRef d) {
    std::size_t i = 0, j = 0;
    const std::size_t m = c.attribute_count(), n = d.attribute_count();
    for (;; ++i, ++j) {
      while (i < m && bookkeeping(c, c.attribute(i))) ++i;
      while (j < n && bookkeeping(d, d.attribute(j))) ++j;
      if (i == m || j == n) return i == m && j == n;
      const storage::Attribute& a = c.attribute(i);
      const storage::Attribute& b = d.attribute(j);
      if ((a.ns == nullptr) != (b.ns == nullptr) || (a.ns && *a.ns != *b.ns) || a.local != b.local ||
          a.value != b.value) {
        return false;
      }
    }
  }

  const storage::Document& doc_;
  NodeRef root_;
  NodeRef first_;
  std::uint32_t stop_;
  Names names_;
  WhiteSpace white_;
};

std::string normal_form(const storage::Document& doc) { return Shown(doc).normal_form(); }

}  // namespace

std::string normalized_storage(std::string_view storage) {
  const auto doc = parse_wrapped(storage);
  return doc ? normal_form(*doc) : std::string();
}

const std::string& TopLevelBlock::normal() const {
  if (!normal_) normal_ = std::make_shared<const std::string>(normalized_storage(source_));
  return *normal_;
}

bool TopLevelBlock::shows_as(const TopLevelBlock& other) const {
  // A block's normal form is that of its bytes alone.
  return source_ == other.source_ || normal() == other.normal();
}

namespace {

// A body this large is read for its spans alone: its tree would take
// several times its size.
constexpr std::size_t kSpansOnlySize = std::size_t{1} << 20;

// The root's children of a wrapped body's tree, where each stands in the body.
std::vector<storage::FragmentSpan> tree_spans(const storage::Document& doc) {
  // The wrapper's opening tag stands before the body's first byte.
  const std::size_t shift = wrap("").size() - std::string_view("</root>").size();
  std::vector<storage::FragmentSpan> spans;
  const NodeRef root = doc.root().first_child();
  for (NodeRef child = root ? root.first_child() : NodeRef(); child; child = child.next_sibling())
    spans.push_back({child.begin() - shift, child.end() - shift, child.is_text()});
  return spans;
}

// The same from the body's text: from its tree, which a large body is spared.
std::optional<std::vector<storage::FragmentSpan>> body_spans(std::string_view storage) {
  if (storage.size() >= kSpansOnlySize) return storage::fragment_spans(storage);
  const auto doc = parse_wrapped(storage);
  if (!doc) return std::nullopt;
  return tree_spans(*doc);
}

// The blocks of a body at `spans`: white space between them left out.
std::optional<std::vector<TopLevelBlock>> blocks_of_spans(std::string_view storage,
                                                          const std::optional<std::vector<storage::FragmentSpan>>& spans) {
  if (!spans) return std::nullopt;
  std::vector<TopLevelBlock> blocks;
  const auto blank = [&](const storage::FragmentSpan& s) {
    return s.text && text::trim(storage.substr(s.begin, s.end - s.begin)).empty();
  };
  // As many as there are, so that a large body's blocks are not copied as
  // they grow.
  blocks.reserve(static_cast<std::size_t>(std::count_if(spans->begin(), spans->end(), [&](const auto& s) { return !blank(s); })));
  for (const storage::FragmentSpan& s : *spans)
    if (!blank(s)) blocks.emplace_back(storage.substr(s.begin, s.end - s.begin), s.begin, s.end, s.text);
  return blocks;
}

}  // namespace

std::optional<std::vector<TopLevelBlock>> top_level_block_spans(std::string_view storage) {
  return blocks_of_spans(storage, body_spans(storage));
}

std::optional<std::vector<TopLevelBlock>> top_level_block_spans(std::string_view storage, std::string_view like,
                                                                const std::vector<TopLevelBlock>& like_blocks) {
  const std::size_t shorter = std::min(storage.size(), like.size());
  const std::size_t prefix =
      static_cast<std::size_t>(std::mismatch(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(shorter),
                                             like.begin())
                                   .first -
                               storage.begin());
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && storage[storage.size() - 1 - suffix] == like[like.size() - 1 - suffix])
    ++suffix;
  // The blocks shared end and start at markup that is no text, so that no
  // text of the bytes between runs into them.
  const std::size_t n = like_blocks.size();
  std::size_t head = 0;
  while (head < n && like_blocks[head].end <= prefix) ++head;
  while (head > 0 && like_blocks[head - 1].text) --head;
  std::size_t tail = n;
  while (tail > head && like_blocks[tail - 1].begin >= like.size() - suffix) --tail;
  while (tail < n && like_blocks[tail].text) ++tail;
  const std::size_t from = head > 0 ? like_blocks[head - 1].end : 0;
  const std::size_t to = tail < n ? storage.size() - (like.size() - like_blocks[tail].begin) : storage.size();
  const auto between = top_level_block_spans(storage.substr(from, to - from));
  if (!between) return from == 0 && to == storage.size() ? std::nullopt : top_level_block_spans(storage);
  std::vector<TopLevelBlock> blocks;
  blocks.reserve(head + between->size() + (n - tail));
  const auto add = [&](std::size_t begin, std::size_t end, bool text) {
    blocks.emplace_back(storage.substr(begin, end - begin), begin, end, text);
  };
  for (std::size_t b = 0; b < head; ++b) add(like_blocks[b].begin, like_blocks[b].end, like_blocks[b].text);
  for (const TopLevelBlock& block : *between) add(from + block.begin, from + block.end, block.text);
  for (std::size_t b = tail; b < n; ++b)
    add(storage.size() - (like.size() - like_blocks[b].begin), storage.size() - (like.size() - like_blocks[b].end),
        like_blocks[b].text);
  return blocks;
}

namespace {

// The one element a parsed block is, white space around it aside; none
// when it is more or other nodes.
NodeRef sole_element(const storage::Document& doc) {
  const NodeRef root = doc.root().first_child();
  NodeRef top;
  for (NodeRef child = root ? root.first_child() : NodeRef(); child; child = child.next_sibling()) {
    if (child.is_text() && text::trim(child.text()).empty()) continue;
    if (top || !child.is_element()) return NodeRef();
    top = child;
  }
  return top;
}

}  // namespace

std::optional<BlockBodies> block_bodies(std::string_view block) {
  const auto doc = parse_wrapped(block);
  if (!doc) return std::nullopt;
  const std::size_t shift = wrap("").size() - std::string_view("</root>").size();
  const NodeRef top = sole_element(*doc);
  if (!top) return std::nullopt;
  const auto html = [](NodeRef node, std::string_view name) {
    return node.is_element() && !node.has_ns() && node.local() == name;
  };
  const auto children = [](NodeRef node, auto&& each) {
    for (NodeRef child = node.first_child(); child; child = child.next_sibling()) each(child);
  };
  std::vector<NodeRef> bodies;
  if (top.is(dialect::kAcNamespace, "structured-macro") || top.is(dialect::kAcNamespace, "macro")) {
    children(top, [&](NodeRef c) {
      if (c.is(dialect::kAcNamespace, "rich-text-body")) bodies.push_back(c);
    });
  } else if (top.is(dialect::kAcNamespace, "layout")) {
    children(top, [&](NodeRef section) {
      if (!section.is(dialect::kAcNamespace, "layout-section")) return;
      children(section, [&](NodeRef cell) {
        if (cell.is(dialect::kAcNamespace, "layout-cell")) bodies.push_back(cell);
      });
    });
  } else if (html(top, "blockquote")) {
    bodies.push_back(top);
  } else if (html(top, "ul") || html(top, "ol")) {
    children(top, [&](NodeRef item) {
      if (html(item, "li")) bodies.push_back(item);
    });
  } else if (html(top, "table")) {
    const auto row = [&](NodeRef tr) {
      if (!html(tr, "tr")) return;
      children(tr, [&](NodeRef cell) {
        if (html(cell, "td") || html(cell, "th")) bodies.push_back(cell);
      });
    };
    children(top, [&](NodeRef c) {
      if (html(c, "thead") || html(c, "tbody") || html(c, "tfoot")) children(c, row);
      row(c);
    });
  }
  if (bodies.empty()) return std::nullopt;
  BlockBodies out;
  std::string frame;
  std::size_t copied = 0;
  for (NodeRef body : bodies) {
    std::size_t begin = body.end() - shift, end = begin;
    if (NodeRef first = body.first_child()) {
      NodeRef last = first;
      while (last.next_sibling()) last = last.next_sibling();
      begin = first.begin() - shift;
      end = last.end() - shift;
    }
    out.bodies.emplace_back(begin, end);
    frame.append(block.substr(copied, begin - copied));
    copied = end;
  }
  frame.append(block.substr(copied));
  out.frame = normalized_storage(frame);
  return out;
}

std::optional<std::vector<TopLevelBlock>> paragraph_children(std::string_view block) {
  const auto doc = parse_wrapped(block);
  if (!doc) return std::nullopt;
  const std::size_t shift = wrap("").size() - std::string_view("</root>").size();
  const NodeRef top = sole_element(*doc);
  if (!top || top.has_ns() || top.local() != "p") return std::nullopt;
  std::vector<TopLevelBlock> out;
  for (NodeRef child = top.first_child(); child; child = child.next_sibling()) {
    const std::size_t begin = child.begin() - shift, end = child.end() - shift;
    const std::string_view source = block.substr(begin, end - begin);
    if (child.is_text() && text::trim(source).empty()) continue;
    out.emplace_back(source, begin, end, child.is_text());
  }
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

// What the reader makes of an element by its name (after `canonical`).
enum NameBits : std::uint8_t {
  // Nothing of these shows on the page.
  kHidden = 1,
  // A block: with `is_block`, which knows the storage names too.
  kBlock = 2,
  // Text shown with its white space as written.
  kVerbatimText = 4,
  // Without attributes these only group what they hold: the page shows the
  // same without them (paragraphs and other blocks show as the lines they
  // end; the sectioning elements are blocks a browser styles no other way).
  kGroupsOnly = 8,
  // Formatting of the words inside: what a browser shows is which words
  // carry it, however many elements (a parser's re-nesting splits one in
  // two).
  kFormatsWords = 16,
  // Shown even with nothing in it, as is every storage element; any other
  // element without attributes that holds no text or shown element (empty
  // formatting, an empty table or heading) shows nothing.
  kShownEmpty = 32,
};

struct NameBitsEntry {
  std::string_view name;
  std::uint8_t bits;
};

constexpr bool by_entry_name(const NameBitsEntry& a, const NameBitsEntry& b) { return a.name < b.name; }

constexpr std::array kNameBits = std::to_array<NameBitsEntry>({
    {"a", kShownEmpty},
    {"abbr", kFormatsWords},
    {"ac:layout", kBlock},
    {"ac:layout-cell", kBlock},
    {"ac:layout-section", kBlock},
    {"ac:macro", kBlock},
    {"ac:parameter", kBlock},
    {"ac:plain-text-body", kBlock | kVerbatimText},
    {"ac:plain-text-link-body", kVerbatimText},
    {"ac:rich-text-body", kBlock},
    {"ac:structured-macro", kBlock},
    {"ac:task", kBlock},
    {"ac:task-body", kBlock},
    {"ac:task-id", kBlock},
    {"ac:task-list", kBlock},
    {"ac:task-status", kBlock},
    {"ac:task-uuid", kBlock},
    {"address", kBlock},
    {"article", kBlock | kGroupsOnly},
    {"aside", kBlock | kGroupsOnly},
    {"audio", kShownEmpty},
    {"b", kFormatsWords},
    {"big", kFormatsWords},
    {"blockquote", kBlock},
    {"body", kBlock | kGroupsOnly},
    {"button", kShownEmpty},
    {"canvas", kShownEmpty},
    {"caption", kBlock},
    {"center", kBlock},
    {"cite", kFormatsWords},
    {"code", kFormatsWords},
    {"col", kBlock},
    {"colgroup", kBlock},
    {"dd", kBlock},
    {"details", kBlock},
    {"dfn", kFormatsWords},
    {"dialog", kBlock},
    {"dir", kBlock},
    {"div", kBlock | kGroupsOnly},
    {"dl", kBlock},
    {"dt", kBlock},
    {"embed", kShownEmpty},
    {"fieldset", kBlock},
    {"figcaption", kBlock},
    {"figure", kBlock},
    {"font", kGroupsOnly | kFormatsWords},
    {"footer", kBlock | kGroupsOnly},
    {"form", kBlock},
    {"h1", kBlock},
    {"h2", kBlock},
    {"h3", kBlock},
    {"h4", kBlock},
    {"h5", kBlock},
    {"h6", kBlock},
    {"head", kHidden},
    {"header", kBlock | kGroupsOnly},
    {"hgroup", kBlock | kGroupsOnly},
    {"hr", kBlock | kShownEmpty},
    {"html", kBlock | kGroupsOnly},
    {"i", kFormatsWords},
    {"iframe", kShownEmpty},
    {"img", kShownEmpty},
    {"input", kShownEmpty},
    {"ins", kFormatsWords},
    {"kbd", kFormatsWords},
    {"legend", kBlock},
    {"li", kBlock | kShownEmpty},
    {"listing", kVerbatimText},
    {"main", kBlock | kGroupsOnly},
    {"mark", kFormatsWords},
    {"math", kShownEmpty},
    {"menu", kBlock},
    {"nav", kBlock | kGroupsOnly},
    {"noembed", kHidden},
    {"noframes", kHidden},
    {"noscript", kHidden},
    {"object", kShownEmpty},
    {"ol", kBlock},
    {"p", kBlock | kGroupsOnly},
    {"plaintext", kVerbatimText},
    {"pre", kBlock | kVerbatimText},
    {"s", kFormatsWords},
    {"samp", kFormatsWords},
    {"script", kHidden},
    {"section", kBlock | kGroupsOnly},
    {"select", kShownEmpty},
    {"small", kFormatsWords},
    {"span", kGroupsOnly | kFormatsWords},
    {"style", kHidden},
    {"sub", kFormatsWords},
    {"summary", kBlock},
    {"sup", kFormatsWords},
    {"svg", kShownEmpty},
    {"table", kBlock},
    {"tbody", kBlock | kGroupsOnly},
    {"td", kBlock | kShownEmpty},
    {"template", kHidden},
    {"textarea", kVerbatimText | kShownEmpty},
    {"tfoot", kBlock | kGroupsOnly},
    {"th", kBlock | kShownEmpty},
    {"thead", kBlock | kGroupsOnly},
    {"title", kHidden},
    {"tr", kBlock | kShownEmpty},
    {"u", kFormatsWords},
    {"ul", kBlock},
    {"var", kFormatsWords},
    {"video", kShownEmpty},
    {"xmp", kVerbatimText},
});
static_assert(std::is_sorted(kNameBits.begin(), kNameBits.end(), by_entry_name));

constexpr auto kNameBitsStarts = first_letters(kNameBits);

// The bits of the names the lists hold; none for any other.
std::uint8_t name_bits(std::string_view name) {
  if (name.empty()) return 0;
  const auto c = static_cast<unsigned char>(name[0]);
  for (std::size_t i = kNameBitsStarts[c]; i < kNameBitsStarts[c + 1]; ++i) {
    if (kNameBits[i].name == name) return kNameBits[i].bits;
  }
  return 0;
}

// One name for the elements a browser shows alike.
std::string canonical(std::string name) {
  switch (name.size()) {
    case 2:
      if (name == "em") return "i";
      if (name == "tt") return "code";
      break;
    case 3:
      if (name == "del") return "s";
      // Obsolete elements every browser styles as preformatted text.
      if (name == "xmp") return "pre";
      break;
    case 6:
      if (name == "strong") return "b";
      if (name == "strike") return "s";
      break;
    case 7:
      if (name == "listing") return "pre";
      break;
    default:
      break;
  }
  return name;
}

// `bits`: name_bits(name).
bool is_block(std::uint8_t bits, std::string_view name) {
  // Macros and their parts stand apart from the text around them; links,
  // images, markers and any other storage name are in the line.
  return (bits & kBlock) || name.starts_with("ac:adf-");
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// A storage element's name: "ac:" or "ri:" and an XML name ("ac:5" is no
// element a reader of storage could know).
bool is_storage_name(std::string_view name);

// An attribute name storage can hold: an unprefixed XML name, or one in the
// storage namespaces.
bool storage_attribute_name(std::string_view name) {
  if (name == "xmlns") return false;
  if (name.starts_with("ac:") || name.starts_with("ri:")) name.remove_prefix(3);
  return downwrite::is_writable_attribute_name(name);
}

bool is_storage_name(std::string_view name) {
  return (name.starts_with("ac:") || name.starts_with("ri:")) && storage::is_plain_storage_local_name(name.substr(3));
}

bool formats_words(std::string_view name) { return name_bits(name) & kFormatsWords; }

// Between a word and the formatting it carries.
constexpr char kFormats = '\x1f';

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A control character a browser shows nothing for, and XML cannot hold.
bool unshown_control(char c) { return static_cast<unsigned char>(c) < 0x20 && !is_white(c); }

// The bytes of a character at `at` that XML 1.0 cannot hold and a browser
// shows nothing for: a control character but white space, U+FFFE, U+FFFF.
// None when it is another.
std::size_t unwritable_length(std::string_view text, std::size_t at) {
  if (unshown_control(text[at])) return 1;
  if (static_cast<unsigned char>(text[at]) == 0xef && at + 2 < text.size() &&
      static_cast<unsigned char>(text[at + 1]) == 0xbf &&
      (static_cast<unsigned char>(text[at + 2]) == 0xbe || static_cast<unsigned char>(text[at + 2]) == 0xbf))
    return 3;
  return 0;
}

// A name storage can write for an element: an HTML name, or a storage one.
bool writable_element_name(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return is_storage_name(name);
  return downwrite::is_writable_attribute_name(name);
}

// An element no browser knows shows nothing of its own, only what it holds
// (a name mangled in the editor: "<riu:ser", "<h2.<p>"); storage elements
// are known by their own readers.
bool shows_nothing_itself(const GumboNode& node, std::string_view name) {
  // In a drawing or in math a name XML cannot write, or one with a prefix
  // other than the storage ones, is no element a reader of storage knows.
  if (node.v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return !writable_element_name(name);
  switch (node.v.element.tag) {
    // Names of math and drawings, which outside them no browser knows.
    case GUMBO_TAG_MI: case GUMBO_TAG_MO: case GUMBO_TAG_MN: case GUMBO_TAG_MS: case GUMBO_TAG_MTEXT:
    case GUMBO_TAG_MGLYPH: case GUMBO_TAG_MALIGNMARK: case GUMBO_TAG_ANNOTATION_XML:
    case GUMBO_TAG_FOREIGNOBJECT: case GUMBO_TAG_DESC:
      return true;
    default:
      return node.v.element.tag == GUMBO_TAG_UNKNOWN && !is_storage_name(name);
  }
}

std::string collapsed(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (const std::size_t n = unwritable_length(text, i)) {
      i += n - 1;
      continue;
    }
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
bool escaped_in_url(unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`'; }

std::string url_as_read(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (escaped_in_url(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// The HTML parser's tree, as the reader walks it.
struct GumboTree {
  using Node = const GumboNode*;
  struct Cursor {
    const GumboVector* kids = nullptr;
    unsigned next = 0;
  };
  static bool is_text(Node n) { return downwrite::is_text(*n); }
  static std::string_view text(Node n) { return n->v.text.text ? n->v.text.text : ""; }
  static bool is_element(Node n) { return downwrite::is_element(*n); }
  static bool is_document(Node n) { return n->type == GUMBO_NODE_DOCUMENT; }
  static std::string name(Node n) { return downwrite::node_name(*n); }
  static bool shows_nothing_itself(Node n, std::string_view name) { return legacy::shows_nothing_itself(*n, name); }
  static bool has_attribute(Node n, const char* name) {
    return gumbo_get_attribute(&n->v.element.attributes, name) != nullptr;
  }
  template <typename F>
  static void each_attribute(Node n, F&& f) {
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      f(std::string_view(a->name ? a->name : ""), std::string_view(a->value ? a->value : ""));
    }
  }
  static Cursor children(Node n) { return {downwrite::node_children(*n), 0}; }
  static Node next(Cursor& c) {
    return c.kids != nullptr && c.next < c.kids->length ? static_cast<Node>(c.kids->data[c.next++]) : nullptr;
  }
};

// Whether a node of a tree that names its attributes only by walking them
// holds one of that name.
template <typename Tree>
bool names_attribute(typename Tree::Node n, const char* name) {
  bool found = false;
  Tree::each_attribute(n, [&](std::string_view a, std::string_view) { found = found || a == name; });
  return found;
}

// A well-formed body's XML tree, walked as the HTML parser nests it (where
// `storage::html_nesting` says it reads the same nodes): inside a document,
// an html and a body element.
class XmlTree {
 public:
  enum class Place : std::uint8_t { None, Document, Html, Body, Node };
  struct Node {
    Place place = Place::None;
    NodeRef ref;  // the node; for the body, the wrapping root
    const storage::HtmlNesting* nesting = nullptr;
    explicit operator bool() const { return place != Place::None; }
  };
  struct Cursor {
    Node next;
  };

  static Node document(const storage::Document& doc, const storage::HtmlNesting& nesting) {
    return {Place::Document, doc.root().first_child(), &nesting};
  }

  static bool is_text(Node n) { return n.place == Place::Node && n.ref.is_text(); }
  static std::string_view text(Node n) { return n.ref.text(); }
  static bool is_element(Node n) {
    return n.place == Place::Html || n.place == Place::Body || (n.place == Place::Node && n.ref.is_element());
  }
  static bool is_document(Node n) { return n.place == Place::Document; }
  static std::string name(Node n) {
    if (n.place == Place::Html) return "html";
    if (n.place == Place::Body) return "body";
    return std::string(prefix(n.ref.ns())) + std::string(n.ref.local());
  }
  static bool shows_nothing_itself(Node n, std::string_view name) {
    if (n.place != Place::Node) return false;
    if (!n.ref.has_ns()) {
      const std::string_view local = n.ref.local();
      if (gumbo_tagn_enum(local.data(), static_cast<unsigned>(local.size())) != GUMBO_TAG_UNKNOWN) return false;
    }
    return !is_storage_name(name);
  }
  static bool has_attribute(Node n, const char* name) { return names_attribute<XmlTree>(n, name); }
  template <typename F>
  static void each_attribute(Node n, F&& f) {
    if (n.place != Place::Node) return;
    std::string name;
    for (std::size_t i = 0; i < n.ref.attribute_count(); ++i) {
      const storage::Attribute& a = n.ref.attribute(i);
      name.assign(prefix(a.ns ? std::string_view(*a.ns) : std::string_view()));
      name += a.local;
      f(std::string_view(name), a.value);
    }
  }
  static Cursor children(Node n) {
    switch (n.place) {
      case Place::Document: return {{Place::Html, n.ref, n.nesting}};
      case Place::Html: return {{Place::Body, n.ref, n.nesting}};
      case Place::Body:
      case Place::Node: return {at(n.nesting->first_child(n.ref), n.nesting)};
      default: return {};
    }
  }
  static Node next(Cursor& c) {
    const Node out = c.next;
    c.next = out.place == Place::Node ? at(out.nesting->next_sibling(out.ref), out.nesting) : Node{};
    return out;
  }

 private:
  static Node at(NodeRef ref, const storage::HtmlNesting* nesting) {
    return ref ? Node{Place::Node, ref, nesting} : Node{};
  }
  static std::string_view prefix(std::string_view ns) {
    if (ns == dialect::kAcNamespace) return "ac:";
    if (ns == dialect::kRiNamespace) return "ri:";
    return {};
  }
};

// A body read in one pass (`storage::plain_html_nesting`), walked as
// XmlTree walks the tree it would parse into: inside a document, an html and
// a body element.
class PlainTree {
 public:
  enum class Place : std::uint8_t { None, Document, Html, Body, Node };
  struct Node {
    Place place = Place::None;
    std::uint32_t index = 0;  // the node; for the body, the node that holds its nodes
    const storage::PlainNesting* tree = nullptr;
    explicit operator bool() const { return place != Place::None; }
    const storage::PlainNesting::Node& node() const { return tree->node(index); }
  };
  struct Cursor {
    Node next;
  };

  static Node document(const storage::PlainNesting& tree) { return {Place::Document, 0, &tree}; }

  static bool is_text(Node n) { return n.place == Place::Node && n.node().text; }
  static std::string_view text(Node n) { return n.tree->text(n.node()); }
  static bool is_element(Node n) {
    return n.place == Place::Html || n.place == Place::Body || (n.place == Place::Node && !n.node().text);
  }
  static bool is_document(Node n) { return n.place == Place::Document; }
  static std::string name(Node n) {
    if (n.place == Place::Html) return "html";
    if (n.place == Place::Body) return "body";
    return std::string(n.node().name);
  }
  static bool shows_nothing_itself(Node n, std::string_view name) {
    if (n.place != Place::Node) return false;
    const std::string_view written = n.node().name;
    if (written.find(':') == std::string_view::npos &&
        gumbo_tagn_enum(written.data(), static_cast<unsigned>(written.size())) != GUMBO_TAG_UNKNOWN) {
      return false;
    }
    return !is_storage_name(name);
  }
  static bool has_attribute(Node n, const char* name) { return names_attribute<PlainTree>(n, name); }
  template <typename F>
  static void each_attribute(Node n, F&& f) {
    if (n.place != Place::Node) return;
    const storage::PlainNesting::Node& e = n.node();
    for (const auto* a = n.tree->attributes_begin(e); a != n.tree->attributes_end(e); ++a) f(a->name, n.tree->value(*a));
  }
  static Cursor children(Node n) {
    switch (n.place) {
      case Place::Document: return {{Place::Html, 0, n.tree}};
      case Place::Html: return {{Place::Body, 0, n.tree}};
      case Place::Body:
      case Place::Node: return {at(n.node().first_child, n.tree)};
      default: return {};
    }
  }
  static Node next(Cursor& c) {
    const Node out = c.next;
    c.next = out.place == Place::Node ? at(out.node().next_sibling, out.tree) : Node{};
    return out;
  }

 private:
  static Node at(std::uint32_t index, const storage::PlainNesting* tree) {
    return index != storage::kNoNode ? Node{Place::Node, index, tree} : Node{};
  }
};

// All text below `node`, as written.
template <typename Tree>
std::string text_below(typename Tree::Node node) {
  std::string out;
  std::vector<typename Tree::Cursor> stack{Tree::children(node)};
  while (!stack.empty()) {
    const typename Tree::Node n = Tree::next(stack.back());
    if (!n) {
      stack.pop_back();
    } else if (Tree::is_text(n)) {
      out += Tree::text(n);
    } else {
      stack.push_back(Tree::children(n));
    }
  }
  return out;
}

// What a browser shows of a body: `words` in order (a word, a line of
// verbatim text, or a line end; each with the formatting it carries), and
// the other elements it shows, sorted.
// The words are kept one after another in one buffer: a body's reading
// makes many of them, most of them short.
class Words {
 public:
  bool empty() const { return ends_.empty(); }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_).substr(begin, ends_[i] - begin);
  }
  void push_back(std::string_view word) {
    chars_ += word;
    end_word();
  }
  // A word written onto the end of the buffer, then ended.
  std::string& buffer() { return chars_; }
  void end_word() { ends_.push_back(chars_.size()); }

 private:
  std::string chars_;
  std::vector<std::size_t> ends_;
};

struct Reading {
  Words words;
  std::vector<std::string> elements;
};

template <typename Tree>
class Reader {
  using Node = typename Tree::Node;

 public:
  Reading read(Node root) {
    struct Frame {
      Node node;
      typename Tree::Cursor children;
      std::string name;
      std::uint8_t bits;  // name_bits(name)
      std::size_t chars = 0, elements = 0, line_ends = 0;
      bool format = false;
      bool link = false;
    };
    std::vector<Frame> stack;
    auto enter = [&](Node node) {
      if (Tree::is_text(node)) {
        text(Tree::text(node));
        return;
      }
      if (!Tree::is_element(node) && !Tree::is_document(node)) return;  // comments show nothing
      std::string name = canonical(Tree::name(node));
      // A name no browser knows is no known element, however it reads
      // ("b\v" formats nothing).
      if (Tree::is_element(node) && Tree::shows_nothing_itself(node, name)) name.insert(0, "?");
      // Each name is looked up once; compared as a view, its length first.
      const std::uint8_t bits = name_bits(name);
      const std::string_view seen = name;
      if (bits & kHidden) return;
      if (seen == "br") {
        edge();
        return;
      }
      if (is_block(bits, seen)) edge();
      if (bits & kVerbatimText) ++verbatim_;
      if (seen == "pre") ++pre_;
      if (seen == "ac:parameter") ++parameter_;
      // A line end the first text inside writes belongs to what is before.
      const std::size_t line_ends = line_ends_ + ((pending_edge_ || breaks_ > 0) && !out_.words.empty() ? 1 : 0);
      // Inside preformatted text, code is what the text is already; a plain
      // span or font formats nothing.
      bool format = false;
      if (!Tree::is_document(node) && (bits & kFormatsWords) && !(seen == "code" && pre_ > 0)) {
        const std::vector<std::string> attrs = attributes(node, name);
        if (!attrs.empty() || !(bits & kGroupsOnly)) {
          active_.push_back(key(name, attrs));
          ++state_;
          format = true;
        }
      }
      // A link is known by the words it covers, as formatting is, but a
      // word shows only the innermost link around it: that is the one a
      // click follows, and a parser's repairs split the outer one where
      // links nest.
      // An "a" without an address is no link.
      const bool link = !Tree::is_document(node) && seen == "a" && Tree::has_attribute(node, "href");
      if (link) {
        links_.push_back(key(name, attributes(node, name)));
        ++state_;
      }
      stack.push_back(
          Frame{node, Tree::children(node), std::move(name), bits, chars_, out_.elements.size(), line_ends, format, link});
    };
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      // What an inline frame holds is never shown: the frame shows its page.
      if (std::string_view(top.name) != "iframe") {
        if (const Node child = Tree::next(top.children)) {
          enter(child);
          continue;
        }
      }
      Frame done = std::move(stack.back());
      stack.pop_back();
      if (done.format) {
        active_.pop_back();
        ++state_;
      }
      if (done.link) {
        links_.pop_back();
        ++state_;
      }
      leave(done.node, done.name, done.bits, done.chars, done.elements, done.line_ends);
    }
    flush();
    std::sort(out_.elements.begin(), out_.elements.end());
    return std::move(out_);
  }

 private:
  void leave(Node node, std::string_view name, std::uint8_t bits, std::size_t chars, std::size_t elements,
             std::size_t line_ends) {
    if (Tree::is_document(node)) return;
    if (bits & kVerbatimText) --verbatim_;
    if (name == "pre") --pre_;
    if (name == "ac:parameter") --parameter_;
    if (is_block(bits, name)) edge();
    if (Tree::shows_nothing_itself(node, name) || (bits & kFormatsWords)) return;
    // The page's own document and body are the editor's: a body cannot
    // give them attributes, whatever tags in it try to.
    if (name == "html" || name == "body") return;
    if (name == "a") {
      // A link over words is known by them; an "a" that is none shows
      // nothing but the anchor it names, named once however often it is.
      const bool link = Tree::has_attribute(node, "href");
      if (Tree::has_attribute(node, "name") || Tree::has_attribute(node, "id")) {
        std::string anchor = key(name, attributes(node, name));
        if (anchors_.insert(anchor).second) out_.elements.push_back(std::move(anchor));
      }
      // A link over an image only is known as an element.
      if (!link || chars_ > chars || out_.elements.size() == elements) return;
    }
    const bool shows = chars_ > chars || out_.elements.size() > elements;
    std::vector<std::string> attrs = attributes(node, name);
    if (attrs.empty()) {
      if (bits & kGroupsOnly) return;
      if (!shows && !(bits & kShownEmpty) && !is_storage_name(name)) return;
      // A heading left open holds the paragraphs after it: its editor meant
      // it to end, and no reader takes them for a heading.
      if (is_heading(name) && line_ends_ > line_ends) return;
    }
    std::string element = key(name, attrs);
    // A macro parameter is known by its value, not by where it stands.
    if (name == "ac:parameter") element += collapsed(text_below<Tree>(node));
    out_.elements.push_back(std::move(element));
  }

  static std::string key(std::string_view name, const std::vector<std::string>& attrs) {
    std::size_t size = name.size() + 2;
    for (const std::string& a : attrs) size += a.size() + 1;
    std::string out;
    out.reserve(size);
    out += '<';
    out += name;
    for (const std::string& a : attrs) {
      out += ' ';
      out += a;
    }
    out += '>';
    return out;
  }

  static std::vector<std::string> attributes(Node node, std::string_view element) {
    std::vector<std::string> out;
    std::string collapsed_value, read;
    const bool storage_element = is_storage_name(element);
    Tree::each_attribute(node, [&](std::string_view name, std::string_view raw) {
      // Most values hold no white space or unshown character: they read as
      // written.
      const bool plain = std::none_of(raw.begin(), raw.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0xEF;
      });
      if (!plain) collapsed_value = collapsed(raw);
      const std::string_view value = plain ? raw : std::string_view(collapsed_value);
      const std::size_t colon = name.find(':');
      const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
      const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      if (is_bookkeeping_attribute(element, prefix, local, value)) return;
      // On an HTML element no browser feature reads a name that is not an
      // unprefixed ASCII XML name ("1", "x:y", "ac:t" on a paragraph, a NUL
      // read as U+FFFD), and the HTML that pull keeps in Markdown could not
      // write it back. Storage elements are read as XML, by their own readers.
      if (!storage_element && !downwrite::is_writable_attribute_name(name)) return;
      // Nor does a reader of storage read a name XML cannot hold.
      if (storage_element && !storage_attribute_name(name)) return;
      // An empty source, text alternative or title shows what none shows.
      if (value.empty() && (name == "alt" || name == "title" || name == "src")) return;
      // An address with nothing to escape reads as written.
      const bool address = (name == "src" || name == "href") &&
                           std::any_of(value.begin(), value.end(),
                                       [](char c) { return escaped_in_url(static_cast<unsigned char>(c)); });
      if (address) read = url_as_read(value);
      const std::string_view shown = address ? std::string_view(read) : value;
      std::string& a = out.emplace_back();
      a.reserve(name.size() + shown.size() + 3);
      a += name;
      a += "=\"";
      a += shown;
      a += '"';
    });
    std::sort(out.begin(), out.end());
    return out;
  }

  void text(std::string_view text) {
    if (parameter_ > 0) return;  // read with its parameter
    if (verbatim_ > 0) {
      // Its lines as written, across the elements in it; line breaks at
      // its end show nothing.
      for (std::size_t i = 0; i < text.size();) {
        // The characters up to the next line end or unshown one go in at
        // once.
        const std::size_t end = shown_run_end(text, i, true);
        if (end > i) {
          append(text.substr(i, end - i));
          i = end;
          continue;
        }
        const char c = text[i];
        if (const std::size_t n = unwritable_length(text, i)) {
          i += n;
          continue;
        }
        if (c == '\n') {
          flush();
          ++breaks_;
        } else if (c != '\r') {
          // A form feed, which XML cannot hold, shows as the space it is.
          append(' ');
        }
        ++i;
      }
      return;
    }
    for (std::size_t i = 0; i < text.size();) {
      // The characters up to the next white space or unshown one go in at
      // once.
      const std::size_t end = shown_run_end(text, i, false);
      if (end > i) {
        append(text.substr(i, end - i));
        i = end;
      } else if (const std::size_t n = unwritable_length(text, i)) {
        i += n;
      } else {
        flush();  // white space
        ++i;
      }
    }
  }

  // Where the run of characters shown as they are from `at` ends: at white
  // space (in verbatim text, at a line end or form feed only), or a
  // character no browser shows.
  static std::size_t shown_run_end(std::string_view text, std::size_t at, bool verbatim) {
    // Bytes that are always part of such a run; U+FFFE and U+FFFF start
    // with 0xEF, which is looked at whole.
    static constexpr std::array<std::array<bool, 256>, 2> kShown = [] {
      std::array<std::array<bool, 256>, 2> shown{};
      for (int c = 0x21; c < 256; ++c) shown[0][c] = shown[1][c] = c != 0xEF;
      shown[1][' '] = shown[1]['\t'] = true;
      return shown;
    }();
    const std::array<bool, 256>& table = kShown[verbatim ? 1 : 0];
    std::size_t end = at;
    for (;;) {
      while (end < text.size() && table[static_cast<unsigned char>(text[end])]) ++end;
      if (end < text.size() && static_cast<unsigned char>(text[end]) == 0xEF && unwritable_length(text, end) == 0) {
        ++end;
        continue;
      }
      return end;
    }
  }

  void append(char c) { append(std::string_view(&c, 1)); }
  void append(std::string_view shown) {
    // A word carries every formatting open at any of its characters. Most
    // words lie under one: its formatting is worked out once for all of them.
    if (state_ != word_state_) {
      if (word_state_ != kNoState) {
        if (!word_merged_) word_formats_.insert(state_formats_.begin(), state_formats_.end());
        word_merged_ = true;
        refresh_state_formats();
        word_formats_.insert(state_formats_.begin(), state_formats_.end());
      } else {
        refresh_state_formats();
      }
      word_state_ = state_;
    }
    word_ += shown;
    chars_ += shown.size();
  }

  // What comes before the next word: the line ends it starts after.
  void begin_word() {
    if (!out_.words.empty() && (breaks_ > 0 || pending_edge_)) {
      line_end();
      // Empty lines of preformatted text show.
      for (; breaks_ > 1; --breaks_) {
        out_.words.push_back({});
        line_end();
      }
    }
    breaks_ = 0;
    pending_edge_ = false;
    ++chars_;
  }
  void flush() {
    if (word_.empty()) return;
    begin_word();
    std::string& out = out_.words.buffer();
    out += word_;
    if (word_merged_) {
      if (!word_formats_.empty()) {
        out += kFormats;
        for (const std::string& f : word_formats_) out += f;
      }
      word_formats_.clear();
      word_merged_ = false;
    } else if (!state_joined_.empty()) {
      out += kFormats;
      out += state_joined_;
    }
    out_.words.end_word();
    word_.clear();
    word_state_ = kNoState;
  }
  // The formatting open now, sorted, each once, and the innermost link.
  void refresh_state_formats() {
    if (formats_of_ == state_) return;
    state_formats_.assign(active_.begin(), active_.end());
    if (!links_.empty()) state_formats_.push_back(links_.back());
    std::sort(state_formats_.begin(), state_formats_.end());
    state_formats_.erase(std::unique(state_formats_.begin(), state_formats_.end()), state_formats_.end());
    state_joined_.clear();
    for (const std::string& f : state_formats_) state_joined_ += f;
    formats_of_ = state_;
  }
  void line_end() {
    out_.words.push_back(kLineEnd);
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
  std::vector<std::string> links_;  // the links open around the text, innermost last
  std::set<std::string> anchors_;  // the empty links counted
  // What opens or closes formatting or a link counts a new state; the word
  // being read was last added to under `word_state_`, and carries the
  // formatting of `word_formats_` once it has been under more than one.
  static constexpr std::uint64_t kNoState = ~std::uint64_t{0};
  std::uint64_t state_ = 0, word_state_ = kNoState, formats_of_ = kNoState;
  std::vector<std::string> state_formats_;  // of the state `formats_of_`
  std::string state_joined_;                // those, written one after another
  std::set<std::string> word_formats_;
  bool word_merged_ = false;
  std::size_t chars_ = 0, line_ends_ = 0;
  // Line breaks of preformatted text not yet followed by text.
  std::size_t breaks_ = 0;
  bool pending_edge_ = false;
  int verbatim_ = 0, pre_ = 0, parameter_ = 0;
};

// CDATA sections hold text; an HTML parser would read them as comments
// that end at their first ">". One never closed is no section: the comment
// it is to a browser, as pull reads it.
std::string cdata_as_text(std::string_view body) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = body.find("<![CDATA["); at != std::string_view::npos; at = body.find("<![CDATA[", pos)) {
    std::size_t end = body.find("]]>", at + 9);
    if (end == std::string_view::npos) break;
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

Reading read_tree(const downwrite::ParsedHtml& parsed) {
  if (parsed.output() == nullptr) return {};
  return Reader<GumboTree>().read(parsed.output()->document);
}

Reading read_by_html_parser(std::string_view body) {
  // Each storage element is read as pull reads it: on its own.
  return read_tree(downwrite::ParsedHtml(cdata_as_text(legacy_body_as_read(body))));
}

// The body as the measure parses it when it is well-formed.
std::optional<storage::Document> parse_trimmed(std::string_view body) {
  return storage::parse_document(wrap(text::trim_markup(body)));
}

// A well-formed body (`doc`, as parse_trimmed gives it) in which the HTML
// parser would build the tree XML builds is read off that tree, for a
// fraction of the HTML parser's cost; its storage elements, well-formed,
// are already as pull reads them.
Reading read_well_formed(std::string_view body, const storage::Document& doc) {
  if (const std::optional<storage::HtmlNesting> nesting = storage::html_nesting(doc)) {
    return Reader<XmlTree>().read(XmlTree::document(doc, *nesting));
  }
  return read_by_html_parser(body);
}

// A well-formed body read off its tree as the HTML parser nests it, or by
// that parser.
Reading read_off_tree(std::string_view body) {
  if (const std::optional<storage::Document> doc = parse_trimmed(body)) return read_well_formed(body, *doc);
  return read_by_html_parser(body);
}

// A body in the plain subset of storage push writes, read in one pass: what
// its tree would give, for a fraction of its parse.
std::optional<Reading> read_plain(std::string_view body) {
  const std::optional<storage::PlainNesting> plain = storage::plain_html_nesting(text::trim_markup(body));
  if (!plain) return std::nullopt;
  return Reader<PlainTree>().read(PlainTree::document(*plain));
}

Reading read(std::string_view body) {
  if (std::optional<Reading> plain = read_plain(body)) return std::move(*plain);
  return read_off_tree(body);
}

Reading read(const LegacyBody& body) {
  const std::string html = cdata_as_text(body.as_read ? std::string_view(*body.as_read)
                                                      : std::string_view(legacy_body_as_read(body.text)));
  // The same text, parsed the same way, gives the same tree.
  if (body.html && body.html->text == html) return read_tree(body.html->tree);
  return read_tree(downwrite::ParsedHtml(html));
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
std::string text_at(const Words& words, std::size_t i) {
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


// Where text is written: in an element, in an attribute value, in a comment.
enum class XmlPlace { Text, Attribute, Comment };

// Text as XML writes it there, without what XML cannot hold; in an
// attribute, white space as references, which XML would otherwise read as
// spaces. A comment's text is read as written, references and all.
void append_xml_text(std::string& out, std::string_view text, XmlPlace place) {
  const bool attribute = place == XmlPlace::Attribute;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t n = unwritable_length(text, i)) {
      i += n - 1;
      continue;
    }
    const char c = text[i];
    if (c == '\f') out += attribute ? "&#32;" : " ";  // XML holds no form feed
    else if (place == XmlPlace::Comment) out.push_back(c);
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (attribute && c == '"') out += "&quot;";
    else if (attribute && c == '\n') out += "&#10;";
    else if (attribute && c == '\t') out += "&#9;";
    else if (c == '\r') out += "&#13;";
    else out.push_back(c);
  }
}

bool is_void_element(std::string_view name) {
  return among(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                      "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

class StorageWriter {
 public:
  std::string write(const GumboNode& document) {
    std::vector<const GumboNode*> stack;
    push_children(document, stack);
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node == nullptr) {
        out_ += "</" + open_.back().name + ">";
        if (!open_.back().wrapper.empty()) out_ += "</" + open_.back().wrapper + ">";
        out_ += open_.back().reopen;
        open_.pop_back();
        continue;
      }
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          text(*node);
          break;
        case GUMBO_NODE_COMMENT:
          comment(node->v.text.text ? node->v.text.text : "");
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          element(*node, stack);
          break;
        default:
          break;
      }
    }
    return std::move(out_);
  }

 private:
  void write_start_tag(const GumboNode& node, const std::string& name, bool no_attributes, bool storage) {
    out_ += "<" + name;
    const GumboVector& attrs = node.v.element.attributes;
    for (unsigned i = 0; !no_attributes && i < attrs.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      const std::string_view attr = a->name ? a->name : "";
      // The names the measure reads, and no other: on an HTML element a
      // prefixed one means nothing to a browser.
      if (storage ? !storage_attribute_name(attr) : !downwrite::is_writable_attribute_name(attr)) continue;
      out_ += " " + std::string(attr) + "=\"";
      append_xml_text(out_, a->value ? a->value : "", XmlPlace::Attribute);
      out_ += '"';
    }
  }

  void hoist_anchors(const GumboNode& link) {
    std::vector<const GumboNode*> stack;
    push_children(link, stack);
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type != GUMBO_NODE_ELEMENT) continue;
      if (n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && downwrite::node_name(*n) == "a" &&
          !gumbo_get_attribute(&n->v.element.attributes, "href") &&
          (gumbo_get_attribute(&n->v.element.attributes, "name") || gumbo_get_attribute(&n->v.element.attributes, "id"))) {
        write_start_tag(*n, "a", false, false);
        out_ += "></a>";
        hoisted_.insert(n);
      }
      push_children(*n, stack);
    }
  }

  // Whether a start tag below `p` would end it, were it written as a "p".
  static bool holds_paragraph_ender(const GumboNode& p) {
    std::vector<const GumboNode*> stack;
    push_children(p, stack);
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type != GUMBO_NODE_ELEMENT) continue;
      if (n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) continue;  // its own scope
      const std::string name = downwrite::node_name(*n);
      if (among(name, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                       "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
                       "nav", "ol", "p", "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6",
                       "pre", "listing", "form", "hr", "xmp", "plaintext", "li", "dd", "dt"}))
        return true;
      // Below these a paragraph outside is out of reach.
      if (among(name, {"applet", "caption", "table", "td", "th", "marquee", "object", "template", "button"}))
        continue;
      push_children(*n, stack);
    }
    return false;
  }

  static void push_children(const GumboNode& node, std::vector<const GumboNode*>& stack) {
    const GumboVector* kids = downwrite::node_children(node);
    for (unsigned i = kids != nullptr ? kids->length : 0; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
  }

  void text(const GumboNode& node) {
    std::string_view t = node.v.text.text ? node.v.text.text : "";
    // A parser drops a line break right after a "pre" opens: one more keeps
    // the text's own.
    if (after_pre_open_ && t.starts_with('\n')) out_ += '\n';
    after_pre_open_ = false;
    append_xml_text(out_, t, XmlPlace::Text);
  }

  void comment(std::string_view t) {
    after_pre_open_ = false;
    std::string body;
    append_xml_text(body, t, XmlPlace::Comment);
    // "--" cannot stand in an XML comment, nor "-" at its end.
    for (std::size_t at = body.find("--"); at != std::string::npos; at = body.find("--", at)) body.insert(at + 1, " ");
    if (body.ends_with('-')) body += ' ';
    out_ += "<!--" + body + "-->";
  }

  void element(const GumboNode& node, std::vector<const GumboNode*>& stack) {
    after_pre_open_ = false;
    std::string name = downwrite::node_name(node);
    // The document's own wrappers leave only what they hold.
    if (name == "html" || name == "head" || name == "body") {
      push_children(node, stack);
      return;
    }
    if (!writable_element_name(name) || shows_nothing_itself(node, name)) {
      // A name storage cannot write shows only what it holds, as a plain
      // span does, which a parser nests the same way; in a drawing or in
      // math a span would end them.
      if (node.v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
        push_children(node, stack);
        return;
      }
      name = "span";
    }
    // Every browser shows these as preformatted text, whose text a parser
    // reads as text, not raw.
    if (name == "xmp" || name == "listing") name = "pre";
    // A parser ends an open paragraph where a block starts inside it, but
    // its own repairs can leave one there: a "div" shows the same and holds
    // it.
    if (name == "p" && node.v.element.attributes.length == 0 && holds_paragraph_ender(node)) name = "div";
    // An "a" that neither links nor names an anchor shows what it holds, as
    // a plain span does; written as an "a", a parser would end the link
    // around it there.
    bool plain = false;
    if (name == "a" && node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
        !gumbo_get_attribute(&node.v.element.attributes, "href") &&
        !gumbo_get_attribute(&node.v.element.attributes, "name") &&
        !gumbo_get_attribute(&node.v.element.attributes, "id")) {
      name = "span";
      plain = true;
    }
    const bool unknown = plain || (name == "span" && node.v.element.tag != GUMBO_TAG_SPAN);
    const bool storage = is_storage_name(name);
    // A parser ends an open heading where another starts right inside it:
    // a plain span between keeps the one inside the other.
    std::string wrapper;
    if (is_heading(name) && !open_.empty() && is_heading(open_.back().name)) wrapper = "span";
    // A parser ends an open item where another starts inside it, unless a
    // sectioning element stands between, which shows nothing of its own.
    else if (ends_open_item(name)) wrapper = "section";
    if (!wrapper.empty()) out_ += "<" + wrapper + ">";
    const bool anchor = name == "a" && node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
                        !gumbo_get_attribute(&node.v.element.attributes, "href");
    if (anchor && hoisted_.contains(&node)) {
      push_children(node, stack);
      return;
    }
    // An anchor inside a link stands before it: an "a" starting inside one
    // would make a parser end the link and move what follows, and an anchor
    // is known by its name, not by its place.
    if (name == "a" && !anchor) hoist_anchors(node);
    // A link inside a link, with only formatting between: the outer one
    // ends before it and starts again after it, as a parser would end it
    // there, the formatting ended and started again around each end. A
    // link is known by the words it covers, formatting by the words it
    // formats, which are the same.
    std::string reopen;
    if (name == "a" && !anchor) {
      std::size_t outer = open_.size();
      for (std::size_t i = open_.size(); i-- > 0;) {
        if (open_[i].name == "a") {
          outer = i;
          break;
        }
        if (!formats_only(open_[i])) break;
      }
      if (outer < open_.size()) {
        std::string close_between, open_between;
        for (std::size_t i = open_.size(); i-- > outer + 1;) close_between += "</" + open_[i].name + ">";
        for (std::size_t i = outer + 1; i < open_.size(); ++i) open_between += open_[i].start_tag;
        out_ += close_between + "</a>" + open_between;
        reopen = close_between + open_[outer].start_tag + open_between;
      }
    }
    const std::size_t tag_at = out_.size();
    write_start_tag(node, name, unknown, storage);
    if (is_void_element(name) && node.v.element.tag != GUMBO_TAG_UNKNOWN) {
      out_ += " />";
      return;
    }
    // An anchor that is no link shows nothing of its own: it ends before
    // what it held, so that no "a" stands open where a link inside would
    // make a parser move what follows.
    if (anchor) {
      out_ += "></a>";
      if (!wrapper.empty()) out_ += "</" + wrapper + ">";
      push_children(node, stack);
      return;
    }
    out_ += ">";
    after_pre_open_ = name == "pre" || name == "textarea";
    open_.push_back({name, std::move(wrapper), out_.substr(tag_at), std::move(reopen)});
    stack.push_back(nullptr);
    push_children(node, stack);
  }

  std::string out_;
  struct Open {
    std::string name;
    std::string wrapper;    // written around it, if any
    std::string start_tag;
    std::string reopen;     // the start tag of the link around it, written again after it
  };

  // Whether an element written open only formats what it holds, so that
  // it can end and start again around a point and show the same.
  static bool formats_only(const Open& open) {
    return open.wrapper.empty() && formats_words(open.name);
  }

  // Whether a start tag of `name` would end an item written open: a parser
  // looks for one up to the nearest element of its own kind of boundary.
  bool ends_open_item(std::string_view name) const {
    const bool li = name == "li";
    if (!li && name != "dd" && name != "dt") return false;
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (li ? it->name == "li" : it->name == "dd" || it->name == "dt") return true;
      if (!it->wrapper.empty() && it->wrapper == "section") return false;
      if (is_parser_special(it->name) && it->name != "address" && it->name != "div" && it->name != "p") return false;
    }
    return false;
  }

  static bool is_parser_special(std::string_view name) {
    return among(name, {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound",
                        "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
                        "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer",
                        "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup",
                        "hr", "html", "iframe", "img", "input", "keygen", "li", "link", "listing", "main",
                        "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol", "p",
                        "param", "plaintext", "pre", "script", "search", "section", "select", "source", "style",
                        "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
                        "tr", "track", "ul", "wbr", "xmp"});
  }
  std::vector<Open> open_;  // the elements written open, innermost last
  std::set<const GumboNode*> hoisted_;  // anchors written before the link around them
  bool after_pre_open_ = false;
};

}  // namespace legacy
}  // namespace

std::string legacy_body_as_storage(std::string_view body) {
  const std::string html = legacy::cdata_as_text(legacy_body_as_read(body));
  const downwrite::ParsedHtml parsed(html);
  if (parsed.output() == nullptr) return {};
  return legacy::StorageWriter().write(*parsed.output()->document);
}

namespace {
namespace legacy {
}  // namespace legacy
}  // namespace

namespace {

std::string printed(const legacy::Reading& reading) {
  std::string out;
  for (std::size_t i = 0; i < reading.words.size(); ++i) {
    const std::string_view w = reading.words[i];
    out += (w == legacy::kLineEnd ? std::string("/") : legacy::shown(w)) + "\n";
  }
  for (const std::string& e : reading.elements) out += e + "\n";
  return out;
}

}  // namespace

std::string legacy_measure(std::string_view body) { return printed(legacy::read(body)); }

std::string legacy_measure_by_html_parser(std::string_view body) {
  return printed(legacy::read_by_html_parser(body));
}

std::string legacy_measure_off_tree(std::string_view body) { return printed(legacy::read_off_tree(body)); }

std::optional<BodyDifference> pulled_body_difference(const LegacyBody& stored, std::string_view written) {
  if (!stored.not_well_formed || stored.text == written) return body_difference(stored.text, written);
  // Apply sends no storage that is not well-formed, so such a push shows
  // nothing of the page.
  if (const std::optional<legacy::Reading> plain = legacy::read_plain(written)) {
    return legacy::difference(legacy::read(stored), *plain);
  }
  const std::optional<storage::Document> doc = legacy::parse_trimmed(written);
  if (!doc) return BodyDifference{"storage that is not well-formed"};
  return legacy::difference(legacy::read(stored), legacy::read_well_formed(written, *doc));
}

namespace {

// The well-formed body's difference from `written`, from its parsed tree.
// The blocks of `storage` off its tree where they are read off one (a body
// under the size that is read for its spans alone).
void keep_blocks(ParsedBlocks* blocks, std::string_view storage, const std::optional<storage::Document>& doc) {
  if (!blocks || storage.size() >= kSpansOnlySize) return;
  *blocks = doc ? blocks_of_spans(storage, tree_spans(*doc)) : std::nullopt;
}

// Whether a body's blocks are each a node that is no text.
bool no_text_blocks(const ParsedBlocks& blocks) {
  return blocks && *blocks &&
         std::none_of((*blocks)->begin(), (*blocks)->end(), [](const TopLevelBlock& b) { return b.text; });
}

std::optional<BodyDifference> tree_difference(const storage::Document& doc, std::string_view written,
                                              ParsedBlocks* written_blocks = nullptr,
                                              const ParsedBlocks* stored_blocks = nullptr,
                                              std::optional<std::vector<bool>>* alike = nullptr) {
  const auto other = parse_wrapped(written);
  keep_blocks(written_blocks, written, other);
  const Shown shown(doc);
  if (!other) return first_difference(shown.normal_form(), std::string());
  const Shown other_shown(*other);
  // Most bodies compared show the same page: that is settled without
  // printing either; a difference is named from the printed forms.
  if (shown.prints_as(other_shown)) {
    // Node by node alike, the n-th node that is no text of each with the
    // n-th of the other; where no block is text, those nodes are the
    // blocks. Two blocks that bound a line and print alike here print
    // alike alone, which is what shows_as compares.
    if (alike && written_blocks && stored_blocks && no_text_blocks(*stored_blocks) &&
        no_text_blocks(*written_blocks)) {
      std::vector<bool> proven = shown.line_blocks();
      const std::vector<bool> theirs = other_shown.line_blocks();
      if (proven.size() == (**stored_blocks)->size() && theirs.size() == (**written_blocks)->size() &&
          proven.size() == theirs.size()) {
        for (std::size_t b = 0; b < proven.size(); ++b) proven[b] = proven[b] && theirs[b];
        *alike = std::move(proven);
      }
    }
    return std::nullopt;
  }
  return first_difference(shown.normal_form(), other_shown.normal_form());
}

}  // namespace

std::optional<BodyDifference> body_difference(std::string_view stored, std::string_view written) {
  // The same text shows the same page under either measure.
  if (stored == written) return std::nullopt;
  const auto doc = parse_wrapped(stored);
  if (!doc) return legacy::difference(legacy::read_by_html_parser(stored), legacy::read(written));
  return tree_difference(*doc, written);
}

std::optional<BodyDifference> body_difference(std::string_view stored, std::string_view written,
                                              ParsedBlocks& stored_blocks, ParsedBlocks& written_blocks,
                                              std::optional<std::vector<bool>>* alike) {
  if (alike) alike->reset();
  if (stored == written) return std::nullopt;
  const auto doc = parse_wrapped(stored);
  keep_blocks(&stored_blocks, stored, doc);
  if (!doc) return legacy::difference(legacy::read_by_html_parser(stored), legacy::read(written));
  return tree_difference(*doc, written, &written_blocks, &stored_blocks, alike);
}

// The stored body's top-level nodes in the runs its push is compared by:
// each block that bounds a line (no white space beside it shows, so what it
// shows is its own), and the other nodes between two of them together.
struct StoredBody::Reading {
  struct Unit {
    NodeRef first;                               // its first node
    std::uint32_t stop = storage::kNoNode;       // the node after its last
    std::size_t begin = 0, end = 0;              // its bytes, no white space at either edge
    bool block = false;                          // one block that bounds a line
    bool parameter = false;                      // a macro parameter: parameters compare in name order
  };
  std::vector<Unit> units;
  // Where each macro that is a block begins and ends in the body's bytes, in
  // order: white space beside its tags shows nothing, as beside any block's.
  std::vector<std::size_t> block_macros;
  bool block_macro_at(std::size_t offset) const {
    return std::binary_search(block_macros.begin(), block_macros.end(), offset);
  }
};

namespace {

bool is_line_block(std::uint8_t flags) { return (flags & kBlockName) && !(flags & kMacro); }

// The edges of the macros that are blocks, as the normal form's white space
// reads them (`WhiteSpace::walk`), in order.
std::vector<std::size_t> block_macro_edges(const storage::Document& doc, NodeRef root) {
  std::vector<std::size_t> edges;
  if (!root) return edges;
  const Names names(doc);
  // Whether each element is a block; an element's index comes before its
  // children's.
  std::vector<bool> block(doc.node_count(), false);
  for (std::uint32_t i = root.index(); i < doc.node_count(); ++i) {
    const NodeRef parent(&doc, i);
    if (!parent.is_element()) continue;
    int macros_block = -1;  // of the macros since the last block: not yet known
    for (NodeRef c = parent.first_child(); c; c = c.next_sibling()) {
      if (!c.is_element()) continue;
      const std::uint8_t flags = names(c);
      if (!(flags & kMacro)) {
        block[c.index()] = (flags & kBlockName) != 0;
        if (flags & kBlockName) macros_block = -1;
        continue;
      }
      if (macros_block < 0) macros_block = macro_is_block(names, parent, block[i], i == root.index(), c) ? 1 : 0;
      block[c.index()] = macros_block == 1;
      if (macros_block == 1) {
        edges.push_back(c.begin());
        edges.push_back(c.end());
      }
    }
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

StoredBody::Reading read_units(const storage::Document& doc) {
  StoredBody::Reading reading;
  const std::string_view source = doc.source();
  NodeRef root = doc.root().first_child();
  while (root && !root.is_element()) root = root.next_sibling();
  reading.block_macros = block_macro_edges(doc, root);
  bool open = false;  // a run of other nodes
  for (NodeRef c = root ? root.first_child() : NodeRef(); c; c = c.next_sibling()) {
    const std::uint8_t flags = element_flags(doc.node(c.index()));
    if (c.is_element() && is_line_block(flags)) {
      if (open) reading.units.back().stop = c.index();
      open = false;
      reading.units.push_back({c, c.next_sibling().index(), c.begin(), c.end(), true, (flags & kParameter) != 0});
      continue;
    }
    std::size_t begin = c.begin(), end = c.end();
    if (c.is_text()) {
      while (begin < end && is_white(source[begin])) ++begin;
      while (end > begin && is_white(source[end - 1])) --end;
      // White space alone between two blocks shows nothing.
      if (begin == end) continue;
    }
    if (!open) reading.units.push_back({c, storage::kNoNode, begin, end, false, false});
    open = true;
    reading.units.back().end = end;
  }
  return reading;
}

// The markup of a body as its bytes are compared: a tag, anything else
// that starts with "<" (comment, CDATA section, processing instruction,
// declaration), or text up to the next "<".
enum class Markup : std::uint8_t { Text, StartTag, EndTag, EmptyTag, Other };

struct Token {
  Markup kind = Markup::Text;
  std::size_t end = std::string_view::npos;  // npos: it does not end
  std::uint8_t flags = 0;                    // of the element a tag names
  bool tag() const { return kind == Markup::StartTag || kind == Markup::EndTag || kind == Markup::EmptyTag; }
};

// The flags of an element by the name its tag gives it, where no tag
// declares a namespace: the ac prefix is the wrapping root's.
std::uint8_t tag_flags(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return lookup(kHtmlNames, kHtmlStarts, name);
  return name.substr(0, colon) == "ac" ? ac_flags(name.substr(colon + 1)) : 0;
}

// The characters a tag's scan stops at: its end, or a quote that starts a
// value (which may hold a ">").
constexpr std::array<bool, 256> kTagStop = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {'>', '"', '\''}) stop[c] = true;
  return stop;
}();
// The characters a tag's name ends at.
constexpr std::array<bool, 256> kNameStop = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>'}) stop[c] = true;
  return stop;
}();

Token token_at(std::string_view s, std::size_t at) {
  Token t;
  if (s[at] != '<') {
    t.end = std::min(s.find('<', at), s.size());
    return t;
  }
  const auto through = [&](std::string_view close, std::size_t from) {
    const std::size_t found = s.find(close, from);
    return found == std::string_view::npos ? found : found + close.size();
  };
  t.kind = Markup::Other;
  const char second = at + 1 < s.size() ? s[at + 1] : '\0';
  if (second == '!' && s.compare(at, 4, "<!--") == 0) {
    t.end = through("-->", at + 4);
    return t;
  }
  if (second == '!' && s.compare(at, 9, "<![CDATA[") == 0) {
    t.end = through("]]>", at + 9);
    return t;
  }
  if (second == '?') {
    t.end = through("?>", at + 2);
    return t;
  }
  // Up to the ">" outside quoted values.
  std::size_t close = at + 1;
  for (;;) {
    while (close < s.size() && !kTagStop[static_cast<unsigned char>(s[close])]) ++close;
    if (close == s.size()) return t;
    if (s[close] == '>') break;
    const std::size_t quote_end = s.find(s[close], close + 1);
    if (quote_end == std::string_view::npos) return t;
    close = quote_end + 1;
  }
  t.end = close + 1;
  if (at + 1 < close && s[at + 1] == '!') return t;
  const bool end_tag = s[at + 1] == '/';
  const std::size_t name = at + (end_tag ? 2 : 1);
  std::size_t name_end = name;
  while (name_end < close && !kNameStop[static_cast<unsigned char>(s[name_end])]) ++name_end;
  t.kind = end_tag ? Markup::EndTag : s[close - 1] == '/' ? Markup::EmptyTag : Markup::StartTag;
  t.flags = tag_flags(s.substr(name, name_end - name));
  return t;
}

// How many bytes the character at `at` takes in UTF-8, where it is one XML
// allows; else 0.
std::size_t xml_char_size(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = byte(at);
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  const auto follows = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return follows(at + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!follows(at + 1) || !follows(at + 2)) return 0;
    const unsigned cp = ((c & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    return cp >= 0x800 && (cp < 0xD800 || cp >= 0xE000) && cp != 0xFFFE && cp != 0xFFFF ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!follows(at + 1) || !follows(at + 2) || !follows(at + 3)) return 0;
    const unsigned cp = ((c & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) | ((byte(at + 2) & 0x3F) << 6) |
                        (byte(at + 3) & 0x3F);
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

// An attribute value as XML reads it (line ends and white space each one
// space, the predefined and numeric references decoded), appended to `out`
// (never more bytes than written); false where the bytes do not tell:
// another reference, or anything XML would refuse.
bool attribute_value_read(std::string_view written, std::string& out) {
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '<') return false;
    if (c == '\r' && i + 1 < written.size() && written[i + 1] == '\n') continue;
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    if (c != '&') {
      const std::size_t size = xml_char_size(written, i);
      if (size == 0) return false;
      out.append(written, i, size);
      i += size - 1;
      continue;
    }
    const std::size_t semi = written.find(';', i);
    if (semi == std::string_view::npos) return false;
    const std::string_view name = written.substr(i + 1, semi - i - 1);
    i = semi;
    static constexpr std::pair<std::string_view, char> kPredefined[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto predefined = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                         [&](const auto& p) { return p.first == name; });
    if (predefined != std::end(kPredefined)) {
      out += predefined->second;
      continue;
    }
    const bool hex = name.starts_with("#x");
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (!name.starts_with('#') || digits.empty() || digits.size() > 6) return false;
    std::uint32_t cp = 0;
    for (const char d : digits) {
      const int v = d >= '0' && d <= '9' ? d - '0'
                    : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                    : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                   : -1;
      if (v < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    }
    // The characters XML allows, as UTF-8.
    if ((cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) || (cp >= 0xD800 && cp < 0xE000) || cp == 0xFFFE ||
        cp == 0xFFFF || cp > 0x10FFFF)
      return false;
    append_utf8(out, cp);
  }
  return true;
}

// The bytes of a value that XML reads as they are: printable ASCII but for
// "<" and "&".
constexpr std::array<bool, 256> kPlainValue = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '<' && c != '&';
  return plain;
}();

// The characters an attribute's name ends at.
constexpr std::array<bool, 256> kAttributeNameStop = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '='}) stop[c] = true;
  return stop;
}();

// The attributes of a start or empty-element tag that the normal form
// counts, each its name and its value as XML reads it.
class TagAttributes {
 public:
  // Reads `tag`, whose name ends at `name_end`; false where the bytes do not
  // tell: a namespace declared or a prefix not, an attribute written twice,
  // a reference read otherwise, markup XML refuses, more attributes than it
  // holds.
  bool read(std::string_view tag, std::size_t name_end) {
    const std::string_view element = tag.substr(1, name_end - 1);
    const std::size_t colon = element.find(':');
    const std::string_view element_local = colon == std::string_view::npos ? element : element.substr(colon + 1);
    if (colon != std::string_view::npos && element.substr(0, colon) != "ac" && element.substr(0, colon) != "ri")
      return false;
    std::size_t i = name_end, names = 0;
    const std::size_t end = tag.size() - (tag.ends_with("/>") ? 2 : 1);
    for (;;) {
      while (i < end && is_white(tag[i])) ++i;
      if (i == end) break;
      const std::size_t name = i;
      while (i < end && !kAttributeNameStop[static_cast<unsigned char>(tag[i])]) ++i;
      const std::string_view qname = tag.substr(name, i - name);
      while (i < end && is_white(tag[i])) ++i;
      if (qname.empty() || qname.starts_with("xmlns") || i == end || tag[i] != '=') return false;
      ++i;
      while (i < end && is_white(tag[i])) ++i;
      if (i == end || (tag[i] != '"' && tag[i] != '\'')) return false;
      const std::size_t close = tag.find(tag[i], i + 1);
      if (close == std::string_view::npos || close >= end) return false;
      const std::string_view written = tag.substr(i + 1, close - i - 1);
      i = close + 1;
      if (i < end && !is_white(tag[i])) return false;
      std::string_view value = written;
      if (!std::all_of(written.begin(), written.end(), [](char c) { return kPlainValue[static_cast<unsigned char>(c)]; })) {
        // Room for every value of the tag, so that none moves.
        if (values_.capacity() < tag.size()) values_.reserve(tag.size());
        const std::size_t from = values_.size();
        if (!attribute_value_read(written, values_)) return false;
        value = std::string_view(values_).substr(from);
      }
      const std::size_t attribute_colon = qname.find(':');
      const std::string_view prefix =
          attribute_colon == std::string_view::npos ? std::string_view() : qname.substr(0, attribute_colon);
      const std::string_view local = attribute_colon == std::string_view::npos ? qname : qname.substr(attribute_colon + 1);
      // A prefix the wrapper does not declare, or an attribute written twice,
      // which XML refuses even where the normal form would not count it.
      if (!prefix.empty() && prefix != "ac" && prefix != "ri") return false;
      if (names == kMost ||
          std::any_of(names_.begin(), names_.begin() + names, [&](const Bytes& n) { return view(n) == qname; }))
        return false;
      names_[names++] = {qname.data(), qname.size()};
      // As `bookkeeping` reads an attribute of the element parsed.
      const bool maybe_bookkeeping = !prefix.empty() || element_local == "table" || local == "local-id";
      if (maybe_bookkeeping &&
          is_bookkeeping_attribute(colon == std::string_view::npos ? element : std::string_view(), prefix, local, value))
        continue;
      counted_[size_++] = {{qname.data(), qname.size()}, {value.data(), value.size()}};
    }
    std::sort(counted_.begin(), counted_.begin() + size_, [](const Counted& a, const Counted& b) {
      return std::pair(view(a.name), view(a.value)) < std::pair(view(b.name), view(b.value));
    });
    return true;
  }

  bool operator==(const TagAttributes& other) const {
    return std::equal(counted_.begin(), counted_.begin() + size_, other.counted_.begin(), other.counted_.begin() + other.size_,
                      [](const Counted& a, const Counted& b) {
                        return view(a.name) == view(b.name) && view(a.value) == view(b.value);
                      });
  }

 private:
  static constexpr std::size_t kMost = 32;
  // Bytes of the tag or of `values_`, trivially built: the arrays are left
  // unset until written, where string views would each be set first, a
  // kilobyte and more for every tag compared.
  struct Bytes {
    const char* data;
    std::size_t size;
  };
  struct Counted {
    Bytes name, value;
  };
  static std::string_view view(const Bytes& b) { return {b.data, b.size}; }

  std::array<Counted, kMost> counted_;
  std::size_t size_ = 0;
  std::array<Bytes, kMost> names_;  // of every attribute read
  std::string values_;                         // the values read otherwise than written
};

// An attribute of a tag as written: its qualified name and the bytes of its
// value between the quotes.
struct WrittenAttribute {
  std::string_view qname, value;
};
enum class AttributeRead { Read, End, Irregular };

// The attribute at `i` of `tag`, whose attributes end at `end`, with `i`
// moved past it; Irregular where it is not written as TagAttributes reads
// an attribute it counts.
AttributeRead next_attribute(std::string_view tag, std::size_t end, std::size_t& i, WrittenAttribute& out) {
  while (i < end && is_white(tag[i])) ++i;
  if (i == end) return AttributeRead::End;
  const std::size_t name = i;
  while (i < end && !kAttributeNameStop[static_cast<unsigned char>(tag[i])]) ++i;
  out.qname = tag.substr(name, i - name);
  while (i < end && is_white(tag[i])) ++i;
  if (out.qname.empty() || out.qname.starts_with("xmlns") || i == end || tag[i] != '=') return AttributeRead::Irregular;
  ++i;
  while (i < end && is_white(tag[i])) ++i;
  if (i == end || (tag[i] != '"' && tag[i] != '\'')) return AttributeRead::Irregular;
  const std::size_t close = tag.find(tag[i], i + 1);
  if (close == std::string_view::npos || close >= end) return AttributeRead::Irregular;
  out.value = tag.substr(i + 1, close - i - 1);
  i = close + 1;
  if (i < end && !is_white(tag[i])) return AttributeRead::Irregular;
  // A value XML reads otherwise than written, or a prefix the wrapper does
  // not declare: TagAttributes tells.
  const std::size_t colon = out.qname.find(':');
  if (colon != std::string_view::npos && out.qname.substr(0, colon) != "ac" && out.qname.substr(0, colon) != "ri")
    return AttributeRead::Irregular;
  if (!std::all_of(out.value.begin(), out.value.end(), [](char c) { return kPlainValue[static_cast<unsigned char>(c)]; }))
    return AttributeRead::Irregular;
  return AttributeRead::Read;
}

// Whether start or empty-element tag `b` is `a` as written with only some
// of the editors' bookkeeping left out, the rest in the order and bytes `a`
// has (as a push writes a stored macro's tag): then the two show the same,
// with no attribute read into order. False where that does not tell.
bool alike_but_bookkeeping(std::string_view a, std::size_t a_name_end, std::string_view b, std::size_t b_name_end) {
  const std::string_view element = a.substr(1, a_name_end - 1);
  const std::size_t colon = element.find(':');
  if (colon != std::string_view::npos && element.substr(0, colon) != "ac" && element.substr(0, colon) != "ri")
    return false;
  const std::string_view element_local = colon == std::string_view::npos ? element : element.substr(colon + 1);
  const std::size_t a_end = a.size() - (a.ends_with("/>") ? 2 : 1), b_end = b.size() - (b.ends_with("/>") ? 2 : 1);
  std::size_t i = a_name_end, k = b_name_end, count = 0;
  WrittenAttribute x, y;
  AttributeRead theirs = next_attribute(b, b_end, k, y);
  for (;;) {
    if (theirs == AttributeRead::Irregular) return false;
    const AttributeRead mine = next_attribute(a, a_end, i, x);
    if (mine != AttributeRead::Read) return mine == AttributeRead::End && theirs == AttributeRead::End;
    // TagAttributes holds no more.
    if (++count > 32) return false;
    if (theirs == AttributeRead::Read && x.qname == y.qname && x.value == y.value) {
      theirs = next_attribute(b, b_end, k, y);
      continue;
    }
    const std::size_t attribute_colon = x.qname.find(':');
    const std::string_view prefix =
        attribute_colon == std::string_view::npos ? std::string_view() : x.qname.substr(0, attribute_colon);
    const std::string_view local = attribute_colon == std::string_view::npos ? x.qname : x.qname.substr(attribute_colon + 1);
    const bool maybe_bookkeeping = !prefix.empty() || element_local == "table" || local == "local-id";
    if (!maybe_bookkeeping ||
        !is_bookkeeping_attribute(colon == std::string_view::npos ? element : std::string_view(), prefix, local, x.value))
      return false;
  }
}

// Whether two tags of one kind show the same under the normal form: the same
// name, and the same attributes it counts in any order, their values as XML
// reads them; false where the bytes do not tell.
bool same_tag(std::string_view a, std::string_view b, Markup kind) {
  const auto name_end = [](std::string_view tag, std::size_t from) {
    std::size_t end = from;
    while (end < tag.size() && !kNameStop[static_cast<unsigned char>(tag[end])]) ++end;
    return end;
  };
  const std::size_t from = kind == Markup::EndTag ? 2 : 1;
  const std::size_t a_end = name_end(a, from), b_end = name_end(b, from);
  if (a.substr(0, a_end) != b.substr(0, b_end)) return false;
  if (kind == Markup::EndTag) {
    // "</p >" is "</p>".
    const auto only_white = [](std::string_view rest) {
      for (std::size_t k = 0; k + 1 < rest.size(); ++k)
        if (!is_white(rest[k])) return false;
      return true;
    };
    return only_white(a.substr(a_end)) && only_white(b.substr(b_end));
  }
  if (alike_but_bookkeeping(a, a_end, b, b_end)) return true;
  TagAttributes x, y;
  return x.read(a, a_end) && y.read(b, b_end) && x == y;
}

std::size_t skip_white(std::string_view s, std::size_t at) {
  while (at < s.size() && is_white(s[at])) ++at;
  return at;
}

// Whether `tag`, an end tag, closes an element named as `start` (a start
// tag) names it.
bool closes(std::string_view tag, std::string_view start) {
  std::size_t name_end = 1;
  while (name_end < start.size() && !is_white(start[name_end]) && start[name_end] != '/' && start[name_end] != '>')
    ++name_end;
  const std::string_view name = start.substr(1, name_end - 1);
  if (!tag.starts_with("</") || tag.substr(2, name.size()) != name) return false;
  for (std::size_t k = 2 + name.size(); k + 1 < tag.size(); ++k)
    if (!is_white(tag[k])) return false;
  return true;
}

// Where the element whose start or empty-element tag in `s` is `tag` ends;
// npos where its markup does not end.
std::size_t element_end(std::string_view s, const Token& tag) {
  if (tag.kind == Markup::EmptyTag) return tag.end;
  int depth = 1;
  for (std::size_t k = tag.end; k < s.size();) {
    const Token t = token_at(s, k);
    if (t.end == std::string_view::npos) return t.end;
    depth += t.kind == Markup::StartTag ? 1 : t.kind == Markup::EndTag ? -1 : 0;
    if (depth == 0) return t.end;
    k = t.end;
  }
  return std::string_view::npos;
}

// The macro parameters that stand one after another at `at` in `s`, with
// only white space between them, each element's bytes, and where the last
// ends; nothing where their markup does not end.
struct ParameterRun {
  std::vector<std::string_view> elements;
  std::size_t end = 0;
};
std::optional<ParameterRun> parameter_run(std::string_view s, std::size_t at) {
  ParameterRun run;
  for (std::size_t k = at; k < s.size() && s[k] == '<';) {
    const Token t = token_at(s, k);
    if ((t.kind != Markup::StartTag && t.kind != Markup::EmptyTag) || !(t.flags & kParameter)) break;
    const std::size_t end = element_end(s, t);
    if (end == std::string_view::npos) return std::nullopt;
    run.elements.push_back(s.substr(k, end - k));
    run.end = end;
    k = skip_white(s, end);
  }
  return run;
}

// Whether two runs of parameters hold the same elements, byte for byte, in
// any order: the normal form puts a run in order.
bool same_parameters(ParameterRun& a, ParameterRun& b) {
  if (a.elements.size() != b.elements.size()) return false;
  std::sort(a.elements.begin(), a.elements.end());
  std::sort(b.elements.begin(), b.elements.end());
  return a.elements == b.elements;
}

bool is_white_run(std::string_view s) {
  for (const char c : s)
    if (!is_white(c)) return false;
  return true;
}

// Tokens of `unit` from `from` on (a token's start) that stand before
// `differs`, which the push holds byte for byte: where the run may end (the
// start of the second last tag, comment, CDATA section or instruction that
// starts by `differs`, so that at least a whole token stands between it
// and the difference), the start of the token before it, and how many more
// elements whose text shows as written the run opens than it closes.
// Nothing where fewer than three such starts stand there. `unit` is well-
// formed: every "<" outside a section starts a tag, and none stands in one.
struct AlikeRun {
  std::size_t to = 0, before = 0;
  int verbatim_change = 0;
};
// Whether the tag name at `at` in `s` is one whose text shows as written
// (pre, code, a plain body), told by its bytes: most names differ in the
// first.
bool verbatim_name_at(std::string_view s, std::size_t at) {
  const auto named = [&](std::string_view name) {
    return s.compare(at, name.size(), name) == 0 &&
           (at + name.size() == s.size() || kNameStop[static_cast<unsigned char>(s[at + name.size()])]);
  };
  if (at >= s.size()) return false;
  switch (s[at]) {
    case 'c':
      return named("code");
    case 'p':
      return named("pre");
    case 'a':
      return named("ac:plain-text-body") || named("ac:plain-text-link-body");
    default:
      return false;
  }
}

std::optional<AlikeRun> alike_run(std::string_view unit, std::size_t from, std::size_t differs) {
  std::array<std::size_t, 3> starts{};
  std::array<int, 3> changes{};
  std::size_t found = 0;
  int change = 0;
  for (std::size_t p = unit.find('<', from); p != std::string_view::npos && p <= differs;) {
    std::size_t next = p + 1;
    int delta = 0;
    const char second = next < unit.size() ? unit[next] : '\0';
    if (second == '!' || second == '?') {
      const Token t = token_at(unit, p);
      if (t.end == std::string_view::npos) return std::nullopt;
      next = t.end;
    } else {
      const bool end_tag = second == '/';
      const std::size_t name = p + (end_tag ? 2 : 1);
      if (verbatim_name_at(unit, name)) {
        const Token t = end_tag ? Token{Markup::EndTag} : token_at(unit, p);
        if (!end_tag && t.end == std::string_view::npos) return std::nullopt;
        delta = t.kind == Markup::StartTag ? 1 : t.kind == Markup::EndTag ? -1 : 0;
      }
    }
    starts = {starts[1], starts[2], p};
    changes = {changes[1], changes[2], delta};
    change += delta;
    ++found;
    p = unit.find('<', next);
  }
  if (found < 3) return std::nullopt;
  return AlikeRun{starts[1], starts[0], change - changes[1] - changes[2]};
}

// Where markup that shows what `unit` shows ends in `pushed`, read from
// `at`: the same bytes, but for white space no browser shows (alone between
// two tags, the one before or the one after it a block's that bounds a
// line, outside text shown as written); npos where the bytes do not tell.
// `unit` starts where a block bounds a line, or at the body's edge; it
// stands at `base` in the stored body that `reading` reads.
std::size_t same_markup_end(std::string_view unit, std::size_t base, const StoredBody::Reading& reading,
                            std::string_view pushed, std::size_t at) {
  if (pushed.compare(at, unit.size(), unit) == 0) return at + unit.size();
  constexpr std::size_t kNone = std::string_view::npos;
  // Whether `t`, a token of the unit from `start` on, is a tag of a block:
  // one that bounds a line, or a macro that is a block where it stands.
  const auto block_tag = [&](const Token& t, std::size_t start) {
    if (!t.tag() || !(t.flags & (kBlockName | kMacro))) return false;
    if (is_line_block(t.flags)) return true;
    return reading.block_macro_at(base + (t.kind == Markup::EndTag ? t.end : start));
  };
  std::size_t j = at;
  bool after_block = true;
  int verbatim = 0;  // elements open whose text shows as written
  Token token = token_at(unit, 0);
  std::size_t checked = 0;  // the unit's bytes before it are known alike or not
  for (std::size_t i = 0; i < unit.size();) {
    if (i >= checked) {
      // Tokens the push holds byte for byte read as their own bytes: they
      // are passed over up to two tokens before the first byte that
      // differs, reading only what the state after them needs.
      const std::size_t differs = i + text::common_prefix(unit.substr(i), pushed.substr(std::min(j, pushed.size())));
      if (differs == unit.size()) return j + (unit.size() - i);
      checked = differs + 1;
      // A short run alike costs less read token by token.
      constexpr std::size_t kWorthPassing = 128;
      if (const std::optional<AlikeRun> run =
              differs - i >= kWorthPassing ? alike_run(unit, i, differs) : std::nullopt) {
        j += run->to - i;
        i = run->to;
        verbatim += run->verbatim_change;
        const Token before = token_at(unit, run->before);
        after_block = before.end == i && block_tag(before, run->before);
        token = token_at(unit, i);
      }
    }
    if (token.end == kNone) return kNone;
    const Token next = token.end < unit.size() ? token_at(unit, token.end) : Token{};
    const std::string_view bytes = unit.substr(i, token.end - i);
    const bool shows_no_white = verbatim == 0 && (after_block || block_tag(token, i));
    if (token.kind == Markup::Text && is_white_run(bytes) && next.tag()) {
      // White space of the stored body's own between two tags: the push's
      // (or none) stands for it where neither shows.
      if (verbatim == 0 && (after_block || block_tag(next, token.end))) {
        j = skip_white(pushed, j);
        i = token.end;
        token = next;
        continue;
      }
    } else if (shows_no_white && j < pushed.size() && is_white(pushed[j])) {
      // White space the push put before this tag, where it shows nothing.
      const std::size_t k = skip_white(pushed, j);
      if (token.tag() && k < pushed.size() && pushed[k] == '<') j = k;
    }
    if (verbatim == 0 && (token.flags & kParameter) && (token.kind == Markup::StartTag || token.kind == Markup::EmptyTag) &&
        pushed.compare(j, bytes.size(), bytes) != 0) {
      // Macro parameters one after another, in another order.
      auto mine = parameter_run(unit, i);
      auto theirs = mine && mine->elements.size() > 1 ? parameter_run(pushed, j) : std::nullopt;
      if (theirs && same_parameters(*mine, *theirs)) {
        i = mine->end;
        j = theirs->end;
        after_block = true;
        token = i < unit.size() ? token_at(unit, i) : Token{};
        continue;
      }
    }
    if (pushed.compare(j, bytes.size(), bytes) == 0) {
      j += bytes.size();
    } else {
      // A tag the push spells otherwise: its attributes in another order,
      // without the editors' bookkeeping, references written out, an empty
      // element with an end tag or without.
      if (!token.tag() || j >= pushed.size()) return kNone;
      const Token other = token_at(pushed, j);
      if (other.end == kNone || !same_tag(bytes, pushed.substr(j, other.end - j), token.kind)) return kNone;
      j = other.end;
      if (other.kind != token.kind) {
        if (token.kind == Markup::EmptyTag && other.kind == Markup::StartTag) {
          const Token close = j < pushed.size() ? token_at(pushed, j) : Token{};
          if (close.kind != Markup::EndTag || close.end == kNone || !closes(pushed.substr(j, close.end - j), bytes))
            return kNone;
          j = close.end;
        } else if (token.kind == Markup::StartTag && other.kind == Markup::EmptyTag && next.kind == Markup::EndTag &&
                   next.end != kNone && closes(unit.substr(token.end, next.end - token.end), bytes)) {
          // The end tag goes with it.
          after_block = block_tag(token, i);
          i = next.end;
          token = i < unit.size() ? token_at(unit, i) : Token{};
          continue;
        } else {
          return kNone;
        }
      }
    }
    after_block = block_tag(token, i);
    if (token.flags & kVerbatim) verbatim += token.kind == Markup::StartTag ? 1 : token.kind == Markup::EndTag ? -1 : 0;
    i = token.end;
    token = next;
  }
  return j;
}

// Where the counterpart of a unit ends in `pushed`, from `at`: the one
// element that starts there for a block, else what comes before the next
// block that bounds a line at the same depth (or the end); npos where the
// markup does not tell.
std::size_t counterpart_end(std::string_view pushed, std::size_t at, bool block) {
  int depth = 0;
  for (std::size_t j = at; j < pushed.size();) {
    const Token t = token_at(pushed, j);
    if (t.end == std::string_view::npos) return t.end;
    if (block && j == at && t.kind != Markup::StartTag) return t.kind == Markup::EmptyTag ? t.end : std::string_view::npos;
    if (!block && depth == 0 && (t.kind == Markup::StartTag || t.kind == Markup::EmptyTag) && is_line_block(t.flags))
      return j;
    if (t.kind == Markup::StartTag) ++depth;
    if (t.kind == Markup::EndTag && --depth < 0) return std::string_view::npos;
    j = t.end;
    if (block && depth == 0) return j;
  }
  return block || depth != 0 ? std::string_view::npos : pushed.size();
}

std::string_view trim_white(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_white(s[b])) ++b;
  while (e > b && is_white(s[e - 1])) --e;
  return s.substr(b, e - b);
}

enum class Verdict { Same, Differs, Unknown };

// Whether `pushed` shows the stored body, told unit by unit: a unit whose
// bytes the push holds where it stands (but for white space no browser
// shows) shows the same; the push's counterparts of the others are read,
// each stretch of them alone, and compared with the stored units off their
// tree. Every stretch starts and ends where a block bounds a line, so what
// it shows is its own. Differs only where the stretches are known to line
// up with the units; Unknown where the bytes do not tell. With `differing`,
// every stretch is read, and those that differ are listed there ([first
// unit, the unit after its last)).
Verdict aligned_verdict(const storage::Document& doc, const StoredBody::Reading& reading, std::string_view pushed,
                        std::vector<std::pair<std::size_t, std::size_t>>* differing = nullptr) {
  constexpr std::size_t kNone = std::string_view::npos;
  const std::string_view source = doc.source();
  const auto& units = reading.units;
  // A stretch of units from `pending` on, whose counterparts start at
  // `pending_at` in the push.
  std::size_t pending = kNone, pending_at = 0, pos = 0;
  // Parameters compare in name order, across stretches too.
  bool lined_up = true;
  const auto settle = [&](std::size_t to_unit, std::size_t to) {
    const NodeRef first = pending < units.size() ? units[pending].first : NodeRef();
    const std::uint32_t stop = to_unit < units.size() ? units[to_unit].first.index() : storage::kNoNode;
    const auto part = parse_wrapped(trim_white(pushed.substr(pending_at, to - pending_at)));
    const std::size_t from_unit = pending;
    pending = kNone;
    // Storage that does not parse is the empty page, which the stored body
    // may be.
    if (!part) return Verdict::Unknown;
    if (Shown(doc, first, stop).shows_as(Shown(*part))) return Verdict::Same;
    if (!lined_up) return Verdict::Unknown;
    if (differing == nullptr) return Verdict::Differs;
    differing->emplace_back(from_unit, to_unit);
    return Verdict::Same;  // read on
  };
  for (std::size_t u = 0; u < units.size(); ++u) {
    const StoredBody::Reading::Unit& unit = units[u];
    if (unit.parameter) lined_up = false;
    pos = skip_white(pushed, pos);
    const std::size_t same =
        same_markup_end(source.substr(unit.begin, unit.end - unit.begin), unit.begin, reading, pushed, pos);
    if (same != kNone) {
      if (pending != kNone) {
        if (const Verdict v = settle(u, pos); v != Verdict::Same) return v;
      }
      pos = same;
      continue;
    }
    if (pending == kNone) {
      pending = u;
      pending_at = pos;
    }
    pos = counterpart_end(pushed, pos, unit.block);
    if (pos == kNone) return Verdict::Unknown;
  }
  pos = skip_white(pushed, pos);
  if (pending == kNone && pos < pushed.size()) {
    pending = units.size();
    pending_at = pos;
  }
  const Verdict last = pending == kNone ? Verdict::Same : settle(units.size(), pushed.size());
  return last == Verdict::Same && differing != nullptr && !differing->empty() ? Verdict::Differs : last;
}

// Whether trimming the body (`text::trim_markup`) took only white space XML
// reads as such: then its tree stands for the body itself.
bool trims_as_xml(std::string_view text) {
  const std::string_view trimmed = text::trim_markup(text);
  if (trimmed.empty()) return text.find('\f') == std::string_view::npos;
  const std::size_t before = static_cast<std::size_t>(trimmed.data() - text.data());
  const std::size_t after = before + trimmed.size();
  return text.substr(0, before).find('\f') == std::string_view::npos &&
         text.substr(after).find('\f') == std::string_view::npos;
}

Verdict quick_verdict(const StoredBody& stored, std::string_view written) {
  if (written == stored.text()) return Verdict::Same;
  const StoredBody::Reading* reading = stored.reading();
  return reading != nullptr ? aligned_verdict(*stored.tree(), *reading, written) : Verdict::Unknown;
}

std::optional<BodyDifference> full_difference(const StoredBody& stored, std::string_view written) {
  const storage::Document* doc = trims_as_xml(stored.text()) ? stored.tree() : nullptr;
  return doc != nullptr ? tree_difference(*doc, written) : body_difference(stored.text(), written);
}

}  // namespace

StoredBody::StoredBody(std::string_view text) : text_(text) {}
StoredBody::StoredBody(std::string_view text, std::unique_ptr<storage::Document> tree)
    : text_(text), tree_(std::move(tree)) {}
StoredBody::~StoredBody() = default;

namespace {

std::unique_ptr<storage::Document> parsed_body(std::string_view text) {
  const std::string_view trimmed = text::trim_markup(text);
  // A legacy body's line breaks say at once that it is none.
  if (storage::leaves_line_break_open(trimmed)) return nullptr;
  auto doc = storage::parse_document(wrap(trimmed));
  return doc ? std::make_unique<storage::Document>(std::move(*doc)) : nullptr;
}

// Whether `spelt`, `text` with characters spelt as numeric references
// (`pull::spell_held_addresses` spells some in attribute values), parses
// as `text` does: where each reference stands for the character it
// replaced, no "<", which XML refuses in a value.
bool spells_alike(std::string_view text, std::string_view spelt) {
  std::size_t i = 0, j = 0;
  for (;;) {
    const std::size_t same = velmora::text::common_prefix(text.substr(i), spelt.substr(j));
    i += same;
    j += same;
    if (i == text.size() && j == spelt.size()) return true;
    if (i == text.size() || spelt.compare(j, 2, "&#") != 0 || text[i] == '<') return false;
    const std::size_t semi = spelt.find(';', j);
    if (semi == std::string_view::npos) return false;
    std::string character;
    if (!attribute_value_read(spelt.substr(j, semi + 1 - j), character) || character.empty() ||
        text.compare(i, character.size(), character) != 0)
      return false;
    i += character.size();
    j = semi + 1;
  }
}

}  // namespace

const std::optional<std::string>& StoredBody::spelt() const {
  if (!spelt_read_) {
    spelt_read_ = true;
    spelt_ = pull::spell_held_addresses(text_);
  }
  return spelt_;
}

const storage::Document* StoredBody::converted_tree() const {
  if (!spelt()) return tree();
  if (!converted_) {
    converted_ = true;
    spelt_tree_ = parsed_body(*spelt_);
  }
  return spelt_tree_.get();
}

const storage::Document* StoredBody::tree() const {
  if (!parsed_) {
    parsed_ = true;
    shared_ = spelt() && spells_alike(text_, *spelt_);
    if (!shared_ && !tree_) tree_ = parsed_body(text_);
  }
  return shared_ ? converted_tree() : tree_.get();
}

const StoredBody::Reading* StoredBody::reading() const {
  if (!read_) {
    read_ = true;
    // A tag that declares a namespace could give a prefix another meaning
    // than the bytes compared say.
    const storage::Document* doc = tree();
    if (doc != nullptr && trims_as_xml(text_) && text_.find("xmlns") == std::string_view::npos)
      reading_ = std::make_unique<Reading>(read_units(*doc));
  }
  return reading_.get();
}

void StoredBody::note_failed_push(std::string_view pushed) const {
  differing_.reset();
  const Reading* units = reading();
  if (units == nullptr || pushed == text_) return;
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  if (aligned_verdict(*tree(), *units, pushed, &stretches) != Verdict::Differs) return;
  std::vector<ByteRange> blocks;
  for (const auto& [first, stop] : stretches) {
    // Markup the push holds beyond the body's last block is no block's.
    if (first >= stop) return;
    blocks.emplace_back(units->units[first].begin, units->units[stop - 1].end);
  }
  differing_ = std::move(blocks);
}

std::optional<BodyDifference> body_difference(const StoredBody& stored, std::string_view written) {
  if (quick_verdict(stored, written) == Verdict::Same) return std::nullopt;
  return full_difference(stored, written);
}

bool shows_stored(const StoredBody& stored, std::string_view written) {
  switch (quick_verdict(stored, written)) {
    case Verdict::Same:
      return true;
    case Verdict::Differs:
      return false;
    case Verdict::Unknown:
      break;
  }
  return !full_difference(stored, written);
}

}  // namespace velmora
