#include "downwrite/quotes.h"

namespace downwrite {

namespace {

// Quotes nested deeper than this keep their tags, as HTML blocks of their own
// around their Markdown: "> " on every line of every level would make the
// text grow with the square of the nesting.
constexpr int kMaxQuoteNesting = 8;
thread_local int quote_nesting = 0;

}  // namespace

void QuoteHandler::handle(const Node&, StructuredPrinter& printer) {
  as_tags_ = ++quote_nesting > kMaxQuoteNesting;
  quote_start_ = printer.markdown.size();
  printer.append_str(as_tags_ ? "\n\n<blockquote>\n\n" : "\n");
}

void QuoteHandler::after_handle(StructuredPrinter& printer) {
  --quote_nesting;
  if (as_tags_) {
    printer.append_str("\n\n</blockquote>\n\n");
    return;
  }
  std::string& md = printer.markdown;
  std::size_t first = quote_start_ + 1;
  // The blank lines around the content would be empty quote lines.
  while (first < md.size() && md[first] == '\n') ++first;
  while (md.size() > first && md.back() == '\n') md.pop_back();
  if (first <= md.size()) {
    // One pass over the quoted part: "> " at its start and after each
    // newline, one empty quote line between blocks.
    std::string quoted = "> ";
    quoted.reserve(md.size() - first + 16);
    for (std::size_t i = first; i < md.size(); ++i) {
      if (md[i] == '\n' && i >= first + 2 && md[i - 1] == '\n' && md[i - 2] == '\n') continue;
      quoted.push_back(md[i]);
      if (md[i] == '\n') quoted += "> ";
    }
    md.resize(first);
    md += quoted;
  }
  printer.append_str("\n\n");
}

}  // namespace downwrite
