// Where an HTML parser reads a well-formed body into the nodes XML reads:
// then what a browser shows of it can be read off the XML tree, without a
// second parse by the HTML parser.
#pragma once

#include "markdown/storage_xml.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::storage {

// The nodes of a document nested as the HTML parser nests them. They are
// the same nodes, in the same order, but an element XML reads empty from an
// empty-element tag ("<ac:x/>") stays open in HTML and holds what follows,
// and the parser lets the end tag of one element it does not know close
// another it does not know, so that elements nest deeper than in XML.
class HtmlNesting {
 public:
  explicit HtmlNesting(const Document& doc);
  // For the wrapping root: the body's nodes.
  NodeRef first_child(NodeRef node) const { return {doc_, first_[node.index()]}; }
  NodeRef next_sibling(NodeRef node) const { return {doc_, next_[node.index()]}; }

 private:
  friend class HtmlNestingBuilder;
  const Document* doc_;
  std::vector<std::uint32_t> first_, next_;
};

// The nodes the HTML parser nests of a body read in one pass, where the
// body holds to a plain subset of well-formed storage (the subset push
// writes): the nodes and nesting `html_nesting` gives of its parsed tree.
class PlainNesting {
 public:
  struct Node {
    bool text = false;
    std::string_view name;  // an element's qualified name, as written
    std::uint32_t first_child = kNoNode, next_sibling = kNoNode;
    // A text's characters, or an element's attributes.
    std::uint32_t begin = 0, size = 0;
  };
  struct Attribute {
    std::string_view name;  // qualified, as written
    std::uint32_t begin = 0, size = 0;  // its value, references decoded
  };

  // Node 0 holds the body's nodes.
  const Node& node(std::uint32_t i) const { return nodes_[i]; }
  // A text node's characters, references decoded and CDATA sections read.
  std::string_view text(const Node& n) const { return std::string_view(chars_).substr(n.begin, n.size); }
  const Attribute* attributes_begin(const Node& n) const { return attributes_.data() + n.begin; }
  const Attribute* attributes_end(const Node& n) const { return attributes_.data() + n.begin + n.size; }
  std::string_view value(const Attribute& a) const { return std::string_view(chars_).substr(a.begin, a.size); }

 private:
  friend class PlainReader;
  std::vector<Node> nodes_;
  std::vector<Attribute> attributes_;
  std::string chars_;
};

// `body` (as it stands wrapped in the root the measure parses it in) read
// in one pass, where XML and the HTML parser would both read it and
// `html_nesting` nest it: only known element names, "ac:" and "ri:"
// prefixes, plain attribute names with quoted values, XML's own and numeric
// references to characters both read alike, characters both keep, CDATA
// sections. Nothing for anything else, which the tree reads: comments,
// instructions, other references, names or characters, or text that is not
// well-formed.
std::optional<PlainNesting> plain_html_nesting(std::string_view body);

// A local name of a storage element a reader of storage knows: lower-case
// letters, digits and "-", "_", "." after a letter or "_".
bool is_plain_storage_local_name(std::string_view local);

// How the HTML parser nests the body `doc` wraps (its CDATA sections read
// as the text they hold), when it reads the same nodes, attributes and text
// in the same order. Nothing wherever that is not certain: any element
// outside a set of common ones, an element the parser would close early,
// move or re-nest by a rule of its own, text it would move or drop, a
// reference it reads another way, a comment it ends elsewhere, a
// processing instruction.
std::optional<HtmlNesting> html_nesting(const Document& doc);

}  // namespace velmora::storage
