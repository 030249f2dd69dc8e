// Pull direction: Confluence storage format to the local Markdown dialect.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Converts a storage body into Markdown. Never fails: what the dialect cannot
// express travels as a raw storage block or as raw HTML. A blank body gives
// the empty text; the result has no white space at either end.
std::string storage_to_markdown(std::string_view storage);

}  // namespace velmora
