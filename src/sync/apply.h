// `apply`: pushes a pulled Markdown tree back to Confluence. Everything is
// checked first (apply_preflight.h); only then is content created and
// updated, attachments synchronised and the new remote state written into
// each page directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/provider.h"
#include "records/error.h"
#include "records/frontmatter.h"
#include "records/output_records.h"
#include "records/plan.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

inline constexpr std::string_view kApplyVersionMessage = "Updated via velmora-cli";
inline constexpr std::string_view kLinkResolutionVersionMessage = "Resolved local links via velmora-cli";

// The whole tree an applied path belongs to (`sync_tree_root`), each page
// directory read once, and what each one's files held as they were read.
struct ApplyTree {
  std::vector<LocalDocument> documents;
  std::vector<PageFileDigests> digests;  // in the documents' order
};

// Apply's one read of the tree `root` belongs to; a tree that does not load
// is the error, before anything is asked or opened.
Result<ApplyTree> load_apply_tree(const std::filesystem::path& root);

// Applies `root` (a path of `tree`, as loaded by `load_apply_tree`). The
// remote actions done, in order (a single `noop` item when there were
// none). A failure after the first remote change may have happened is
// reported with `partial_success_report`, listing what was completed.
Result<std::vector<PlanItem>> apply_sync_plan(const Provider& provider, const std::filesystem::path& root,
                                              ApplyTree tree, bool allow_lossy, bool delete_remote, bool force);

// True when title, status ("current" when empty), label set or properties of
// the front matter differ from the remote record.
bool metadata_differs(const LocalDocument& document, const ContentRecord& remote);

// The front matter's properties without "space_key"; the key is removed from
// the front matter too, so the rewritten index.md no longer carries it.
std::map<std::string, nlohmann::json> properties_without_space_key(Frontmatter& frontmatter);

// Points the index entries of `dir` at a content ID assigned during the run.
void record_content_id(DocumentIndex& index, const std::filesystem::path& dir, const std::string& content_id);

}  // namespace velmora
