// "p", "br" and "hr".
#pragma once

#include "downwrite/lib.h"

namespace downwrite {

class ParagraphHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  std::string paragraph_tag_;
};

}  // namespace downwrite
