#include "downwrite/parsed_html.h"

#include <algorithm>
#include <cstdint>

#include "downwrite/hex.h"

namespace downwrite {

namespace {

// A browser reads a numeric reference past U+10FFFF as U+FFFD, but the
// parser adds its digits up in an int that overflows: "&#x88888888" came
// out as a lone byte that is no UTF-8. Such digits are written as the
// first code point past the range, padded with zeros to their length, so
// that every offset into the text stays where it was. Nothing when none is.
std::string references_in_range(std::string_view html) {
  std::string out;
  for (std::size_t at = html.find("&#"); at != std::string_view::npos; at = html.find("&#", at + 2)) {
    std::size_t i = at + 2;
    const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
    if (hex) ++i;
    const std::size_t begin = i;
    std::uint32_t value = 0;
    for (int d; i < html.size() && (d = digit_value(html[i], hex)) >= 0; ++i)
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
    if (value <= 0x10FFFF) continue;
    const std::string_view past = hex ? "110000" : "1114112";
    if (out.empty()) out.assign(html);
    out.replace(begin, i - begin, std::string(i - begin - past.size(), '0') + std::string(past));
  }
  return out;
}

}  // namespace

ParsedHtml::ParsedHtml(std::string_view html) : patched_(references_in_range(html)) {
  if (!patched_.empty()) html = patched_;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParsedHtml::allocate;
  options.deallocator = &ParsedHtml::deallocate;
  options.userdata = this;
  // The parser keeps a copy of the open-element stack with every error it
  // records; on deeply nested input that grows without bound. The tree is
  // the same without them.
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

}  // namespace downwrite
