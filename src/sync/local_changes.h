// What one page directory changed since its last pull or apply, from local
// files alone. Plan lists it and apply writes it; a document without any
// change is neither converted nor sent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

// How far local files prove that apply, converting an edited body, writes
// the edit and nothing else.
enum class BodyProof {
  None,     // no body of an existing page is converted
  // Today's push of the Markdown as pulled gives the body pulled, byte for
  // byte, or the storage pull measured to show it.
  Offline,
  Server,   // apply compares the Markdown as pulled with the body Confluence holds
  // The sidecar keeps no Markdown as pulled to compare with: the edit is
  // written as it converts.
  Unrecorded,
};

struct LocalChanges {
  bool is_new = false;  // no content ID yet
  // The Markdown was edited and converts to other storage than recorded.
  bool body = false;
  // The storage the Markdown converts to; only for a new or edited body,
  // since an unedited one is never converted.
  std::optional<std::string> storage;
  BodyProof proof = BodyProof::None;
  // False when `storage` is not well-formed: raw blocks an older release
  // left unbalanced, which apply merges into today's pull or refuses.
  bool storage_well_formed = true;
  // Today's push of the Markdown as pulled, which `proof` was judged by;
  // apply's check reuses it while the link titles stay as loaded.
  std::optional<std::string> pulled_storage;
  // Its digest, which the check reuses for a body Confluence holds with the
  // same bytes.
  std::optional<std::string> pulled_storage_digest;
  // The Markdown was edited since the pull, but converts to the storage the
  // Markdown as pulled converts to: nothing would reach Confluence, and the
  // next pull would write the Markdown back. Plan and apply refuse it.
  bool unstored_edit = false;
  std::optional<std::string> parent_id;  // the parent content ID now
  bool parent = false;
  // "title", "labels", "status", "properties" that differ from what was
  // last pulled or applied, in that order.
  std::vector<std::string_view> metadata;
  LocalAttachments attachments;         // the local files now
  std::vector<std::string> uploads;     // new or changed files, to be sent
  std::vector<std::string> shared;      // changed files of a shared title: never sent
  std::vector<std::string> removed;     // pulled attachments whose file is gone
  bool attachments_folder_missing = false;

  // True when apply must create or update the content itself.
  bool content() const { return is_new || body || parent || !metadata.empty(); }
  // True when apply must synchronise the page's attachments.
  bool attachment_work(bool delete_remote) const {
    return !uploads.empty() || (delete_remote && !attachments_folder_missing && !removed.empty());
  }
};

// The front matter puts the page in the trash ("status: trashed"). The
// trash takes no attachments and no link updates: such a page keeps the
// attachments and links it had.
bool in_trash(const LocalDocument& document);

// The local changes of one loaded document; `web_base` goes to the body
// conversion. Fails with the errors of the checks a changed document must
// pass: an edited informational parent, a body that does not convert (or
// not to well-formed storage), an unreadable parent sidecar or attachment.
Result<LocalChanges> local_changes(const LocalDocument& document, const DocumentIndex& index, bool allow_lossy,
                                   std::string_view web_base);

// The refusal of converted storage that is not well-formed, which the
// server would refuse halfway through a run: names the file and, where one
// raw storage block or a tag of inline HTML is at fault, its line in
// "index.md".
std::optional<Error> malformed_storage_error(const LocalDocument& document, std::string_view storage);
// The same refusal for a body given to a content command, `document` naming
// where it came from, in the form of every conversion failure.
std::optional<Error> malformed_body_error(std::string_view document, std::string_view markdown,
                                          std::string_view storage);

// The sync tree a path belongs to: the path itself (as given), or its
// nearest ancestor that is not a page directory when the path is one (links
// and parents resolve against the whole pulled tree).
std::filesystem::path sync_tree_root(const std::filesystem::path& path);

// True when `dir` is `scope` or lies below it.
bool within_scope(const std::filesystem::path& dir, const std::filesystem::path& scope);
bool within_scope(const TreePath& dir, const std::filesystem::path& scope);

}  // namespace velmora
