#include "downwrite/paragraphs.h"

#include "downwrite/dummy.h"

namespace downwrite {

void ParagraphHandler::handle(const Node& node, StructuredPrinter& printer) {
  paragraph_tag_ = node_name(node);
  if (paragraph_tag_ == "p" && has_attributes(node) && !holds_text(node, printer.opaque_marker)) {
    whole_ = true;
    write_block_html(node, printer);
    return;
  }
  if (paragraph_tag_ == "p") printer.append_str("\n\n");
}

void ParagraphHandler::after_handle(StructuredPrinter& printer) {
  if (whole_) return;
  std::string& md = printer.markdown;
  // A line break shows nothing at a paragraph's end, and two in a row show
  // as a paragraph's end: Markdown has no hard break there.
  const bool after_break = md.ends_with("  \n");
  if (paragraph_tag_ == "p") {
    if (after_break) md.erase(md.size() - 3, 2);
    printer.append_str("\n\n");
  }
  // Blank lines around the rule: right under a line of text, "---" would
  // underline it as a heading.
  else if (paragraph_tag_ == "hr") printer.append_str("\n\n---\n\n");
  else if (paragraph_tag_ == "br" && after_break) md.replace(md.size() - 3, 3, "\n\n");
  else if (paragraph_tag_ == "br") printer.append_str("  \n");  // hard line break
}

}  // namespace downwrite
