// "div" and the sectioning elements ("section", "header", "nav" ...): blocks
// of their own, which show nothing but the lines they set apart.
#pragma once

#include "downwrite/lib.h"

namespace downwrite {

class ContainerHandler : public TagHandler {
 public:
  void handle(const Node&, StructuredPrinter& printer) override { printer.append_str("\n\n"); }
  void after_handle(StructuredPrinter& printer) override { printer.append_str("\n\n"); }
  bool skip_descendants() const override { return false; }
};

}  // namespace downwrite
