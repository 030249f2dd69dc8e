// Push direction: the local Markdown dialect back to Confluence storage format.
#pragma once

#include "records/error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Converts a Markdown body into storage format. Fails with a plain message
// (no error kind) on a malformed fence or layout, or, unless `allow_lossy`,
// when storage markup typed outside a raw storage block came out escaped.
// A fence or layout that nothing closes fails as invalid input that names
// its line (`conversion_error`). The result has no white space at
// either end.
Result<std::string> markdown_to_storage(std::string_view markdown, bool allow_lossy);

// What each thread's conversions keep of their working memory for the next
// one (kPushMemoryKept unless set). A run converting page after page, as
// pull's proof does, reuses what it has touched instead of faulting it in
// again; one converting a single large page beside its other stages, as
// apply does, keeps less. A conversion that used more than twice this
// gives it all back.
inline constexpr std::size_t kPushMemoryKept = std::size_t{64} << 20;
void set_push_memory_kept(std::size_t bytes);

// A body of at least four times this many bytes is rendered by CommonMark in
// pieces of at least this size, where it can be cut so that each piece reads
// as it does in the whole, and the output is the same byte for byte: the
// tree and the HTML of one piece are held at a time. 0 renders every body
// whole (tests compare both ways).
inline constexpr std::size_t kPushPieceBytes = std::size_t{256} << 10;
void set_push_piece_bytes(std::size_t bytes);

// The refusal of storage markup that came out escaped, as the conversion
// words it; the caller that knows the document names it.
inline constexpr std::string_view kEscapedStorageMessage = "raw Confluence XML was escaped during Markdown conversion";
// Whether `error` is that refusal, as `markdown_to_storage` returned it.
inline bool is_escaped_storage_error(const Error& error) { return error.display() == kEscapedStorageMessage; }

// A failure of the conversion in its own words, with the line of the
// Markdown given (from 1) where the construct stands, when the converter
// knows it, and a hint saying how to put it right, when it has one.
Error conversion_error(std::string text, std::optional<std::size_t> line = std::nullopt,
                       std::optional<std::string> hint = std::nullopt);
std::optional<std::size_t> conversion_error_line(const Error& error);
// The hint of a conversion failure, when it has one of its own.
std::optional<std::string> conversion_error_hint(const Error& error);

// The one form a conversion failure reaches the user in: invalid input,
// "document {document} (line {n}): {the converter's text}" with the
// converter's hint, else "fix the Markdown at that line and rerun". `document` names the file as
// the user knows it; `lines_before` are the lines of that file before the
// Markdown converted (a front matter); `line` overrides the converter's.
Error document_conversion_error(std::string_view document, std::size_t lines_before, const Error& failure,
                                std::optional<std::size_t> line = std::nullopt);

}  // namespace velmora
