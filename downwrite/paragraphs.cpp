#include "downwrite/paragraphs.h"

namespace downwrite {

void ParagraphHandler::handle(const Node& node, StructuredPrinter& printer) {
  paragraph_tag_ = node_name(node);
  if (paragraph_tag_ == "p") printer.append_str("\n\n");
}

void ParagraphHandler::after_handle(StructuredPrinter& printer) {
  if (paragraph_tag_ == "p") printer.append_str("\n\n");
  // Blank lines around the rule: right under a line of text, "---" would
  // underline it as a heading.
  else if (paragraph_tag_ == "hr") printer.append_str("\n\n---\n\n");
  else if (paragraph_tag_ == "br") printer.append_str("  \n");  // hard line break
}

}  // namespace downwrite
