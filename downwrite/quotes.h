// "blockquote", "q" and "cite": every line of the content gets "> ".
#pragma once

#include "downwrite/lib.h"

#include <cstddef>

namespace downwrite {

class QuoteHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  std::size_t quote_start_ = 0;
  bool as_tags_ = false;
};

}  // namespace downwrite
