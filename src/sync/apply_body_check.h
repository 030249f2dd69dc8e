// The promise apply keeps for every body it converts: Confluence ends up
// with the user's edit and nothing else. The Markdown as pulled, converted
// by today's push, must show the page Confluence holds; where it does not
// (an older release pulled the tree, or the converter changed since), the
// edit is merged into the Markdown today's pull writes for the page, and a
// page no Markdown carries is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"
#include "sync/local_changes.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

// What local files alone show of an edited body of a pulled page: whether
// today's push of the Markdown as pulled gives the very body that was
// pulled, or the storage pull measured to show it. Sets `proof` and
// `pulled_storage`.
void judge_offline(LocalChanges& changes, const LocalDocument& document, const DocumentIndex& index,
                   std::string_view web_base);

// The check of one edited body against `stored`, the body Confluence holds
// at the version pulled. `index` is the tree as loaded (links resolve as
// they did at the pull); `site_web_base` is the provider's web base URL.
// `merged`: the Markdown the edit was merged into, which is written instead,
// in "index.md" too (where the Markdown as pulled does not show the page,
// or, for a legacy body, carries less of it than today's pull). `kept`: the
// body to send for the edit (or the merge) as it converts, the blocks it
// did not touch as `stored` holds them. Neither: the edit is sent as it
// converts. Every edit, merged or not, is checked to change only the blocks
// it touched. Fails before any write, naming the document's "index.md",
// when the merge conflicts, when the edit would change a block it did not
// touch, or (without `allow_lossy`) when no Markdown gives the stored body
// back; each is a refusal of that document alone.
struct EditedBody {
  std::optional<std::string> merged;
  std::optional<std::string> kept;
};
Result<EditedBody> check_edited_body(const LocalDocument& document, const LocalChanges& changes,
                                     std::string_view stored, const DocumentIndex& index, bool allow_lossy,
                                     std::string_view web_base, std::string_view site_web_base);

// The Markdown a stopped run merged the edit into, when `remote` (a newer
// version than pulled) holds exactly its conversion: that run wrote the
// merge and was stopped before its write-back. Nothing otherwise.
std::optional<std::string> merge_already_written(const LocalDocument& document, std::string_view remote,
                                                 const DocumentIndex& index, std::string_view web_base,
                                                 std::string_view site_web_base);

}  // namespace velmora
