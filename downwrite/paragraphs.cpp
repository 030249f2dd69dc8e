#include "downwrite/paragraphs.h"

namespace downwrite {

void ParagraphHandler::handle(const Node& node, StructuredPrinter& printer) {
  paragraph_tag_ = node_name(node);
  if (paragraph_tag_ == "p") printer.append_str("\n\n");
}

void ParagraphHandler::after_handle(StructuredPrinter& printer) {
  if (paragraph_tag_ == "p") printer.append_str("\n\n");
  else if (paragraph_tag_ == "hr") printer.append_str("\n---\n");
  else if (paragraph_tag_ == "br") printer.append_str("  \n");  // hard line break
}

}  // namespace downwrite
