// The check that every attachment an edited body shows or links to is one
// its page will have: in the page directory's "attachments" folder, or on
// the page as last pulled or applied.
#pragma once

#include <optional>

#include "records/error.h"
#include "sync/local_changes.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

// The refusal of the first attachment `changes.storage` names, on its own
// page or on another page directory of the tree, that no file of that
// page's "attachments" folder is and the page did not have when last pulled
// or applied (with `delete_remote`, a file gone from the document's own
// folder is taken off its page). Confluence would store a reference to
// nothing. An attachment the body as pulled named already does not count,
// nor one on a page the tree does not hold. Names the document and the line
// that names the file.
std::optional<Error> missing_attachment_error(const LocalDocument& document, const LocalChanges& changes,
                                              const DocumentIndex& index, bool delete_remote);

}  // namespace velmora
