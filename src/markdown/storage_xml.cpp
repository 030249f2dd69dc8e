#include "markdown/storage_xml.h"

#include "markdown/html_entities.h"
#include "markdown/text_util.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstring>
#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace velmora::storage {

const std::string_view* NodeRef::attr(std::string_view local_name) const {
  const Node& n = node();
  for (std::uint32_t i = 0; i < n.attribute_count; ++i) {
    const Attribute& a = doc_->attribute(n.first_attribute + i);
    if (a.ns == nullptr && a.local == local_name) return &a.value;
  }
  return nullptr;
}

const std::string_view* NodeRef::attr_ns(std::string_view ns_uri, std::string_view local_name) const {
  const Node& n = node();
  for (std::uint32_t i = 0; i < n.attribute_count; ++i) {
    const Attribute& a = doc_->attribute(n.first_attribute + i);
    if (a.ns != nullptr && a.local == local_name && *a.ns == ns_uri) return &a.value;
  }
  return nullptr;
}

namespace {

// A known HTML named reference, to be spelled as character references in
// the text libxml2 reads: libxml2 knows only XML's five. `begin` and `end`
// are in the source, `text` is the spelling.
struct Replacement {
  std::size_t begin, end;
  std::string text;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The character references that spell `text` (UTF-8).
std::string character_references(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    std::size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else { cp = b & 0x07; len = 4; }
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out += "&#" + std::to_string(cp) + ";";
    i += len;
  }
  return out;
}

// Where the markup that holds no references and starts at `lt` ("<!--",
// "<![CDATA[", "<?") ends; npos when it never does, `lt` + 2 for any other
// "<!" (which libxml2 refuses on its own).
std::size_t opaque_end(std::string_view s, std::size_t lt) {
  std::size_t close;
  if (s.compare(lt, 4, "<!--") == 0) {
    close = s.find("-->", lt + 4);
    return close == std::string_view::npos ? close : close + 3;
  }
  if (s.compare(lt, 9, "<![CDATA[") == 0) {
    close = s.find("]]>", lt + 9);
    return close == std::string_view::npos ? close : close + 3;
  }
  if (s.compare(lt, 2, "<?") == 0) {
    close = s.find("?>", lt + 2);
    return close == std::string_view::npos ? close : close + 2;
  }
  return lt + 2;
}

// The next "<" + `mark` at or after `from`, or npos. `mark` is rarer than
// "<", so it is the one looked for.
std::size_t find_markup(std::string_view s, char mark, std::size_t from) {
  for (std::size_t at = s.find(mark, from + 1); at != std::string_view::npos; at = s.find(mark, at + 1)) {
    if (s[at - 1] == '<') return at - 1;
  }
  return std::string_view::npos;
}

// The known HTML named references of `s` in character data and attribute
// values, in order: comments, CDATA sections and processing instructions
// hold none. Only the text around each "&" is looked at.
std::vector<Replacement> html_references(std::string_view s) {
  constexpr std::size_t npos = std::string_view::npos;
  std::vector<Replacement> out;
  std::vector<std::pair<std::string_view, std::size_t>> recent;  // a known name and its first replacement
  std::size_t amp = s.find('&');
  if (amp == npos) return out;
  std::size_t bang = find_markup(s, '!', 0), question = find_markup(s, '?', 0);
  while (amp != npos) {
    const std::size_t lt = std::min(bang, question);
    if (lt < amp) {
      const std::size_t end = opaque_end(s, lt);
      if (end == npos) break;  // runs to the end: libxml2 refuses the text anyway
      if (amp < end) {
        amp = s.find('&', end);
        continue;
      }
      if (bang < end) bang = find_markup(s, '!', end);
      if (question < end) question = find_markup(s, '?', end);
      continue;
    }
    std::size_t name_end = amp + 1;
    while (name_end < s.size() && name_end - amp <= 64 && is_ascii_alnum(s[name_end])) ++name_end;
    if (name_end < s.size() && s[name_end] == ';' && name_end > amp + 1) {
      const std::string_view name = s.substr(amp + 1, name_end - amp - 1);
      if (name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos") {
        // A body uses a few names over and over: the first of each is looked up.
        const auto seen = std::find_if(recent.begin(), recent.end(), [&](const auto& r) { return r.first == name; });
        if (seen != recent.end()) {
          out.push_back({amp, name_end + 1, out[seen->second].text});
        } else if (auto text = html_entity_text(name)) {
          if (recent.size() < 8) recent.emplace_back(name, out.size());
          out.push_back({amp, name_end + 1, character_references(*text)});
        }
      }
    }
    amp = s.find('&', amp + 1);
  }
  return out;
}

// The text libxml2 reads, as up to three pieces that stand apart in memory
// (a wrapper's opening tag, a body, its closing tag), so that a body need
// not be copied into one string with them.
class PieceText {
 public:
  explicit PieceText(std::string_view whole) : pieces_{whole, {}, {}}, ends_{whole.size(), whole.size(), whole.size()} {}
  PieceText(std::string_view open, std::string_view body, std::string_view close)
      : pieces_{open, body, close},
        ends_{open.size(), open.size() + body.size(), open.size() + body.size() + close.size()} {}

  std::size_t size() const { return ends_[2]; }
  char operator[](std::size_t i) const {
    if (i < ends_[0]) return pieces_[0][i];
    return i < ends_[1] ? pieces_[1][i - ends_[0]] : pieces_[2][i - ends_[1]];
  }
  // Whether the `n` bytes at `pos` are not `literal`'s, as
  // std::string_view::compare answers it: 0 when they are.
  int compare(std::size_t pos, std::size_t n, std::string_view literal) const {
    if (pos > size()) return 1;
    n = std::min(n, size() - pos);
    if (n != literal.size()) return 1;
    for (std::size_t k = 0; k < n; ++k)
      if ((*this)[pos + k] != literal[k]) return 1;
    return 0;
  }
  std::size_t find(char c, std::size_t from) const {
    for (std::size_t p = 0, begin = 0; p < 3; begin = ends_[p++]) {
      if (from >= ends_[p]) continue;
      const std::size_t at = pieces_[p].find(c, from > begin ? from - begin : 0);
      if (at != std::string_view::npos) return begin + at;
    }
    return std::string_view::npos;
  }
  const std::string_view& piece(std::size_t p) const { return pieces_[p]; }

 private:
  std::array<std::string_view, 3> pieces_;
  std::array<std::size_t, 3> ends_;
};

// Hands libxml2 a PieceText as it asks for more, so that it holds a few
// kilobytes of it at a time, not a copy of it all.
struct PieceReader {
  const PieceText* text;
  std::size_t at = 0;
  static int read(void* context, char* buffer, int length) {
    auto& r = *static_cast<PieceReader*>(context);
    std::size_t given = 0;
    while (given < static_cast<std::size_t>(length) && r.at < r.text->size()) {
      std::size_t p = 0, begin = 0;
      while (r.at >= begin + r.text->piece(p).size()) begin += r.text->piece(p++).size();
      const std::string_view rest = r.text->piece(p).substr(r.at - begin);
      const std::size_t n = std::min(rest.size(), static_cast<std::size_t>(length) - given);
      std::memcpy(buffer + given, rest.data(), n);
      given += n;
      r.at += n;
    }
    return static_cast<int>(given);
  }
};

void note_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*);
void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int, const xmlChar**,
              int attribute_count, int, const xmlChar** attributes);
void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*);
void on_characters(void* ctx, const xmlChar* text, int length);
void on_cdata(void* ctx, const xmlChar* text, int length);
void on_comment(void* ctx, const xmlChar*);
void on_processing_instruction(void* ctx, const xmlChar* target, const xmlChar*);
void on_error(void* ctx, xmlErrorPtr error);

// The context a thread parses with, kept from one text to the next: making
// one and freeing it, its dictionary above all, cost as much as parsing a
// page.
struct ThreadParser {
  xmlParserCtxtPtr ctxt = nullptr;
  bool busy = false;
  ~ThreadParser() {
    if (ctxt != nullptr) xmlFreeParserCtxt(ctxt);
  }
};
thread_local ThreadParser thread_parser;

// The names of the texts parsed stay in the kept context's dictionary; past
// this many bytes of them it is dropped instead. So is one that read a text
// longer than kKeptText, whose stacks grew as deep as that text nests.
constexpr std::size_t kKeptDictionary = 256 << 10;
constexpr std::size_t kKeptText = 64 << 10;

// A parser context reading `text`: the thread's own, reset when done, or a
// context of its own while the thread's is in use. get() is null when none
// could be made.
class ParserContext {
 public:
  explicit ParserContext(std::string_view text) : ParserContext(text, text.size(), nullptr) {}
  // Reading the `size` bytes `reader` gives.
  ParserContext(PieceReader& reader, std::size_t size) : ParserContext({}, size, &reader) {}
  ParserContext(const ParserContext&) = delete;
  ParserContext& operator=(const ParserContext&) = delete;
  ~ParserContext() { release(); }

  xmlParserCtxtPtr get() const { return ctxt_; }

 private:
  ParserContext(std::string_view text, std::size_t size, PieceReader* reader) : text_size_(size) {
    if (!thread_parser.busy) {
      if (thread_parser.ctxt == nullptr) thread_parser.ctxt = xmlNewParserCtxt();
      ctxt_ = thread_parser.ctxt;
      shared_ = thread_parser.busy = ctxt_ != nullptr;
    }
    if (ctxt_ == nullptr) ctxt_ = xmlNewParserCtxt();
    if (ctxt_ == nullptr) return;
    xmlParserInputBufferPtr buffer =
        reader != nullptr
            ? xmlParserInputBufferCreateIO(PieceReader::read, nullptr, reader, XML_CHAR_ENCODING_NONE)
            : xmlParserInputBufferCreateMem(text.data(), static_cast<int>(text.size()), XML_CHAR_ENCODING_NONE);
    xmlParserInputPtr input = buffer != nullptr ? xmlNewIOInputStream(ctxt_, buffer, XML_CHAR_ENCODING_NONE) : nullptr;
    if (input == nullptr && buffer != nullptr) xmlFreeParserInputBuffer(buffer);
    // A failed push frees the input.
    if (input == nullptr || inputPush(ctxt_, input) < 0) {
      release();
      return;
    }
    // The whole text is in the buffer already, yet near its end libxml2
    // would ask the buffer's reader for more before each piece of markup.
    // Without a reader it asks nothing. A reader is needed only to decode
    // an encoding other than UTF-8, which only a declaration, a byte order
    // mark or a wide "<" at the start can name: text opening a tag has none.
    if (reader == nullptr && text.size() >= 2 && text[0] == '<' && is_ascii_letter(text[1]))
      input->buf->readcallback = nullptr;
  }

  void release() {
    if (ctxt_ == nullptr) return;
    if (ctxt_->myDoc != nullptr) xmlFreeDoc(ctxt_->myDoc);
    ctxt_->myDoc = nullptr;
    if (shared_) {
      thread_parser.busy = false;
      if (text_size_ <= kKeptText && xmlDictGetUsage(ctxt_->dict) <= kKeptDictionary) {
        xmlCtxtReset(ctxt_);
        ctxt_ = nullptr;
        return;
      }
      thread_parser.ctxt = nullptr;
    }
    xmlFreeParserCtxt(ctxt_);
    ctxt_ = nullptr;
  }

  xmlParserCtxtPtr ctxt_ = nullptr;
  std::size_t text_size_;
  bool shared_ = false;
};

// The namespaces of the storage prefixes, which every body is read in (see
// is_well_formed_fragment): one copy for all documents, so that a document
// interns none of its own for them.
const std::string* shared_uri(std::string_view uri) {
  static const std::string ac = "urn:velmora-ac", ri = "urn:velmora-ri";
  if (uri == ac) return &ac;
  if (uri == ri) return &ri;
  return nullptr;
}

// How many times `text` holds `a` and `b`, sixteen bytes at a time: a
// byte at a time, counting a large body cost a tenth of its parse.
std::pair<std::size_t, std::size_t> count_two(std::string_view text, char a, char b) {
  using text::wide::Bytes;
  constexpr std::size_t kWidth = text::wide::kWidth;
  std::size_t na = 0, nb = 0, i = 0;
  const std::size_t whole = text.size() / kWidth * kWidth;
  const Bytes va = text::wide::splat(a), vb = text::wide::splat(b);
  while (i < whole) {
    // Each lane counts at most 255 before the lanes are summed.
    Bytes sa{}, sb{};
    const std::size_t stop = std::min(whole, i + 255 * kWidth);
    for (; i < stop; i += kWidth) {
      const Bytes v = text::wide::load(text.data() + i);
      sa -= reinterpret_cast<Bytes>(v == va);
      sb -= reinterpret_cast<Bytes>(v == vb);
    }
    for (std::size_t lane = 0; lane < kWidth; ++lane) {
      na += sa[lane];
      nb += sb[lane];
    }
  }
  for (; i < text.size(); ++i) {
    na += text[i] == a;
    nb += text[i] == b;
  }
  return {na, nb};
}

}  // namespace

// Builds the document from libxml2's own pass over the text. libxml2 stands
// at the end of each piece of markup when it reports it (at the ">" or "/>"
// of a start tag), and character data holds no "<", so a piece of markup
// begins at the first "<" after the one before it ended; a text node runs
// from there to the next. Every position is checked against the markup it
// should point at; a mismatch refuses the text rather than build a wrong
// tree.
//
// Without a document it keeps the root element's node and, as `spans`, the
// ranges of the root element's children, nothing below them, and libxml2
// reads the text piece by piece.
class TreeBuilder {
 public:
  TreeBuilder(Document* doc, std::vector<Node>& nodes, std::vector<FragmentSpan>* spans, const PieceText& parsed,
              std::size_t source_size, const std::vector<Replacement>& replacements)
      : doc_(doc),
        nodes_(nodes),
        spans_(spans),
        source_(doc != nullptr ? std::string_view(*doc->source_) : std::string_view()),
        source_size_(source_size),
        parsed_(parsed),
        replacements_(replacements),
        next_replacement_at_(replacements.empty() ? kNoPosition : replacements[0].begin) {}

  bool run() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // Bodies seldom nest deeper: the open elements grow at most once.
    stack_.reserve(64);
    if (doc_ != nullptr) {
      reserve_nodes();
      new_text_block(source_.size() + 64);
    }
    nodes_.push_back(Node{});  // the document root
    nodes_[0].end = static_cast<std::uint32_t>(source_size_);
    PieceReader reader{&parsed_};
    std::optional<ParserContext> context;
    if (doc_ != nullptr) {
      context.emplace(parsed_.piece(0));
    } else {
      context.emplace(reader, parsed_.size());
    }
    xmlParserCtxtPtr ctxt = context->get();
    if (ctxt == nullptr) return false;
    ctxt_ = ctxt;
    std::memset(ctxt->sax, 0, sizeof(xmlSAXHandler));
    xmlSAXHandler& sax = *ctxt->sax;
    sax.initialized = XML_SAX2_MAGIC;
    sax.internalSubset = note_internal_subset;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_characters;
    sax.ignorableWhitespace = on_characters;
    sax.cdataBlock = on_cdata;
    sax.comment = on_comment;
    sax.processingInstruction = on_processing_instruction;
    sax.serror = on_error;
    ctxt->_private = this;
    // Without XML_PARSE_HUGE libxml2 refuses well-formed bodies nested deeper
    // than 256 levels; with XML_PARSE_NOENT it reports "&amp;" in an
    // attribute value as "&", not as a character reference.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE |
                                XML_PARSE_NOENT);
    xmlParseDocument(ctxt);
    const bool ok = ctxt->wellFormed && ctxt->nsWellFormed && !saw_doctype && !failed_ && stack_.size() == 1 &&
                    nodes_[0].first_child != kNoNode;
    return ok;
  }

  static TreeBuilder& of(void* ctx) {
    return *static_cast<TreeBuilder*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  }

  void start(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int attribute_count,
             const xmlChar** attributes) {
    const std::size_t here = offset();
    const std::size_t lt = markup_begin(here);
    if (lt == kNoPosition || here >= parsed_.size() || is_special(parsed_[lt + 1])) return fail();
    const bool empty = parsed_[here] == '/';
    const std::size_t end = here + (empty ? 2 : 1);
    if (end > parsed_.size() || parsed_[end - 1] != '>') return fail();
    const std::size_t begin = to_source(lt);
    const std::uint32_t element = add_node(NodeKind::Element, begin, to_source(end));
    pos_ = end;
    stack_.push_back(element);
    empty_open_ = empty;
    if (doc_ == nullptr) return;
    Node& n = nodes_[element];
    n.ns = intern_uri(uri);
    const std::size_t name_at = begin + 1 + (prefix != nullptr ? std::strlen(reinterpret_cast<const char*>(prefix)) + 1 : 0);
    n.local = source_.substr(name_at, std::strlen(reinterpret_cast<const char*>(local)));
    n.first_attribute = static_cast<std::uint32_t>(doc_->attributes_.size());
    n.attribute_count = static_cast<std::uint32_t>(attribute_count);
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar* const* a = attributes + 5 * i;
      Attribute& attr = doc_->attributes_.emplace_back();
      attr.local = intern_name(a[0]);
      attr.ns = intern_uri(a[2]);
      attr.value = extend_text({}, a[3], static_cast<std::size_t>(a[4] - a[3]));
    }
  }

  void end() {
    if (stack_.size() < 2) return fail();
    const std::size_t here = offset();
    if (empty_open_) {
      // "<x/>": reported at once, and its range is its start tag.
      empty_open_ = false;
      if (here != pos_) return fail();
    } else {
      if (here <= pos_ || here > parsed_.size() || parsed_[here - 1] != '>') return fail();
      if (open_text_ != kNoNode) {
        const std::size_t lt = markup_begin(here);
        if (lt == kNoPosition || parsed_[lt + 1] != '/') return fail();
      } else if (parsed_[pos_] != '<' || parsed_[pos_ + 1] != '/') {
        return fail();
      }
      set_end(stack_.back(), to_source(here));
      pos_ = here;
    }
    stack_.pop_back();
  }

  void characters(const xmlChar* text, int length) {
    if (length <= 0 || stack_.size() < 2) return;
    if (open_text_ == kNoNode) open_text_ = add_node(NodeKind::Text, to_source(pos_), to_source(pos_));
    if (doc_ == nullptr) return;
    Node& t = nodes_[open_text_];
    t.text = extend_text(t.text, text, static_cast<std::size_t>(length));
  }

  // A CDATA section joins the character data around it in one text node.
  void cdata(const xmlChar* text, int length) {
    const std::size_t here = offset();
    const std::size_t lt = pending_markup(here);
    if (lt == kNoPosition || parsed_.compare(lt, 9, "<![CDATA[") != 0 || here < lt + 12 ||
        parsed_.compare(here - 3, 3, "]]>") != 0 || stack_.size() < 2) {
      return fail();
    }
    if (open_text_ == kNoNode) open_text_ = add_node(NodeKind::Text, to_source(lt), to_source(lt));
    if (doc_ != nullptr) {
      Node& t = nodes_[open_text_];
      t.text = extend_text(t.text, text, static_cast<std::size_t>(length));
    }
    set_end(open_text_, to_source(here));
    pos_ = here;
  }

  void comment() {
    const std::size_t here = offset();
    const std::size_t lt = markup_begin(here);
    if (lt == kNoPosition || parsed_.compare(lt, 4, "<!--") != 0 || here < lt + 7 ||
        parsed_.compare(here - 3, 3, "-->") != 0) {
      return fail();
    }
    add_node(NodeKind::Comment, to_source(lt), to_source(here));
    pos_ = here;
  }

  void processing_instruction(const xmlChar* target) {
    const std::size_t here = offset();
    const std::size_t lt = markup_begin(here);
    if (lt == kNoPosition || parsed_.compare(lt, 2, "<?") != 0 || here < lt + 4 ||
        parsed_.compare(here - 2, 2, "?>") != 0) {
      return fail();
    }
    const std::size_t begin = to_source(lt);
    const std::uint32_t n = add_node(NodeKind::ProcessingInstruction, begin, to_source(here));
    if (doc_ != nullptr) nodes_[n].local = source_.substr(begin + 2, std::strlen(reinterpret_cast<const char*>(target)));
    pos_ = here;
  }

  // A fatal error makes the text no document, whatever follows: libxml2
  // would read on to its end and format an error for each fault after the
  // first, for nothing. An error of a lower level may leave it well-formed.
  void error(const xmlError& e) {
    if (e.level == XML_ERR_FATAL) xmlStopParser(ctxt_);
  }

  bool saw_doctype = false;

 private:
  static constexpr std::size_t kNoPosition = std::string_view::npos;
  // An open element or text below the levels kept, which has no node.
  static constexpr std::uint32_t kSkipped = kNoNode - 1;
  // Where the numbers of the spans kept without a document begin.
  static constexpr std::uint32_t kFirstSpan = 0x80000000u;

  void set_end(std::uint32_t index, std::size_t end) {
    if (index == kSkipped) return;
    if (index >= kFirstSpan) {
      (*spans_)[index - kFirstSpan].end = end;
    } else {
      nodes_[index].end = static_cast<std::uint32_t>(end);
    }
  }

  static bool is_special(char c) { return c == '/' || c == '!' || c == '?'; }

  void fail() {
    failed_ = true;
    xmlStopParser(ctxt_);
  }

  // Where libxml2 stands in the text it reads.
  std::size_t offset() const {
    return static_cast<std::size_t>(ctxt_->input->consumed) +
           static_cast<std::size_t>(ctxt_->input->cur - ctxt_->input->base);
  }

  // The "<" of the markup reported at `here`, or kNoPosition.
  std::size_t pending_markup(std::size_t here) const {
    const std::size_t lt = pos_ < parsed_.size() && parsed_[pos_] == '<' ? pos_ : parsed_.find('<', pos_);
    return lt < here && lt + 1 < parsed_.size() ? lt : kNoPosition;
  }

  // The same, for markup that ends the text node before it.
  std::size_t markup_begin(std::size_t here) {
    const std::size_t lt = pending_markup(here);
    if (lt != kNoPosition && open_text_ != kNoNode) {
      set_end(open_text_, to_source(lt));
      open_text_ = kNoNode;
    }
    return lt;
  }

  // A position in the text libxml2 reads as a position in the source. The
  // positions asked for never decrease and never fall inside a replaced
  // reference.
  std::size_t to_source(std::size_t at) {
    while (at > next_replacement_at_) {
      const Replacement& r = replacements_[next_replacement_];
      shift_ += static_cast<std::ptrdiff_t>(r.text.size()) - static_cast<std::ptrdiff_t>(r.end - r.begin);
      ++next_replacement_;
      next_replacement_at_ = next_replacement_ < replacements_.size()
                                 ? static_cast<std::size_t>(static_cast<std::ptrdiff_t>(replacements_[next_replacement_].begin) + shift_)
                                 : kNoPosition;
    }
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - shift_);
  }

  // Decoded text goes into blocks of the document that never move, so a
  // view into them stays valid. The character data of a text node comes in
  // pieces and is always the last text written, so a piece extends it in
  // place; decoding seldom lengthens text, so the first block, the size of
  // the source, mostly holds it all, and a text that outgrows its block
  // moves whole into the next.
  std::string_view extend_text(std::string_view open, const xmlChar* piece, std::size_t length) {
    const bool at_tail = open.empty() || open.data() + open.size() == room_;
    if (!at_tail || static_cast<std::size_t>(room_end_ - room_) < length) {
      new_text_block(std::max(open.size() + length, source_.size() / 4 + 4096));
      std::memcpy(room_, open.data(), open.size());
      open = std::string_view(room_, open.size());
      room_ += open.size();
    }
    if (open.empty()) open = std::string_view(room_, 0);
    std::memcpy(room_, piece, length);
    room_ += length;
    return std::string_view(open.data(), open.size() + length);
  }

  // Room for the nodes and attributes, so that neither grows: by the size
  // of the text, or, for a large one, which that overshoots many times (a
  // page of plain paragraphs has a node in about 80 bytes), by what it
  // holds: a node at most for each "<" and each text after one, an
  // attribute at most for each "=".
  void reserve_nodes() {
    std::size_t nodes = source_.size() / 8 + 4, attributes = source_.size() / 64 + 4;
    if (parsed_.size() >= kCountedSize) {
      const auto [lt, eq] = count_two(parsed_.piece(0), '<', '=');
      nodes = std::min(nodes, 2 * lt + 4);
      attributes = std::min(attributes, eq + 4);
    }
    nodes_.reserve(nodes);
    doc_->attributes_.reserve(attributes);
  }
  static constexpr std::size_t kCountedSize = std::size_t{1} << 20;

  void new_text_block(std::size_t size) {
    room_ = doc_->text_blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
    room_end_ = room_ + size;
  }

  std::uint32_t add_node(NodeKind kind, std::size_t begin, std::size_t end) {
    std::vector<Node>& nodes = nodes_;
    const std::uint32_t parent = stack_.back();
    if (doc_ == nullptr && stack_.size() > 1) {
      if (stack_.size() > 2 || spans_ == nullptr) return kSkipped;
      spans_->push_back({begin, end, kind == NodeKind::Text});
      return kFirstSpan + static_cast<std::uint32_t>(spans_->size() - 1);
    }
    const auto index = static_cast<std::uint32_t>(nodes.size());
    const std::uint32_t previous = nodes[parent].last_child;
    Node& n = nodes.emplace_back();
    n.kind = kind;
    n.begin = static_cast<std::uint32_t>(begin);
    n.end = static_cast<std::uint32_t>(end);
    n.parent = parent;
    n.prev_sibling = previous;
    if (previous == kNoNode) {
      nodes[parent].first_child = index;
    } else {
      nodes[previous].next_sibling = index;
    }
    nodes[parent].last_child = index;
    return index;
  }

  // libxml2 hands out each name and namespace URI from its dictionary, one
  // pointer per string, so a pointer finds what was copied before.
  // A body uses few namespaces: a short list beats a hash.
  const std::string* intern_uri(const xmlChar* uri) {
    if (uri == last_uri_) return last_interned_;
    last_uri_ = uri;
    last_interned_ = interned_uri(uri);
    return last_interned_;
  }

  const std::string* interned_uri(const xmlChar* uri) {
    if (uri == nullptr) return nullptr;
    for (const auto& [known, copy] : uris_) {
      if (known == uri) return copy;
    }
    const std::string_view text(reinterpret_cast<const char*>(uri));
    const std::string* copy = shared_uri(text);
    for (const std::string& interned : doc_->uris_) {
      if (interned == text) copy = &interned;
    }
    if (copy == nullptr) copy = &doc_->uris_.emplace_back(text);
    uris_.emplace_back(uri, copy);
    return copy;
  }

  // A body uses few attribute names over and over: a small direct-mapped
  // cache finds nearly all of them. A name it misses is copied again, with
  // the decoded text: no more bytes than the markup that spells it.
  std::string_view intern_name(const xmlChar* name) {
    NameSlot& slot = name_cache_[(reinterpret_cast<std::uintptr_t>(name) >> 4) % kNameCacheSize];
    if (slot.key != name) slot = {name, extend_text({}, name, std::strlen(reinterpret_cast<const char*>(name)))};
    return slot.name;
  }

  Document* doc_;  // none when only the spans are kept
  std::vector<Node>& nodes_;
  std::vector<FragmentSpan>* spans_;  // without one
  std::string_view source_;  // with a document
  std::size_t source_size_;
  const PieceText& parsed_;  // the source, or its copy with replacements
  const std::vector<Replacement>& replacements_;
  std::size_t next_replacement_ = 0;
  std::size_t next_replacement_at_;  // where it begins in the parsed text
  std::ptrdiff_t shift_ = 0;         // how much longer the parsed text is so far
  xmlParserCtxtPtr ctxt_ = nullptr;
  std::vector<std::uint32_t> stack_{0};
  std::size_t pos_ = 0;  // where the last markup ended, in the parsed text
  std::uint32_t open_text_ = kNoNode;
  bool empty_open_ = false;
  bool failed_ = false;
  std::vector<std::pair<const xmlChar*, const std::string*>> uris_;
  const xmlChar* last_uri_ = nullptr;
  const std::string* last_interned_ = nullptr;
  struct NameSlot {
    const xmlChar* key = nullptr;
    std::string_view name;
  };
  static constexpr std::size_t kNameCacheSize = 61;
  std::array<NameSlot, kNameCacheSize> name_cache_{};
  char* room_ = nullptr;  // where the next decoded text goes
  char* room_end_ = nullptr;
};

namespace {

void note_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  TreeBuilder::of(ctx).saw_doctype = true;
}
void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int, const xmlChar**,
              int attribute_count, int, const xmlChar** attributes) {
  TreeBuilder::of(ctx).start(local, prefix, uri, attribute_count, attributes);
}
void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { TreeBuilder::of(ctx).end(); }
void on_characters(void* ctx, const xmlChar* text, int length) { TreeBuilder::of(ctx).characters(text, length); }
void on_cdata(void* ctx, const xmlChar* text, int length) { TreeBuilder::of(ctx).cdata(text, length); }
void on_comment(void* ctx, const xmlChar*) { TreeBuilder::of(ctx).comment(); }
void on_processing_instruction(void* ctx, const xmlChar* target, const xmlChar*) {
  TreeBuilder::of(ctx).processing_instruction(target);
}
void on_error(void* ctx, xmlErrorPtr error) {
  if (error != nullptr) TreeBuilder::of(ctx).error(*error);
}

}  // namespace

std::optional<Document> parse_document(std::string_view text) { return parse_document(std::string(text)); }

std::optional<Document> parse_document(std::string&& owned) {
  // Built where it is returned: one object named in every return is not
  // moved.
  std::optional<Document> parsed;
  if (owned.size() > 0x7FFFFFFF) return parsed;
  Document& doc = parsed.emplace();
  doc.source_ = std::make_unique<std::string>(std::move(owned));
  const std::string_view text = *doc.source_;
  const std::vector<Replacement> replacements = html_references(text);
  std::string copy;
  if (!replacements.empty()) {
    copy.reserve(text.size() + replacements.size() * 8);
    std::size_t pos = 0;
    for (const Replacement& r : replacements) {
      copy.append(text, pos, r.begin - pos);
      copy += r.text;
      pos = r.end;
    }
    copy.append(text, pos);
  }
  const PieceText parsed_text(replacements.empty() ? std::string_view(*doc.source_) : std::string_view(copy));
  TreeBuilder builder(&doc, doc.nodes_, nullptr, parsed_text, text.size(), replacements);
  if (!builder.run()) parsed.reset();
  return parsed;
}

bool tags_cannot_nest(std::string_view s) {
  constexpr std::size_t npos = std::string_view::npos;
  auto ends_name = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; };
  // The names of the elements open, innermost last; past this depth the
  // question is left to the parse.
  constexpr std::size_t kDepth = 256;
  std::array<std::string_view, kDepth> open;
  std::size_t depth = 0;
  for (std::size_t at = s.find('<'); at != npos; at = s.find('<', at)) {
    const std::string_view rest = s.substr(at + 1);
    std::size_t end = npos;
    if (rest.starts_with("!--")) {
      end = s.find("-->", at + 4);
      if (end != npos) end += 3;
    } else if (rest.starts_with("![CDATA[")) {
      end = s.find("]]>", at + 9);
      if (end != npos) end += 3;
    } else if (rest.starts_with('?')) {
      end = s.find("?>", at + 2);
      if (end != npos) end += 2;
    } else if (rest.starts_with('/')) {
      // "</name>", white space allowed before the ">".
      std::size_t k = at + 2;
      while (k < s.size() && !ends_name(s[k])) ++k;
      const std::string_view name = s.substr(at + 2, k - at - 2);
      while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
      if (name.empty() || k >= s.size() || s[k] != '>') return false;
      if (depth == 0 || open[depth - 1] != name) return true;
      --depth;
      end = k + 1;
    } else if (!rest.empty() && rest[0] != '!' && !ends_name(rest[0])) {
      // A start tag: its name, then attributes whose quoted values may
      // hold ">", up to the ">" that ends it ("/>": an empty element).
      std::size_t k = at + 1;
      while (k < s.size() && !ends_name(s[k])) ++k;
      const std::string_view name = s.substr(at + 1, k - at - 1);
      for (; k < s.size() && s[k] != '>'; ++k) {
        if (s[k] == '"' || s[k] == '\'') {
          k = s.find(s[k], k + 1);
          if (k == npos) return false;
        } else if (s[k] == '<') {
          return false;
        }
      }
      if (k >= s.size()) return false;
      if (s[k - 1] != '/') {
        if (depth == kDepth) return false;
        open[depth++] = name;
      }
      end = k + 1;
    }
    if (end == npos) return false;  // what XML reads there is not looked into
    at = end;
  }
  return depth > 0;
}

bool leaves_line_break_open(std::string_view text) {
  // A well-formed body holds none: only its start is searched, so that a
  // large one costs next to nothing (memmem skips along it, where a search
  // for its "<" would stop at every tag). A legacy body whose first "<br>"
  // stands later is left to the parse, as any body this cannot settle.
  constexpr std::size_t kSearched = std::size_t{64} << 10;
  if (::memmem(text.data(), std::min(text.size(), kSearched), "<br>", 4) == nullptr) return false;
  return text.find("</br") == std::string_view::npos && text.find("<!") == std::string_view::npos &&
         text.find("<?") == std::string_view::npos;
}

namespace {
constexpr std::size_t kTreelessCheckSize = std::size_t{1} << 20;
constexpr std::string_view kFragmentOpen = R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)";
constexpr std::string_view kFragmentClose = "</root>";
}  // namespace

namespace {

// libxml2's pass over the wrapped fragment without a tree, read piece by
// piece: it keeps the ranges of the root's children in `spans`, or, without
// them, only decides whether the fragment is well-formed.
bool pass_over_fragment(std::string_view fragment, std::vector<FragmentSpan>* spans) {
  constexpr std::string_view open = kFragmentOpen, close = kFragmentClose;
  if (fragment.size() > 0x7FFFFFFF - open.size() - close.size()) return false;
  // The references are found in the fragment alone: its wrapper holds none,
  // and none of the markup that hides them opens or closes in it.
  std::vector<Replacement> replacements = html_references(fragment);
  std::string copy;
  if (!replacements.empty()) {
    copy.reserve(fragment.size() + replacements.size() * 8);
    std::size_t pos = 0;
    for (Replacement& r : replacements) {
      copy.append(fragment, pos, r.begin - pos);
      copy += r.text;
      pos = r.end;
      r.begin += open.size();
      r.end += open.size();
    }
    copy.append(fragment, pos);
  }
  const PieceText parsed(open, replacements.empty() ? fragment : std::string_view(copy), close);
  std::vector<Node> nodes;
  TreeBuilder builder(nullptr, nodes, spans, parsed, open.size() + fragment.size() + close.size(), replacements);
  if (!builder.run()) return false;
  // Their ranges are in the wrapped text.
  if (spans != nullptr) {
    for (FragmentSpan& s : *spans) {
      s.begin -= open.size();
      s.end -= open.size();
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<FragmentSpan>> fragment_spans(std::string_view fragment) {
  std::optional<std::vector<FragmentSpan>> spans;
  spans.emplace();
  if (!pass_over_fragment(fragment, &*spans)) spans.reset();
  return spans;
}

std::optional<Document> parse_fragment(std::string_view fragment) {
  constexpr std::string_view open = kFragmentOpen, close = kFragmentClose;
  std::string wrapped;
  wrapped.reserve(fragment.size() + open.size() + close.size());
  wrapped += open;
  wrapped += fragment;
  wrapped += close;
  return parse_document(std::move(wrapped));
}

// A large fragment is judged without its tree, which would hold several
// times its size; a small one by the tree, the same verdict at less cost.
bool is_well_formed_fragment(std::string_view fragment) {
  if (fragment.size() >= kTreelessCheckSize) return is_well_formed_without_tree(fragment);
  return parse_fragment(fragment).has_value();
}

bool is_well_formed_without_tree(std::string_view fragment) { return pass_over_fragment(fragment, nullptr); }

}  // namespace velmora::storage
