#include "downwrite/parsed_html.h"

namespace downwrite {

ParsedHtml::ParsedHtml(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParsedHtml::allocate;
  options.deallocator = &ParsedHtml::deallocate;
  options.userdata = this;
  // The parser keeps a copy of the open-element stack with every error it
  // records; on deeply nested input that grows without bound. The tree is
  // the same without them.
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

}  // namespace downwrite
