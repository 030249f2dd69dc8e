#include "downwrite/headers.h"

namespace downwrite {

// Levels 1 and 2 are underlined; 3 to 6 are closed with as many "#".
void HeaderHandler::handle(const Node& node, StructuredPrinter& printer) {
  header_tag_ = node_name(node);
  printer.append_str("\n\n");
  if (header_tag_ == "h3") printer.append_str("### ");
  else if (header_tag_ == "h4") printer.append_str("#### ");
  else if (header_tag_ == "h5") printer.append_str("##### ");
  else if (header_tag_ == "h6") printer.append_str("###### ");
  content_start_ = printer.markdown.size();
}

void HeaderHandler::after_handle(StructuredPrinter& printer) {
  const std::string& md = printer.markdown;
  if ((header_tag_ == "h1" || header_tag_ == "h2") && content_start_ <= md.size() &&
      is_blank(std::string_view(md).substr(content_start_))) {
    // Without text an underline would be read as a rule.
    printer.append_str(header_tag_ == "h1" ? "#\n\n" : "##\n\n");
    return;
  }
  if (header_tag_ == "h1") printer.append_str("\n==========\n");
  else if (header_tag_ == "h2") printer.append_str("\n----------\n");
  else if (header_tag_ == "h3") printer.append_str(" ###\n");
  else if (header_tag_ == "h4") printer.append_str(" ####\n");
  else if (header_tag_ == "h5") printer.append_str(" #####\n");
  else if (header_tag_ == "h6") printer.append_str(" ######\n");
  printer.append_str("\n");
}

}  // namespace downwrite
