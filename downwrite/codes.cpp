#include "downwrite/codes.h"

namespace downwrite {

void write_code_marks(std::string_view tag, StructuredPrinter& printer, const Node* node) {
  if (tag == "pre") {
    if (node == nullptr) {
      printer.append_str("\n```\n\n");
      return;
    }
    printer.append_str("\n\n```");
    if (const GumboVector* kids = node_children(*node)) {
      for (unsigned i = 0; i < kids->length; ++i) {
        const Node& child = *static_cast<const Node*>(kids->data[i]);
        if (!is_element(child) || node_name(child) != "code") continue;
        if (auto cls = get_tag_attr(child, "class")) {
          printer.append_str(std::string_view(*cls).substr(0, cls->find(' ')));
        }
        break;
      }
    }
    printer.append_str("\n");
  } else if (tag == "code") {
    printer.append_str("`");
  }
}

void CodeHandler::handle(const Node& node, StructuredPrinter& printer) {
  code_tag_ = node_name(node);
  write_code_marks(code_tag_, printer, &node);
}

void CodeHandler::after_handle(StructuredPrinter& printer) {
  write_code_marks(code_tag_, printer, nullptr);
}

}  // namespace downwrite
