// Pulling Confluence content into a local sync tree: the entry of
// `pull page` and `pull tree`, and the snapshot writer all pulls share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provider/provider.h"
#include "records/error.h"
#include "records/output_records.h"

namespace velmora {

struct LocalDocument;

// `pull page REFERENCE OUTPUT` (tree off) and `pull tree REFERENCE OUTPUT`
// (tree on): checks the destination before anything is read, reads the root
// page and, for a tree, every page below it, and writes the snapshot.
// Returns the installed page directories in ascending content-ID order.
Result<std::vector<std::filesystem::path>> pull_content_tree(const Provider& provider, std::string_view reference,
                                                             const std::filesystem::path& destination, bool tree,
                                                             bool force);

// Builds the whole tree of `records` in a staged snapshot beside
// `destination` (attachments downloaded, bodies converted, links made
// relative, sidecars filled) and swaps it into place. The caller has already
// checked the destination. Returns the installed page directories in
// ascending content-ID order. `checked_state` is `pull_destination_state`
// taken when the destination was checked (when absent, it is taken first
// thing here); a destination that changed since is never replaced.
Result<std::vector<std::filesystem::path>> write_pull_snapshot(
    std::vector<ContentRecord> records, const Provider& provider, const std::filesystem::path& destination,
    std::optional<std::string> checked_state = std::nullopt);

// The site path prefix of a document's web links: the override when given,
// else the sidecar's `web_path_prefix`, else "/wiki" for Cloud and "" for
// Data Center or no provider.
std::string document_web_path_prefix(const LocalDocument& document,
                                     const std::optional<std::string>& override_prefix);

}  // namespace velmora
