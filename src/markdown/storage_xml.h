// The parsed storage document: a read-only, namespace-aware node tree over
// the wrapped body text, in which every node knows its byte range.
//
// libxml2 decides whether the text is well-formed (strictly: no recovery, no
// network, no document type declaration, every prefix declared), and the tree
// is built from that same pass: the conversions need the exact source range
// of every node and text nodes that merge character data, references and
// CDATA sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::storage {

enum class NodeKind : std::uint8_t { Root, Element, Text, Comment, ProcessingInstruction };

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

struct Attribute {
  const std::string* ns = nullptr;  // namespace URI, or none
  std::string_view local;           // into the document
  std::string_view value;           // references decoded, white space normalised
};

class Document;

struct Node {
  const std::string* ns = nullptr;   // element namespace URI, or none
  std::string_view local;            // element local name / PI target
  std::string_view text;             // text node: decoded character data
  std::uint32_t first_attribute = 0, attribute_count = 0;
  std::uint32_t begin = 0, end = 0;  // byte range in the source
  std::uint32_t parent = kNoNode, first_child = kNoNode, last_child = kNoNode,
                next_sibling = kNoNode, prev_sibling = kNoNode;
  NodeKind kind = NodeKind::Root;
};

// A handle on one node; valid as long as its document.
class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  explicit operator bool() const { return doc_ != nullptr && index_ != kNoNode; }
  bool operator==(const NodeRef& o) const { return doc_ == o.doc_ && index_ == o.index_; }

  NodeKind kind() const { return node().kind; }
  bool is_element() const { return kind() == NodeKind::Element; }
  bool is_text() const { return kind() == NodeKind::Text; }
  // Namespace URI ("" for none) and local name of an element.
  std::string_view ns() const { return node().ns ? std::string_view(*node().ns) : std::string_view(); }
  bool has_ns() const { return node().ns != nullptr; }
  std::string_view local() const { return node().local; }
  // The local name first: it tells most elements apart by its length alone.
  bool is(std::string_view ns_uri, std::string_view local_name) const {
    const Node& n = node();
    return n.kind == NodeKind::Element && n.ns != nullptr && n.local == local_name && *n.ns == ns_uri;
  }
  // Text of a text node.
  std::string_view text() const { return node().text; }
  std::size_t begin() const { return node().begin; }
  std::size_t end() const { return node().end; }

  NodeRef parent() const { return {doc_, node().parent}; }
  NodeRef first_child() const { return {doc_, node().first_child}; }
  NodeRef next_sibling() const { return {doc_, node().next_sibling}; }
  NodeRef prev_sibling() const { return {doc_, node().prev_sibling}; }

  // Attributes (namespace declarations are not attributes).
  std::size_t attribute_count() const { return node().attribute_count; }
  const Attribute& attribute(std::size_t i) const;
  // Attribute without namespace.
  const std::string_view* attr(std::string_view local_name) const;
  // Attribute in the namespace `ns_uri`.
  const std::string_view* attr_ns(std::string_view ns_uri, std::string_view local_name) const;

  const Document* document() const { return doc_; }
  std::uint32_t index() const { return index_; }

 private:
  const Node& node() const;
  const Document* doc_ = nullptr;
  std::uint32_t index_ = kNoNode;
};

class Document {
 public:
  NodeRef root() const { return {this, 0}; }
  // The text every node's range indexes. It lives on the heap, so views into
  // it stay valid when the document moves.
  std::string_view source() const { return *source_; }
  const Node& node(std::uint32_t i) const { return nodes_[i]; }
  // Node indices run from 0 to node_count() - 1.
  std::size_t node_count() const { return nodes_.size(); }
  const Attribute& attribute(std::uint32_t i) const { return attributes_[i]; }

 private:
  friend class TreeBuilder;
  friend std::optional<Document> parse_document(std::string&& text);
// The same, keeping `text` itself as the document's source.
std::optional<Document> parse_document(std::string&& text);
  std::unique_ptr<std::string> source_;
  std::vector<Node> nodes_;
  std::vector<Attribute> attributes_;
  // Interned namespace URIs: stable addresses, and nothing to allocate for
  // a document that is made or moved.
  std::list<std::string> uris_;
  // Decoded text, attribute values and attribute names, in blocks that
  // never move.
  std::vector<std::unique_ptr<char[]>> text_blocks_;
};

// Every walk over a tree goes through these: inline, so that it costs a load.
inline const Node& NodeRef::node() const { return doc_->node(index_); }
inline const Attribute& NodeRef::attribute(std::size_t i) const {
  return doc_->attribute(node().first_attribute + static_cast<std::uint32_t>(i));
}

// Parses `text` (already wrapped) and gives the document, or nothing when it
// is not a well-formed, namespace-well-formed XML document without a document
// type declaration. Known HTML5 named references count as character
// references; any other unknown entity reference refuses the text.
std::optional<Document> parse_document(std::string_view text);
// The same, keeping `text` itself as the document's source.
std::optional<Document> parse_document(std::string&& text);

// True when a body fragment is well-formed storage: parsed inside a root
// that declares the ac and ri prefixes, as the server reads a body.
bool is_well_formed_fragment(std::string_view fragment);
// Its verdict from libxml2's pass alone, at any size: no tree, no copy of
// the fragment (what it uses for a large one).
bool is_well_formed_without_tree(std::string_view fragment);
// The document of that parse, or nothing when it is not well-formed.
std::optional<Document> parse_fragment(std::string_view fragment);

// One node that stands directly in a fragment: where it is in the fragment,
// and whether it is text.
struct FragmentSpan {
  std::size_t begin = 0, end = 0;
  bool text = false;
};
// The root's children of parse_fragment's document, in order, with their
// ranges in `fragment` (white space between elements included), or nothing
// when that parse gives none: the same verdict and ranges, from the same
// pass of libxml2, though no tree is built, no text decoded and the
// fragment is not copied.
std::optional<std::vector<FragmentSpan>> fragment_spans(std::string_view fragment);

// True when the tags of `fragment` cannot nest as XML's do (an end tag that
// closes no element or another than the innermost open one, or an element
// left open), so that no parse needs to say it is not well-formed: a body
// that HTML reads, whose tags seldom pair. False where that is not seen at
// once, whether the fragment is well-formed or not.
bool tags_cannot_nest(std::string_view fragment);

// True when `text` holds HTML's line break as a start tag ("<br>") in its
// first 64 KiB and no end tag of it, and no comment, CDATA section,
// declaration or processing instruction that could hold the "<br>" as text:
// XML reads every other "<" as markup, so the text is not well-formed.
// False where that is not seen at once. A few searches, which a legacy
// body's parse is spared by: its line breaks are seldom written otherwise.
bool leaves_line_break_open(std::string_view text);

}  // namespace velmora::storage
