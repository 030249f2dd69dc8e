// Links.
#pragma once

#include "downwrite/dummy.h"
#include "downwrite/lib.h"

#include <cstddef>
#include <optional>
#include <string>

namespace downwrite {

class AnchorHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override;
  bool skip_descendants() const override { return kept_as_html_; }

 private:
  // A link holding the printer's opaque marker: as tags around its content.
  std::optional<HtmlCherryPickHandler> tags_;
  std::string url_;
  std::size_t content_start_ = 0;
  bool kept_as_html_ = false;
};

}  // namespace downwrite
