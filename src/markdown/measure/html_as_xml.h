// Where an HTML parser reads a well-formed body into the nodes XML reads:
// then what a browser shows of it can be read off the XML tree, without a
// second parse by the HTML parser.
#pragma once

#include "markdown/storage_xml.h"

#include <cstdint>
#include <optional>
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
