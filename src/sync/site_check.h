// Which site a page directory belongs to. Its sidecar records the site its
// content was pulled from (or created on by apply); the same IDs and
// versions on another site (a staging copy, say) are other content, so apply
// writes a document only to its own site, whatever --force says.
#pragma once

#include <filesystem>
#include <string_view>

#include "records/error.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

// InvalidInput, naming both sites, when the document's sidecar records
// another site than `profile_site` (a normal form, site_url_normal_form).
// A sidecar that records no site (written by an earlier version) belongs to
// the profile's site.
Status check_document_site(const LocalDocument& document, std::string_view profile_site);

// One site per sync tree, checked before apply's first request over every
// page directory of the tree (`index`): the sidecars record one site at
// most, and it is the profile's (`profile_site`, a normal form); a sidecar
// that records none takes the tree's. A sidecar that records another
// edition than the profile's is refused as well. InvalidInput, naming the
// page directories.
Status check_tree_site(const DocumentIndex& index, std::string_view profile_site, ProviderKind edition);

// After apply: records `site` in each sidecar of the tree that recorded
// none when loaded and still records none, a local write only, and says so
// once on standard error.
Status record_tree_site(const DocumentIndex& index, const std::filesystem::path& root, std::string_view site);

}  // namespace velmora
