// The second promise apply keeps for an edited body: the edit changes only
// what it touches. Each top-level block of the page that comes from lines
// of the Markdown the edit left alone must reach Confluence unchanged, so
// that a converter that reads an edit into the block beside it (a line
// typed right under a fence taken into a paragraph around the macro, say)
// refuses the document rather than write what nobody asked for.
#pragma once

#include <optional>
#include <string_view>

#include "records/error.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

// `pulled` is today's push of the Markdown as pulled, which shows the page
// Confluence holds; `written` the storage apply is about to send for the
// edited body. The refusal names "index.md" and the line of the first block
// the edit did not touch that `written` changes. Nothing when every such
// block is written as it was, when no Markdown as pulled is recorded, or
// when the pulled Markdown's blocks cannot be told apart (a block that
// converts otherwise on its own than in its page): then the check of the
// pulled Markdown alone stands.
std::optional<Error> edit_scope_error(const LocalDocument& document, std::string_view pulled,
                                      std::string_view written, const DocumentIndex& index,
                                      std::string_view web_base);

// The check above, and the body to send in place of `written` when it
// passes: each block the edit did not touch written as `stored` (the body
// Confluence holds, its links already retitled as this run writes them)
// holds it, byte for byte, so the editors' bookkeeping the push does not
// write (macro and local IDs, schema versions, white space in parameters)
// stays on every block nobody edited. `kept` is nothing when `stored`'s
// blocks are not, one for one, those of `pulled`.
struct EditScope {
  std::optional<Error> refusal;
  std::optional<std::string> kept;
};
EditScope edit_scope(const LocalDocument& document, std::string_view pulled, std::string_view written,
                     std::optional<std::string_view> stored, const DocumentIndex& index, std::string_view web_base);

}  // namespace velmora
