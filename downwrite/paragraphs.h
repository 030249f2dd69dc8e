// "p", "br" and "hr".
#pragma once

#include "downwrite/lib.h"

namespace downwrite {

class ParagraphHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return whole_; }

 private:
  std::string paragraph_tag_;
  // A paragraph with attributes (a class, a style) is written whole as HTML.
  bool whole_ = false;
};

}  // namespace downwrite
