// Embedded frames: known video and photo embeds become linked previews.
#pragma once

#include "downwrite/lib.h"

#include <optional>
#include <string>
#include <string_view>

namespace downwrite {

// The linked preview for a recognised embed URL, or nothing.
std::optional<std::string> embed_preview(std::string_view src);

class IframeHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter& printer) override { printer.append_str("\n\n"); }
  bool skip_descendants() const override { return true; }
};

}  // namespace downwrite
