// Bold, italic and struck-through text.
#pragma once

#include "downwrite/lib.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace downwrite {

// Inserts `marker` at `end` and then at `start`, enclosing the text between.
void surround_with_marker(StructuredPrinter& printer, std::size_t start, std::size_t end,
                          std::string_view marker);

class StyleHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  std::string style_tag_;
  std::size_t content_start_ = 0;
  char next_ = ' ';  // the first character of the text after the element
};

}  // namespace downwrite
