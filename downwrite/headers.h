// Headings "h1" to "h6".
#pragma once

#include "downwrite/lib.h"

namespace downwrite {

class HeaderHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  std::string header_tag_;
  std::size_t marks_at_ = 0, content_start_ = 0;
};

}  // namespace downwrite
