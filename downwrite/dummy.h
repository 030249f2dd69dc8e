// Elements written back as HTML: whole (`IdentityHandler`) or as tags around
// Markdown content (`HtmlCherryPickHandler`), and the serializer they share.
#pragma once

#include "downwrite/lib.h"

#include <string>
#include <string_view>
#include <vector>

namespace downwrite {

// How `serialize_html` writes what plain HTML has no XML form for.
struct XmlOptions {
  // Prefixes of the vocabularies the page embeds ("ns:tag"): elements and
  // attributes with one of them are written as they are. Any other prefixed
  // element is shown as escaped text (with `markdown_safe`, left to its
  // content, as a browser shows it), and such an attribute left out.
  std::vector<std::string_view> known_prefixes;
  // A start tag written "<tag/>" is an empty element and what the HTML
  // parser put inside it follows it; otherwise the tree is written as parsed.
  bool self_closed_empty = false;
  // Line breaks and Markdown markup characters in text are written as
  // character references (outside preformatted text a line break as a
  // space), so that the markup reads the same placed in Markdown.
  bool markdown_safe = true;
  // With `markdown_safe`: the text stands in a line of Markdown, where the
  // superscript and math delimiters of push ("^", "$") take a backslash;
  // elsewhere a character reference keeps them text.
  bool in_line = false;
};

// `node` itself (its start tag, subtree and end tag; for text, the escaped
// text) as markup that reads the same to an XML parser and, placed in
// Markdown, to a CommonMark reader: void elements closed, every value
// quoted, names XML cannot carry left out, and the characters that would be
// Markdown markup written as character references.
std::string serialize_html(const Node& node, const XmlOptions& options = {});

// Whether an attribute of this name on an HTML element can be written in
// Markdown's inline HTML, and so in storage: an unprefixed ASCII XML name.
bool is_writable_attribute_name(std::string_view name);

// Parses `html` as the content of a page body and writes every top-level node
// with `serialize_html`, one after another.
std::string html_to_xml(std::string_view html, const XmlOptions& options);

class IdentityHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter&) override {}
  bool skip_descendants() const override { return true; }
};

// Whether an element below `node` is a block with text in it, which a
// paragraph cannot hold.
bool holds_block(const Node& node);

// Blocks Markdown has no form for ("details", "figure", definition lists,
// lists that hold more than items, an item outside a list): their tags
// stay, on lines of their own.
bool is_kept_block(std::string_view name);

// Tags around Markdown content: the blocks of `is_kept_block` as blocks of
// their own, any other element (such as "q" and "cite") within the line.
class HtmlCherryPickHandler : public TagHandler {
 public:
  // `block`: its tags stand on lines of their own whatever its name.
  explicit HtmlCherryPickHandler(bool block = false) : block_(block) {}
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  std::string element_tag_;
  bool block_ = false;
  std::size_t tag_at_ = 0, content_start_ = 0;
};

// Inline elements Markdown has no form for ("u", "ins", "tt", "sub", "sup",
// and "font" and "span" with attributes): written whole, as the storage
// converter writes them; as tags around their Markdown content when they
// hold the printer's `opaque_marker`.
class KeptInlineHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return whole_; }

 private:
  bool whole_ = true;
  HtmlCherryPickHandler tags_;
};

// A block written whole as HTML, apart from the text around it.
void write_block_html(const Node& node, StructuredPrinter& printer);

}  // namespace downwrite
