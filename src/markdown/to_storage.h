// Push direction: the local Markdown dialect back to Confluence storage format.
#pragma once

#include "records/error.h"

#include <string>
#include <string_view>

namespace velmora {

// Converts a Markdown body into storage format. Fails with a plain message
// (no error kind) on a malformed fence or layout, or, unless `allow_lossy`,
// when storage markup typed outside a raw storage block came out escaped.
// The result has no white space at either end.
Result<std::string> markdown_to_storage(std::string_view markdown, bool allow_lossy);

}  // namespace velmora
