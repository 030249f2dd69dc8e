#include "downwrite/styles.h"

namespace downwrite {

void surround_with_marker(StructuredPrinter& printer, std::size_t start, std::size_t end,
                          std::string_view marker) {
  printer.insert_at(end, marker);
  printer.insert_at(start, marker);
}

void StyleHandler::handle(const Node& node, StructuredPrinter& printer) {
  style_tag_ = node_name(node);
  content_start_ = printer.markdown.size();
}

void StyleHandler::after_handle(StructuredPrinter& printer) {
  const std::string& md = printer.markdown;
  if (content_start_ > md.size()) return;
  std::string_view content(md.data() + content_start_, md.size() - content_start_);
  if (is_blank(content)) return;
  // White space around the content stays outside the markers.
  const std::size_t start = content_start_ + leading_space_len(content);
  const std::size_t end = md.size() - trailing_space_len(content);
  std::string_view marker;
  if (style_tag_ == "b" || style_tag_ == "strong") marker = "**";
  else if (style_tag_ == "i" || style_tag_ == "em") marker = "*";
  else if (style_tag_ == "s" || style_tag_ == "del") marker = "~~";
  else return;
  surround_with_marker(printer, start, end, marker);
}

}  // namespace downwrite
