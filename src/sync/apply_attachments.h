// Makes the remote attachments of one content follow the page directory's
// local "attachments" folder, then rebuilds the sidecar's attachment map
// from what the server holds afterwards: the local files, and the pulled
// files removed locally whose remote deletion is still pending. Local files
// are never changed.
#pragma once

#include <string_view>
#include <vector>

#include "provider/provider.h"
#include "records/error.h"
#include "records/plan.h"
#include "sync/page_dir.h"

namespace velmora {

inline constexpr std::string_view kAttachmentUploadComment = "Uploaded via velmora-cli";

// Uploads new or changed local files (replacing an attachment of the same
// name), deletes remote attachments that the sidecar's map lists (same ID)
// but that have no local file when `delete_remote` is set and the
// "attachments" folder exists, and replaces `document.sidecar.attachment_map`
// with the entries of the local files and, as they were, of the listed files
// removed locally that are still there remotely (in memory only). Each completed
// upload or deletion is appended to `done` as it happens, so a later failure
// can still report it.
Status sync_document_attachments(const Provider& provider, LocalDocument& document, std::string_view content_id,
                                 bool delete_remote, std::vector<PlanItem>& done);

}  // namespace velmora
