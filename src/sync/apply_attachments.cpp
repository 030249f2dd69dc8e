#include "sync/apply_attachments.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <optional>
#include <cstdio>
#include <system_error>
#include <vector>

#include "records/error_kinds.h"
#include "sync/fault_point.h"
#include "sync/file_names.h"
#include "sync/reserved_names.h"
#include "sync/tree.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The entry of a remote attachment that has no local file, when it keeps
// one: a file pulled (this very attachment, by ID) and removed here stays
// recorded as pulled, so its deletion waits for --delete-remote or a pull.
// Anything else is left unrecorded, as recording it would later read as
// "removed locally" and get it deleted: an attachment never pulled here, or
// any attachment of a page whose folder was missing, which tells nothing.
std::optional<AttachmentState> pending_deletion(const std::map<std::string, AttachmentState>& pulled,
                                                const AttachmentRecord& remote, bool had_folder) {
  if (!had_folder) return std::nullopt;
  const auto it = pulled.find(remote.title);
  if (it == pulled.end() || it->second.id != remote.id) return std::nullopt;
  AttachmentState state = it->second;
  state.shared_title = std::nullopt;  // set again below when still shared
  return state;
}

}  // namespace

Status sync_document_attachments(const Provider& provider, LocalDocument& document, std::string_view content_id,
                                 bool delete_remote, std::vector<PlanItem>& done) {
  const fs::path dir = document.dir / kAttachmentsDirName;
  const fs::path shown = shown_dir(document) / kAttachmentsDirName;
  std::error_code ec;
  // A missing folder tells nothing about which files were removed locally.
  const bool had_folder = fs::is_directory(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return Error(IoFailure{ec.value(), ec.message()}).context(fmt::format("failed to create {}", path_text(shown)));

  VM_TRY(local, scan_local_attachments(document.dir));
  VM_TRY(before, provider.list_attachments(content_id));

  for (const auto& [name, digest] : local) {
    std::vector<const AttachmentRecord*> existing;
    for (const auto& attachment : before)
      if (attachment.title == name) existing.push_back(&attachment);
    if (existing.size() == 1) {
      VM_TRY(bytes, provider.download_attachment(content_id, existing.front()->id));
      if (sha256_hex(bytes) == digest) continue;
    } else if (existing.size() > 1) {
      // Which of them the upload would replace is the server's choice;
      // neither is touched. A file unchanged since the pull needs no word.
      const auto known = document.sidecar.attachment_map.find(name);
      if (known != document.sidecar.attachment_map.end() && known->second.sha256 == digest) continue;
      fmt::print(stderr, "warning: attachments of {} share the name `{}`; the local file was not uploaded\n",
                 path_text(shown_dir(document)), name);
      continue;
    }
    const fs::path file = dir / name;
    VM_TRY(uploaded, provider.upload_attachment(content_id, file.string(), kAttachmentUploadComment, true, false));
    done.push_back(PlanItem{.action = PlanAction::UploadAttachment,
                            .title = name,
                            .content_id = uploaded.id,
                            .path = shown / name,
                            .details = "attachment uploaded or replaced",
                            .diff = std::nullopt});
    fault_point("apply:after-attachment");
  }

  if (delete_remote && had_folder) {
    // Only attachments listed before the uploads are candidates, and every
    // uploaded file has a local name, so nothing uploaded here is deleted.
    for (const auto& attachment : before) {
      if (local.count(attachment.title) || is_skipped_attachment_name(attachment.title)) continue;
      // Only what was pulled and then removed locally: one added (or
      // re-added) remotely since was never seen here and is kept.
      const auto pulled = document.sidecar.attachment_map.find(attachment.title);
      if (pulled == document.sidecar.attachment_map.end() || pulled->second.id != attachment.id) continue;
      VM_CHECK(provider.delete_attachment(content_id, attachment.id));
      done.push_back(PlanItem{.action = PlanAction::DeleteAttachment,
                              .title = attachment.title,
                              .content_id = attachment.id,
                              .path = shown,
                              .details = "attachment deleted remotely",
                              .diff = std::nullopt});
      fault_point("apply:after-attachment");
    }
  }

  VM_TRY(after, provider.list_attachments(content_id));
  std::map<std::string, AttachmentState> rebuilt;
  for (const auto& attachment : after) {
    // The first of a shared title, as pull keeps it.
    if (is_skipped_attachment_name(attachment.title)) continue;
    if (auto kept = rebuilt.find(attachment.title); kept != rebuilt.end()) {
      kept->second.shared_title = true;
      continue;
    }
    if (!is_safe_file_name(attachment.title))
      return cli_error(CliErrorKind::Api,
                       fmt::format("remote attachment name `{}` is not a safe file name", attachment.title));
    if (!local.count(attachment.title)) {
      if (auto pending = pending_deletion(document.sidecar.attachment_map, attachment, had_folder))
        rebuilt.emplace(attachment.title, std::move(*pending));
      continue;
    }
    VM_TRY(bytes, provider.download_attachment(content_id, attachment.id));
    rebuilt.emplace(attachment.title, AttachmentState{.id = attachment.id,
                                                               .file_name = attachment.title,
                                                               .remote_version = attachment.version,
                                                               .media_type = attachment.media_type,
                                                               .sha256 = sha256_hex(bytes)});
  }
  document.sidecar.attachment_map = std::move(rebuilt);
  return {};
}

}  // namespace velmora
