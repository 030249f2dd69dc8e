#include "records/sidecar.h"

namespace velmora {

const json::RecordDesc<AttachmentState>& json_record(const AttachmentState*) {
  static const auto desc = json::RecordDesc<AttachmentState>("struct AttachmentState")
                               .required("id", &AttachmentState::id)
                               .required("file_name", &AttachmentState::file_name)
                               .defaulted("remote_version", &AttachmentState::remote_version)
                               .optional("media_type", &AttachmentState::media_type)
                               .optional("sha256", &AttachmentState::sha256)
                               .defaulted("shared_title", &AttachmentState::shared_title)
                               .omit_when_empty();
  return desc;
}

const json::RecordDesc<StorageProof>& json_record(const StorageProof*) {
  static const auto desc = json::RecordDesc<StorageProof>("struct StorageProof")
                               .required("storage_hash", &StorageProof::storage_hash)
                               .required("remote_storage_hash", &StorageProof::remote_storage_hash);
  return desc;
}

const json::RecordDesc<Sidecar>& json_record(const Sidecar*) {
  static const auto desc = json::RecordDesc<Sidecar>("struct Sidecar")
                               .optional("content_id", &Sidecar::content_id)
                               .optional("space_key", &Sidecar::space_key)
                               .optional("provider", &Sidecar::provider)
                               .optional("web_path_prefix", &Sidecar::web_path_prefix)
                               .optional("remote_version", &Sidecar::remote_version)
                               .optional("remote_parent_id", &Sidecar::remote_parent_id)
                               .optional("last_pulled_hash", &Sidecar::last_pulled_hash)
                               .optional("storage_hash", &Sidecar::storage_hash)
                               .optional("remote_storage_hash", &Sidecar::remote_storage_hash)
                               .defaulted("attachment_map", &Sidecar::attachment_map)
                               .optional("last_sync_at", &Sidecar::last_sync_at)
                               .defaulted("last_pulled_title", &Sidecar::last_pulled_title)
                               .defaulted("last_pulled_labels", &Sidecar::last_pulled_labels)
                               .defaulted("last_pulled_status", &Sidecar::last_pulled_status)
                               .defaulted("last_pulled_properties_hash", &Sidecar::last_pulled_properties_hash)
                               .defaulted("last_pulled_parent", &Sidecar::last_pulled_parent)
                               .defaulted("last_pulled_body_markdown", &Sidecar::last_pulled_body_markdown)
                               .defaulted("site_url", &Sidecar::site_url)
                               .omit_when_empty()
                               .defaulted("storage_proof", &Sidecar::storage_proof)
                               .omit_when_empty();
  return desc;
}

Result<std::string> write_sidecar(const Sidecar& sidecar) { return json::to_pretty_json(sidecar); }

Status write_sidecar_in_pieces(const Sidecar& sidecar, const std::function<void(std::string_view)>& piece) {
  return json::write_pretty_json_in_pieces(sidecar, piece);
}

Result<Sidecar> read_sidecar(std::string_view text) { return json::from_json<Sidecar>(text); }

}  // namespace velmora
