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

// The refusal of storage markup that came out escaped, as the conversion
// words it; the caller that knows the document names it.
inline constexpr std::string_view kEscapedStorageMessage = "raw Confluence XML was escaped during Markdown conversion";
// Whether `error` is that refusal, as `markdown_to_storage` returned it.
inline bool is_escaped_storage_error(const Error& error) { return error.display() == kEscapedStorageMessage; }

}  // namespace velmora
