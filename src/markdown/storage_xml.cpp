#include "markdown/storage_xml.h"

#include "markdown/html_entities.h"
#include "records/utf8.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace velmora::storage {

const Node& NodeRef::node() const { return doc_->node(index_); }

const Attribute& NodeRef::attribute(std::size_t i) const {
  return doc_->attribute(node().first_attribute + static_cast<std::uint32_t>(i));
}

const std::string* NodeRef::attr(std::string_view local_name) const {
  const Node& n = node();
  for (std::uint32_t i = 0; i < n.attribute_count; ++i) {
    const Attribute& a = doc_->attribute(n.first_attribute + i);
    if (a.ns == nullptr && a.local == local_name) return &a.value;
  }
  return nullptr;
}

const std::string* NodeRef::attr_ns(std::string_view ns_uri, std::string_view local_name) const {
  const Node& n = node();
  for (std::uint32_t i = 0; i < n.attribute_count; ++i) {
    const Attribute& a = doc_->attribute(n.first_attribute + i);
    if (a.ns != nullptr && *a.ns == ns_uri && a.local == local_name) return &a.value;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_char(char c) {
  return !(is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' ||
           c == '\'' || c == '&' || c == ';' || c == '?' || c == '!');
}


// Appends character data with XML line-end normalisation.
void append_chars(std::string& out, std::string_view s, bool attribute) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (attribute && (c == '\n' || c == '\t')) c = ' ';
    out += c;
  }
}

// A named reference that the validation copy must spell as character
// references, so that libxml2 sees only what XML itself knows.
struct Replacement {
  std::size_t begin, end;
  std::string text;
};

}  // namespace

class Scanner {
 public:
  explicit Scanner(Document& doc) : doc_(doc), s_(*doc.source_) {}

  bool run() {
    doc_.nodes_.reserve(s_.size() / 8 + 4);
    doc_.nodes_.push_back(Node{});  // the document root
    doc_.nodes_[0].end = s_.size();
    std::vector<std::uint32_t> stack{0};
    std::vector<std::size_t> scope_marks;
    bool seen_root_element = false;
    while (pos_ < s_.size()) {
      std::uint32_t parent = stack.back();
      const bool in_element = stack.size() > 1;
      if (s_[pos_] == '<') {
        if (starts("<!--")) {
          std::size_t close = s_.find("-->", pos_ + 4);
          if (close == std::string_view::npos) return false;
          add_node(parent, NodeKind::Comment, pos_, close + 3);
          pos_ = close + 3;
        } else if (starts("<![CDATA[")) {
          if (!in_element) return false;
          std::size_t close = s_.find("]]>", pos_ + 9);
          if (close == std::string_view::npos) return false;
          std::uint32_t t = text_node(parent, pos_);
          append_chars(doc_.nodes_[t].text, s_.substr(pos_ + 9, close - pos_ - 9), false);
          pos_ = close + 3;
          doc_.nodes_[t].end = pos_;
        } else if (starts("<!")) {
          return false;  // document type declarations and the like
        } else if (starts("<?")) {
          std::size_t close = s_.find("?>", pos_ + 2);
          if (close == std::string_view::npos) return false;
          std::uint32_t n = add_node(parent, NodeKind::ProcessingInstruction, pos_, close + 2);
          std::size_t name_end = pos_ + 2;
          while (name_end < close && !is_space(s_[name_end])) ++name_end;
          doc_.nodes_[n].local = s_.substr(pos_ + 2, name_end - pos_ - 2);
          pos_ = close + 2;
        } else if (starts("</")) {
          if (!in_element) return false;
          std::size_t name_begin = pos_ + 2, name_end = name_begin;
          while (name_end < s_.size() && is_name_char(s_[name_end])) ++name_end;
          std::size_t close = name_end;
          while (close < s_.size() && is_space(s_[close])) ++close;
          if (close >= s_.size() || s_[close] != '>') return false;
          Node& open = doc_.nodes_[parent];
          if (s_.substr(name_begin, name_end - name_begin) != qname_of(open)) return false;
          open.end = close + 1;
          pos_ = close + 1;
          stack.pop_back();
          bindings_.resize(scope_marks.back());
          scope_marks.pop_back();
        } else {
          if (!in_element && seen_root_element) return false;
          bool empty = false;
          std::uint32_t element = 0;
          scope_marks.push_back(bindings_.size());
          if (!start_tag(parent, element, empty)) return false;
          seen_root_element = true;
          if (empty) {
            bindings_.resize(scope_marks.back());
            scope_marks.pop_back();
          } else {
            stack.push_back(element);
          }
        }
      } else if (!in_element) {
        if (!is_space(s_[pos_])) return false;
        ++pos_;
      } else {
        // Character data and references, merged into one text node.
        std::uint32_t t = text_node(parent, pos_);
        std::string& out = doc_.nodes_[t].text;
        while (pos_ < s_.size() && s_[pos_] != '<') {
          if (s_[pos_] == '&') {
            if (!reference(out)) return false;
          } else {
            std::size_t next = s_.find_first_of("<&", pos_);
            if (next == std::string_view::npos) next = s_.size();
            std::string_view run = s_.substr(pos_, next - pos_);
            if (run.find("]]>") != std::string_view::npos) return false;
            append_chars(out, run, false);
            pos_ = next;
          }
        }
        doc_.nodes_[t].end = pos_;
      }
    }
    return stack.size() == 1 && seen_root_element;
  }

  std::vector<Replacement> replacements;

 private:
  bool starts(std::string_view prefix) const { return s_.compare(pos_, prefix.size(), prefix) == 0; }

  std::string_view qname_of(const Node& n) const {
    // The qualified name as written in the start tag.
    std::size_t b = n.begin + 1, e = b;
    while (e < s_.size() && is_name_char(s_[e])) ++e;
    return s_.substr(b, e - b);
  }

  std::uint32_t add_node(std::uint32_t parent, NodeKind kind, std::size_t begin, std::size_t end) {
    auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    Node n;
    n.kind = kind;
    n.begin = begin;
    n.end = end;
    n.parent = parent;
    n.prev_sibling = doc_.nodes_[parent].last_child;
    doc_.nodes_.push_back(std::move(n));
    Node& p = doc_.nodes_[parent];
    if (p.last_child == kNoNode) {
      p.first_child = index;
    } else {
      doc_.nodes_[p.last_child].next_sibling = index;
    }
    p.last_child = index;
    return index;
  }

  std::uint32_t text_node(std::uint32_t parent, std::size_t begin) {
    std::uint32_t last = doc_.nodes_[parent].last_child;
    if (last != kNoNode && doc_.nodes_[last].kind == NodeKind::Text) return last;
    return add_node(parent, NodeKind::Text, begin, begin);
  }

  const std::string* intern(std::string_view uri) {
    auto it = interned_.find(std::string(uri));
    if (it != interned_.end()) return it->second;
    doc_.uris_.emplace_back(uri);
    const std::string* p = &doc_.uris_.back();
    interned_.emplace(*p, p);
    return p;
  }

  // The URI bound to `prefix` ("" for the default namespace), or nothing.
  std::optional<const std::string*> lookup(std::string_view prefix) {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    if (prefix == "xml") return intern(kXmlNamespace);
    if (prefix.empty()) return nullptr;
    return std::nullopt;
  }

  // "&...;" at pos_: decoded into `out`.
  bool reference(std::string& out) {
    std::size_t semi = s_.find(';', pos_ + 1);
    if (semi == std::string_view::npos || semi - pos_ > 64) return false;
    std::string_view body = s_.substr(pos_ + 1, semi - pos_ - 1);
    if (body.empty()) return false;
    if (body[0] == '#') {
      std::uint32_t cp = 0;
      bool hex = body.size() > 1 && body[1] == 'x';
      std::string_view digits = body.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return false;
      for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      append_utf8(out, cp);
    } else if (body == "lt") {
      out += '<';
    } else if (body == "gt") {
      out += '>';
    } else if (body == "amp") {
      out += '&';
    } else if (body == "quot") {
      out += '"';
    } else if (body == "apos") {
      out += '\'';
    } else {
      auto text = html_entity_text(body);
      if (!text) return false;
      out += *text;
      Replacement r{pos_, semi + 1, {}};
      // Spell the decoded text as character references for libxml2.
      std::string_view t = *text;
      for (std::size_t i = 0; i < t.size();) {
        unsigned char b = static_cast<unsigned char>(t[i]);
        std::uint32_t cp;
        std::size_t len;
        if (b < 0x80) { cp = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
        else { cp = b & 0x07; len = 4; }
        for (std::size_t k = 1; k < len && i + k < t.size(); ++k) {
          cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
        }
        r.text += "&#" + std::to_string(cp) + ";";
        i += len;
      }
      replacements.push_back(std::move(r));
    }
    pos_ = semi + 1;
    return true;
  }

  bool start_tag(std::uint32_t parent, std::uint32_t& element, bool& empty) {
    std::size_t begin = pos_;
    std::size_t name_begin = pos_ + 1, name_end = name_begin;
    while (name_end < s_.size() && is_name_char(s_[name_end])) ++name_end;
    if (name_end == name_begin) return false;
    std::string_view qname = s_.substr(name_begin, name_end - name_begin);
    pos_ = name_end;
    std::vector<RawAttr>& raw = raw_attrs_;
    raw.clear();
    while (true) {
      std::size_t before = pos_;
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (starts("/>")) {
        pos_ += 2;
        empty = true;
        break;
      }
      if (pos_ == before) return false;  // attributes are separated by white space
      std::size_t an_begin = pos_;
      while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
      if (pos_ == an_begin) return false;
      std::string_view aname = s_.substr(an_begin, pos_ - an_begin);
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '=') return false;
      ++pos_;
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
      char quote = s_[pos_++];
      std::string value;
      while (pos_ < s_.size() && s_[pos_] != quote) {
        if (s_[pos_] == '<') return false;
        if (s_[pos_] == '&') {
          if (!reference(value)) return false;
        } else {
          std::size_t next = pos_;
          while (next < s_.size() && s_[next] != quote && s_[next] != '&' && s_[next] != '<') ++next;
          append_chars(value, s_.substr(pos_, next - pos_), true);
          pos_ = next;
        }
      }
      if (pos_ >= s_.size()) return false;
      ++pos_;
      raw.push_back({aname, std::move(value)});
    }
    // Namespace declarations first, then names resolved in the new scope.
    for (const RawAttr& a : raw) {
      if (a.qname == "xmlns") {
        bindings_.emplace_back(std::string_view(), a.value.empty() ? nullptr : intern(a.value));
      } else if (a.qname.substr(0, 6) == "xmlns:") {
        if (a.value.empty()) return false;
        bindings_.emplace_back(a.qname.substr(6), intern(a.value));
      }
    }
    element = add_node(parent, NodeKind::Element, begin, pos_);
    std::size_t colon = qname.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    auto ns = lookup(prefix);
    if (!ns) return false;
    Node& n = doc_.nodes_[element];
    n.ns = *ns;
    n.local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    n.first_attribute = static_cast<std::uint32_t>(doc_.attributes_.size());
    for (RawAttr& a : raw) {
      if (a.qname == "xmlns" || a.qname.substr(0, 6) == "xmlns:") continue;
      Attribute attr;
      std::size_t c = a.qname.find(':');
      if (c == std::string_view::npos) {
        attr.local = a.qname;
      } else {
        auto ans = lookup(a.qname.substr(0, c));
        if (!ans || *ans == nullptr) return false;
        attr.ns = *ans;
        attr.local = a.qname.substr(c + 1);
      }
      attr.value = std::move(a.value);
      doc_.attributes_.push_back(std::move(attr));
    }
    doc_.nodes_[element].attribute_count =
        static_cast<std::uint32_t>(doc_.attributes_.size()) - doc_.nodes_[element].first_attribute;
    return true;
  }

  Document& doc_;
  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string_view, const std::string*>> bindings_;
  std::unordered_map<std::string, const std::string*> interned_;
  struct RawAttr {
    std::string_view qname;
    std::string value;
  };
  std::vector<RawAttr> raw_attrs_;
};

namespace {

void note_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  *static_cast<bool*>(ctxt->_private) = true;
}

// Well-formedness and namespace well-formedness only: SAX2 without any
// content callbacks builds no tree.
bool libxml_accepts(std::string_view text) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  if (ctxt == nullptr) return false;
  bool saw_doctype = false;
  std::memset(ctxt->sax, 0, sizeof(xmlSAXHandler));
  ctxt->sax->initialized = XML_SAX2_MAGIC;
  ctxt->sax->internalSubset = note_internal_subset;
  ctxt->_private = &saw_doctype;
  // Without XML_PARSE_HUGE libxml2 refuses well-formed bodies nested deeper
  // than 256 levels.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  xmlParseDocument(ctxt);
  bool ok = ctxt->wellFormed && ctxt->nsWellFormed && !saw_doctype;
  if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
  xmlFreeParserCtxt(ctxt);
  return ok;
}

}  // namespace

std::optional<Document> parse_document(std::string_view text) {
  if (text.size() > 0x7FFFFFFF) return std::nullopt;
  Document doc;
  doc.source_ = std::make_unique<std::string>(text);
  Scanner scanner(doc);
  if (!scanner.run()) return std::nullopt;
  if (scanner.replacements.empty()) {
    if (!libxml_accepts(text)) return std::nullopt;
  } else {
    std::string copy;
    copy.reserve(text.size() + scanner.replacements.size() * 8);
    std::size_t pos = 0;
    for (const Replacement& r : scanner.replacements) {
      copy.append(text, pos, r.begin - pos);
      copy += r.text;
      pos = r.end;
    }
    copy.append(text, pos);
    if (!libxml_accepts(copy)) return std::nullopt;
  }
  return doc;
}

bool is_well_formed_fragment(std::string_view fragment) {
  constexpr std::string_view open = R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)";
  constexpr std::string_view close = "</root>";
  std::string wrapped;
  wrapped.reserve(fragment.size() + open.size() + close.size());
  wrapped += open;
  wrapped += fragment;
  wrapped += close;
  return parse_document(wrapped).has_value();
}

}  // namespace velmora::storage
