// The page sidecar ".velmora.json": what the sync engine knew about the
// remote content at the last pull or apply.
#pragma once

#include "records/datetime.h"
#include "records/json.h"
#include "records/kinds.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One value of `attachment_map`, keyed by its file name.
struct AttachmentState {
  std::string id;
  std::string file_name;
  std::optional<std::uint64_t> remote_version;
  std::optional<std::string> media_type;
  std::optional<std::string> sha256;  // 64 lowercase hex digits
  // Another remote attachment of the page has this title too; written only
  // when true.
  std::optional<bool> shared_title = std::nullopt;

  bool operator==(const AttachmentState&) const = default;
};

// What pull proved of the Markdown it wrote: its push, of hash
// `storage_hash`, shows the body of hash `remote_storage_hash` under the
// measure (`body_difference`). Today's push of the Markdown as pulled
// giving that storage, while the page is that body, proves the edit offline.
struct StorageProof {
  std::string storage_hash;
  std::string remote_storage_hash;

  bool operator==(const StorageProof&) const = default;
};

// The parent as last pulled, in three states:
//   std::nullopt                    not recorded
//   ParentRecord{std::nullopt}      recorded without a parent
//   ParentRecord{"123"}             recorded with a parent ID
// Both of the first two are written as null, and null reads as not recorded.
using ParentRecord = std::optional<std::optional<std::string>>;

inline ParentRecord parent_not_recorded() { return std::nullopt; }
inline ParentRecord parent_recorded_without_parent() { return ParentRecord{std::optional<std::string>{}}; }
inline ParentRecord parent_recorded(std::string id) { return ParentRecord{std::optional<std::string>{std::move(id)}}; }

struct Sidecar {
  std::optional<std::string> content_id;
  std::optional<std::string> space_key;
  std::optional<ProviderKind> provider;
  std::optional<std::string> web_path_prefix;
  std::optional<std::uint64_t> remote_version;
  std::optional<std::string> remote_parent_id;
  std::optional<std::string> last_pulled_hash;
  std::optional<std::string> storage_hash;
  std::optional<std::string> remote_storage_hash;
  std::map<std::string, AttachmentState> attachment_map;  // ascending byte order
  std::optional<UtcDateTime> last_sync_at;
  std::optional<std::string> last_pulled_title;
  std::vector<std::string> last_pulled_labels;
  std::optional<std::string> last_pulled_status;
  std::optional<std::string> last_pulled_properties_hash;
  ParentRecord last_pulled_parent;
  std::optional<std::string> last_pulled_body_markdown;
  // Pull's verdict on the Markdown it wrote, which plan and apply read
  // offline: written only when it proved it.
  std::optional<StorageProof> storage_proof;
  // The site the content was pulled from or applied to, in normal form
  // (site_url_normal_form). Written only when known, so sidecars of earlier
  // versions keep their bytes and read as before.
  std::optional<std::string> site_url;

  bool operator==(const Sidecar&) const = default;
};

const json::RecordDesc<AttachmentState>& json_record(const AttachmentState*);
const json::RecordDesc<StorageProof>& json_record(const StorageProof*);
const json::RecordDesc<Sidecar>& json_record(const Sidecar*);

// The whole text of a .velmora.json (pretty, no trailing line break).
Result<std::string> write_sidecar(const Sidecar& sidecar);
// The same text handed to `piece` in order, never held whole.
Status write_sidecar_in_pieces(const Sidecar& sidecar, const std::function<void(std::string_view)>& piece);
// Reads a .velmora.json; errors are the reader's own message.
Result<Sidecar> read_sidecar(std::string_view text);

}  // namespace velmora
