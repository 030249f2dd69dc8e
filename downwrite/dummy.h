// Elements written back as HTML: whole (`IdentityHandler`) or as tags around
// Markdown content (`HtmlCherryPickHandler`), and the HTML serializer.
#pragma once

#include "downwrite/lib.h"

#include <string>

namespace downwrite {

// The HTML fragment serialisation of `node` itself: its start tag, subtree and
// end tag (for text, the escaped text).
std::string serialize_html(const Node& node);

class IdentityHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter&) override {}
  bool skip_descendants() const override { return true; }
};

class HtmlCherryPickHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  std::string element_tag_;
};

}  // namespace downwrite
