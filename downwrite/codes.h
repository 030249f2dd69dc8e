// Inline code and fenced code blocks.
#pragma once

#include "downwrite/lib.h"

#include <string>
#include <string_view>

namespace downwrite {

// "pre" and the obsolete elements a browser shows as one ("xmp",
// "listing"): a fenced code block each.
bool shows_as_pre(std::string_view tag);

// The opening (with the element) or closing (without) marks of "pre" and
// "code", of the shortest length: three backticks for a fence, one for a
// code span. `CodeHandler` lengthens them once it knows the content.
void write_code_marks(std::string_view tag, StructuredPrinter& printer, const Node* node);

class CodeHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  std::string code_tag_;
  std::size_t marks_at_ = 0;       // where the opening marks begin
  std::size_t content_start_ = 0;  // just after the opening marks
};

}  // namespace downwrite
