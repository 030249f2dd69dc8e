// Which site a page directory belongs to. Its sidecar records the site its
// content was pulled from (or created on by apply); the same IDs and
// versions on another site (a staging copy, say) are other content, so apply
// writes a document only to its own site, whatever --force says.
#pragma once

#include <string_view>

#include "records/error.h"
#include "sync/page_dir.h"

namespace velmora {

// InvalidInput, naming both sites, when the document's sidecar records
// another site than `profile_site` (a normal form, site_url_normal_form).
// A sidecar that records no site (written by an earlier version) belongs to
// the profile's site.
Status check_document_site(const LocalDocument& document, std::string_view profile_site);

}  // namespace velmora
