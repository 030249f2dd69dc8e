// Pages apply writes again only for their links: a page they link to is
// created or retitled by the same run. Plan lists them and apply writes them
// from the same decision.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/local_changes.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

enum class RelinkReason {
  // A page it links to is created by the run: its relative link becomes a
  // page link, so the Markdown is converted again.
  NewTarget,
  // A page it links to gets another title (or space): only those links of
  // the stored body change.
  RenamedTarget,
};

// What plan says about such a page ("links to a renamed page").
std::string_view relink_reason_text(RelinkReason reason);

// True when the change creates the page or sends it a new title.
bool sets_title(const LocalChanges& changes);

using LocalChangeMap = std::map<TreePath, LocalChanges, PathOrder>;
using RelinkMap = std::map<TreePath, RelinkReason, PathOrder>;

// The index as it will be once the run has created its new pages (and,
// unless `created_only`, sent its titles). A new page gets a stand-in ID:
// only whether a link resolves to it matters.
DocumentIndex settled_index(const DocumentIndex& index, const LocalChangeMap& changes, bool created_only = false);

// An existing page that links name otherwise after the run.
struct LinkRename {
  std::string old_title, new_title;
  std::optional<std::string> old_space, new_space;
};

// The pages of `before` that `after` names by another title or space.
std::vector<LinkRename> link_renames(const DocumentIndex& before, const DocumentIndex& after);

// The documents whose links read otherwise once the run's pages are created
// and retitled, with the first reason that holds. `web_base` gives each
// document's link base; `counts` (when given) leaves out the documents it
// refuses. A body that does not convert, or not to well-formed storage, is
// left out: it is written as the server has it.
RelinkMap find_relinked(
    const std::vector<LocalDocument>& documents, const DocumentIndex& loaded, const LocalChangeMap& changes,
    bool allow_lossy, const std::function<std::string(const LocalDocument&)>& web_base,
    const std::function<bool(const LocalDocument&)>& counts = nullptr);

// The stored body with the title (and the space key, where the page moved
// space) of each page reference naming a renamed page replaced in place;
// every other byte stays, and a link without a body keeps none. `own_space`
// is the space of the page the body belongs to. Nothing when the body is not
// well-formed storage.
std::optional<std::string> relink_stored_body(std::string_view stored, const std::optional<std::string>& own_space,
                                              const std::vector<LinkRename>& renames);

}  // namespace velmora
