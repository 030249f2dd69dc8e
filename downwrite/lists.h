// "ul", "ol", "menu" and their "li" items.
#pragma once

#include "downwrite/lib.h"

#include <cstddef>
#include <string>

namespace downwrite {

class ListHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }
};

class ListItemHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return false; }

 private:
  bool in_list_ = false;
  std::string list_tag_;
  bool first_ = false;
  std::size_t marker_at_ = 0, content_start_ = 0, indent_ = 0;
};

}  // namespace downwrite
