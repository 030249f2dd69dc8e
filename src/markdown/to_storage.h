// Push direction: the local Markdown dialect back to Confluence storage format.
#pragma once

#include "records/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Converts a Markdown body into storage format. Fails with a plain message
// (no error kind) on a malformed fence or layout, or, unless `allow_lossy`,
// when storage markup typed outside a raw storage block came out escaped.
// A fence or layout that nothing closes fails as invalid input that names
// its line (`conversion_error_line`). The result has no white space at
// either end.
Result<std::string> markdown_to_storage(std::string_view markdown, bool allow_lossy);

// The line (from 1) of the Markdown a conversion failure names, if any.
inline std::optional<std::size_t> conversion_error_line(const Error& error) {
  const CliError* cli = error.find_cli_error();
  if (!cli || !cli->details || !cli->details->contains("line") || !(*cli->details)["line"].is_number_unsigned())
    return std::nullopt;
  return (*cli->details)["line"].get<std::size_t>();
}

// The refusal of storage markup that came out escaped, as the conversion
// words it; the caller that knows the document names it.
inline constexpr std::string_view kEscapedStorageMessage = "raw Confluence XML was escaped during Markdown conversion";
// Whether `error` is that refusal, as `markdown_to_storage` returned it.
inline bool is_escaped_storage_error(const Error& error) { return error.display() == kEscapedStorageMessage; }

}  // namespace velmora
