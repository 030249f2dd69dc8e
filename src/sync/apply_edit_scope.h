// The second promise apply keeps for an edited body: the edit changes only
// what it touches. Each top-level block of the page that comes from lines
// of the Markdown the edit left alone must reach Confluence unchanged, in
// order and at the top level, and so must each such block of a macro's
// body, a cell or a list item the edit is in, in that body, so that a converter that
// reads an edit into the block beside it (a line typed right above a fence
// taken into a paragraph around the macro, say) refuses the document
// rather than write what nobody asked for. And an edit must change something Confluence
// stores: one the next pull would revert without a word is refused too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/measure/storage_measure.h"
#include "records/error.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

struct EditScopeInput {
  // The Markdown the edit started from (as pulled, or today's pull of the
  // page the edit was merged into) and the Markdown edited.
  std::string_view before;
  std::string_view after;
  // Today's push of `before`, which shows the page Confluence holds, and
  // the storage apply is about to send for `after`.
  std::string_view pulled;
  std::string_view written;
  // The body Confluence holds, its links retitled as this run writes them,
  // when it is well-formed: the blocks the edit did not touch are then sent
  // as its bytes.
  std::optional<std::string_view> stored;
  // Where `after` is not the file's Markdown (a merge), the line of
  // "index.md" a refusal names: the user's edit.
  std::optional<std::size_t> refusal_line;
  // `stored`'s top-level blocks (`top_level_block_spans`), where the caller
  // parsed it already.
  const std::vector<TopLevelBlock>* stored_blocks = nullptr;
  // `pulled`'s, likewise.
  const std::vector<TopLevelBlock>* pulled_blocks = nullptr;
  // Where both of those are given: for each block of `stored_blocks`,
  // whether the comparison of `stored` with `pulled` proved it shows as the
  // block of `pulled_blocks` at its place (body_difference's `alike`).
  const std::vector<bool>* alike_blocks = nullptr;
};

// `refusal`: the document's refusal naming "index.md" and the line of the
// first block the edit did not touch that `written` changes, moves or
// nests into another element: a block of the body, or, inside a block the
// edit changed only in its parts (a macro's rich text, a layout's or an
// HTML table's cells, a list's items of paragraphs), a block of such a
// part, at any depth, or a part but a list item the edit left alone; or the line of the block the edit is in when `written`
// holds no block like it but for those parts; or a line typed between two
// sections of one layout, which no storage holds. Which blocks the body
// and each part are made of, and which parts a block holds, is read off
// the storage; the Markdown tells only which lines stand for each.
// `kept`: the body to send in place of `written` when there is none and
// `stored` is given: each top-level block the edit did not touch as
// `stored` holds it, byte for byte, so the editors' bookkeeping the push
// does not write (macro and local IDs, schema versions, white space
// between tags) stays on every block nobody edited. Which lines each block
// comes from is found by converting the Markdown a
// top-level block at a time, and runs of them together where a block alone
// converts otherwise than in its page (the items of a loose list, an HTML
// block holding blank lines): so the check holds on every page, the lines
// no run tells apart counting as one block; where the edit touched no
// line of the body, every block is one it left alone, and none is traced.
struct EditScope {
  std::optional<Error> refusal;
  std::optional<std::string> kept;
};
EditScope edit_scope(const LocalDocument& document, const EditScopeInput& input, const DocumentIndex& index,
                     std::string_view web_base);

// The check above of the document's body against the Markdown as pulled,
// without a stored body: nothing is kept, only the refusal is told.
std::optional<Error> edit_scope_error(const LocalDocument& document, std::string_view pulled,
                                      std::string_view written, const DocumentIndex& index,
                                      std::string_view web_base);

// The line of "index.md" (from 1) of the first line the edit typed, or
// where it removed lines: a diff of the Markdown as pulled and the body.
std::optional<std::size_t> first_edited_line(const LocalDocument& document);

// The refusal of an edit the page would not show: the Markdown differs from
// what was pulled, but converts to the very storage the Markdown as pulled
// converts to (the text of an emoticon link, another spelling of the same
// list), so nothing would be written and the next pull would write the
// Markdown back as it was. Names "index.md" and the first line edited, and
// says in its hint what the text there stands for.
Error unstored_edit_error(const LocalDocument& document);

}  // namespace velmora
