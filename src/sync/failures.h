// Error builders of the sync engine: refusals, drift errors and the partial-success report of apply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "records/plan.h"
#include "sync/page_dir.h"

namespace velmora {

inline constexpr std::string_view kDirtyPullDestinationHint =
    "choose an empty destination, apply or preserve local changes first, or rerun pull with --force to "
    "replace the pages with the server's (files pull did not write are kept)";
inline constexpr std::string_view kVersionDriftHint =
    "run `velmora pull ...` to refresh local metadata, or rerun `velmora apply ... --force` if local "
    "content should win";
inline constexpr std::string_view kAttachmentDriftHint =
    "pull a fresh snapshot and merge the attachment, or rerun `velmora apply ... --force` if the local "
    "file should win";

// Plain: "path {} has no parent directory".
Error no_parent_directory_error(const std::filesystem::path& path);
// Plain: "attachment path {} has no file name".
Error attachment_without_file_name_error(const std::filesystem::path& path);
// Conflict: "pull destination `{}` contains local changes or unmanaged files".
Error dirty_pull_destination_error(const std::filesystem::path& destination);
// The same refusal naming the first few changed pages or files (`changed`,
// as the planner spells them), with a hint to `velmora plan` the
// destination.
Error local_changes_pull_destination_error(const std::filesystem::path& destination,
                                           const std::vector<std::filesystem::path>& changed);
// The same refusal naming the first file no pull wrote.
Error unmanaged_pull_destination_error(const std::filesystem::path& destination,
                                       const std::filesystem::path& unmanaged);
// Conflict: the destination changed between the check and the swap (an
// edit saved meanwhile, or another pull that replaced it); nothing is
// replaced.
Error pull_destination_changed_error(const std::filesystem::path& destination);
// Conflict: "remote version drift for `{}` at {} (content {}): local sidecar version {}, remote {}".
Error remote_version_drift_error(const LocalDocument& document, std::string_view content_id,
                                 std::optional<std::uint64_t> remote_version);
// Conflict: "remote attachment drift for `{}` on `{}` at {} (content {})".
Error remote_attachment_drift_error(const LocalDocument& document, std::string_view content_id,
                                    std::string_view file_name);
// Plain: "document {} is missing space_key metadata. ...".
Error missing_space_key_error(const std::filesystem::path& dir);

// Whether a failure of one document's checks refuses that document alone
// (drift, a conflicting merge, a title taken), so the checks of the others
// go on and every refusal is named at once.
bool is_page_refusal(const Error& error);
// One error for the documents refused before any change: a single refusal
// as it is; several in one message naming the first three, then "and N
// more", with every one in the details ("refused": kind, message, hint).
Error refused_documents_error(std::vector<Error> refusals);

// Turns a failure in the middle of apply into one classified error listing
// the completed items: "apply failed after {} completed remote action(s): {}"
// with details {cause, completed_count, completed_items, operation,
// partial_success}. The failure is consumed; its text survives in the
// message and its details under "cause".
Error partial_success_report(Error failure, const std::vector<PlanItem>& completed);

// "Some(3)" or "None".
std::string optional_version_text(std::optional<std::uint64_t> version);

}  // namespace velmora
