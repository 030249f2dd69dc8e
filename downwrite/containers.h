// "div", "section", "header" and "footer": blocks of their own.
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
