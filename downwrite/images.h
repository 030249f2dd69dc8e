// Images: Markdown when it can express them, HTML otherwise.
#pragma once

#include "downwrite/lib.h"

#include <string>
#include <string_view>

namespace downwrite {

// Percent-encodes every byte of the URL fragment percent-encode set.
std::string fragment_percent_encode(std::string_view text);

class ImgHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter&) override {}
  bool skip_descendants() const override { return false; }
};

}  // namespace downwrite
