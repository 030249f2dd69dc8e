#include "downwrite/quotes.h"

namespace downwrite {

void QuoteHandler::handle(const Node&, StructuredPrinter& printer) {
  quote_start_ = printer.markdown.size();
  printer.append_str("\n");
}

void QuoteHandler::after_handle(StructuredPrinter& printer) {
  std::string& md = printer.markdown;
  const std::size_t first = quote_start_ + 1;
  if (first <= md.size()) {
    // One pass over the quoted part: "> " at its start and after each newline.
    std::string quoted = "> ";
    quoted.reserve(md.size() - first + 16);
    for (std::size_t i = first; i < md.size(); ++i) {
      quoted.push_back(md[i]);
      if (md[i] == '\n') quoted += "> ";
    }
    md.resize(first);
    md += quoted;
  }
  printer.append_str("\n\n");
}

}  // namespace downwrite
