#include "sync/apply_preflight.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "markdown/storage_xml.h"
#include "output/errors.h"
#include "sync/apply.h"
#include "provider/in_flight.h"
#include "sync/failures.h"
#include "sync/plan.h"
#include "sync/push_links.h"
#include "sync/reserved_names.h"

namespace velmora {

namespace fs = std::filesystem;

ContentKind document_content_kind(const LocalDocument& document) {
  const std::string& type = document.frontmatter.type;
  return type == "blogpost" || type == "blog" ? ContentKind::BlogPost : ContentKind::Page;
}

std::optional<std::string> document_space_key(const LocalDocument& document) {
  if (document.sidecar.space_key) return document.sidecar.space_key;
  auto it = document.frontmatter.properties.find("space_key");
  if (it != document.frontmatter.properties.end() && it->second.is_string()) return it->second.get<std::string>();
  return std::nullopt;
}

std::vector<std::string> metadata_drift_fields(const LocalDocument& document, const ContentRecord& remote) {
  const Sidecar& sidecar = document.sidecar;
  const Frontmatter& fm = document.frontmatter;
  std::vector<std::string> fields;
  if (sidecar.last_pulled_title) {
    const auto remote_labels = sorted_labels(remote.labels);
    if (remote_labels != sorted_labels(sidecar.last_pulled_labels) && remote_labels != sorted_labels(fm.labels))
      fields.emplace_back("labels");
  }
  if (sidecar.last_pulled_status) {
    const std::string local_status = fm.status.empty() ? std::string("current") : fm.status;
    if (remote.status != *sidecar.last_pulled_status && remote.status != local_status) fields.emplace_back("status");
  }
  if (sidecar.last_pulled_properties_hash) {
    if (properties_hash(remote.properties) != *sidecar.last_pulled_properties_hash &&
        remote.properties != fm.properties)
      fields.emplace_back("properties");
  }
  return fields;
}

Error remote_metadata_drift_error(const LocalDocument& document, std::string_view content_id,
                                  const std::vector<std::string>& fields) {
  return cli_error_with_hint(
      CliErrorKind::Conflict,
      fmt::format("remote metadata drift for `{}` at {} (content {}): {} changed since the last pull",
                  document.frontmatter.title, document.dir.string(), content_id, fmt::join(fields, ", ")),
      "pull a fresh snapshot and merge the remote metadata, or rerun `velmora apply ... --force` if local "
      "metadata should win");
}

Result<ApplyRun> prepare_apply_run(const Provider& provider, const fs::path& root, bool allow_lossy, bool delete_remote,
                                   bool force) {
  VM_TRY(documents, load_local_documents(root));
  // A page directory must come after every page directory above it, so a
  // new child finds its new parent's ID already written.
  std::stable_sort(documents.begin(), documents.end(), [](const LocalDocument& a, const LocalDocument& b) {
    return std::distance(a.dir.begin(), a.dir.end()) < std::distance(b.dir.begin(), b.dir.end());
  });
  ApplyRun run;
  run.root = root;
  run.index = index_documents(documents);
  for (const auto& document : documents) {
    VM_TRY(intent, read_create_intent(document.dir));
    if (intent) run.intents.insert_or_assign(document.dir, std::move(*intent));
  }
  run.documents = std::move(documents);
  run.web_path_prefix = provider.web_path_prefix();
  run.allow_lossy = allow_lossy;
  run.delete_remote = delete_remote;
  run.force = force;
  return run;
}

Status check_attachment_drift(const Provider& provider, const LocalDocument& document, std::string_view content_id,
                              bool delete_remote) {
  VM_TRY(local, scan_local_attachments(document.dir));
  VM_TRY(remote, provider.list_attachments(content_id));
  std::map<std::string, const AttachmentRecord*> by_title;
  for (const auto& attachment : remote) by_title.emplace(attachment.title, &attachment);

  for (const auto& [name, state] : document.sidecar.attachment_map) {
    const auto local_it = local.find(state.file_name);
    const auto remote_it = by_title.find(name);
    if (remote_it == by_title.end()) {
      // Removed remotely while the local file is still there.
      if (local_it != local.end()) return remote_attachment_drift_error(document, std::string(content_id), name);
      continue;
    }
    VM_TRY(bytes, provider.download_attachment(content_id, remote_it->second->id));
    const std::string remote_digest = sha256_hex(bytes);
    const bool remote_changed = state.sha256 && remote_digest != *state.sha256;
    const bool matches_local = local_it != local.end() && local_it->second == remote_digest;
    if (remote_changed && !matches_local) return remote_attachment_drift_error(document, std::string(content_id), name);
  }

  if (delete_remote) {
    // A file added remotely since the pull would be deleted by this run.
    for (const auto& attachment : remote) {
      if (is_skipped_attachment_name(attachment.title)) continue;
      if (!document.sidecar.attachment_map.count(attachment.title) && !local.count(attachment.title))
        return remote_attachment_drift_error(document, std::string(content_id), attachment.title);
    }
  }
  return {};
}

namespace {

// The server refuses a body that is not well-formed storage, which would
// leave the run half done; libxml2 decides here, before any change.
bool is_well_formed_storage(std::string_view storage) {
  std::string wrapped = R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)";
  wrapped += storage;
  wrapped += "</root>";
  return storage::parse_document(wrapped).has_value();
}

// A newer remote version that holds exactly the body and metadata this
// apply would send is the write of an earlier run stopped before its
// write-back, not someone else's change.
Result<bool> remote_is_this_apply(const Provider& provider, const LocalDocument& document,
                                  const std::string& content_id, const std::string& storage) {
  // Only a local change can have been written; an unchanged document
  // against a newer version is drift as before.
  const Sidecar& sidecar = document.sidecar;
  const bool local_changed =
      sidecar.storage_hash != sha256_hex(storage) ||
      (sidecar.last_pulled_title && *sidecar.last_pulled_title != document.frontmatter.title) ||
      sorted_labels(sidecar.last_pulled_labels) != sorted_labels(document.frontmatter.labels);
  if (!local_changed) return false;
  VM_TRY(full, provider.get_content(document_content_kind(document), content_id, true));
  if (!full.body_storage || sha256_hex(*full.body_storage) != sha256_hex(storage)) return false;
  if (metadata_differs(document, full)) return false;
  VM_TRY(parent_id, parent_content_id(document.dir, document));
  return parent_id == full.parent_id;
}

// The checks of one document that read local files only; the storage it
// converts to, for the remote checks.
Result<std::string> preflight_local(ApplyRun& run, const LocalDocument& document) {
  if (auto edited = parent_edited_error(document)) return std::move(*edited);
  VM_TRY(storage, prepare_body_for_push(document, run.index, run.allow_lossy, run.web_path_prefix));
  if (!is_well_formed_storage(storage))
    return cli_error_with_hint(CliErrorKind::InvalidInput,
                               fmt::format("document {} does not convert to well-formed storage",
                                           path_text(document.index_path)),
                               "balance the tags of its raw storage blocks before applying");
  // Such a link would reach Confluence as a broken relative href.
  std::optional<std::string> broken;
  if (auto link = first_unresolved_page_link(storage, document.dir, run.index))
    broken = fmt::format("`{}`, which is no page directory", *link);
  else if (auto file = first_unresolved_attachment_link(storage, document.dir, run.index))
    broken = fmt::format("`{}`, an attachment of no page directory", *file);
  if (broken)
    return cli_error_with_hint(
        CliErrorKind::InvalidInput,
        fmt::format("document {} links to {} of the sync tree", path_text(document.index_path), *broken),
        "fix or remove the link, or move the page directory back, before applying");
  VM_CHECK(parent_content_id(document.dir, document));
  VM_CHECK(scan_local_attachments(document.dir));

  if (!document.sidecar.content_id && !document_space_key(document))
    return cli_error_with_hint(CliErrorKind::InvalidInput,
                               fmt::format("document {} is missing space_key metadata", document.dir.string()),
                               "set `space_key` in frontmatter properties or pull an existing page before applying");
  return storage;
}

struct RemoteCheck {
  std::optional<ContentRecord> record;
  // The newer remote version is this apply's own write from a stopped run.
  bool already_applied = false;
  // A new document whose content a stopped run created from this intent.
  std::optional<CreateIntent> adopted;
};

// A new document with a create intent: the content the stopped run
// created, when there is one.
Result<RemoteCheck> preflight_created(const Provider& provider, const ApplyRun& run, const LocalDocument& document) {
  RemoteCheck check;
  auto intent = run.intents.find(document.dir);
  if (intent == run.intents.end()) return check;
  VM_TRY(found, find_created_content(provider, document_content_kind(document), intent->second, document.dir));
  if (!found) return check;
  check.record = std::move(*found);
  check.adopted = intent->second;
  return check;
}

// Records the content of an adopted document in its sidecar (in memory) as
// the stopped run's write-back would have: execution then treats it as
// existing content and updates it only for what changed since.
void adopt_created(ApplyRun& run, LocalDocument& document, const CreateIntent& intent, const ContentRecord& record) {
  Sidecar& sidecar = document.sidecar;
  sidecar.content_id = record.id;
  sidecar.space_key = intent.space_key;
  sidecar.remote_version = record.version;
  sidecar.remote_parent_id = intent.parent_id;
  sidecar.storage_hash = intent.storage_sha256;
  sidecar.remote_storage_hash = intent.storage_sha256;
  run.adopted.insert(record.id);
}

// The remote record of an existing document, checked for drift; nothing for
// a new one. Runs beside the reads of other documents.
Result<RemoteCheck> preflight_remote(const Provider& provider, const ApplyRun& run, const LocalDocument& document,
                                     const std::string& storage) {
  if (!document.sidecar.content_id) return preflight_created(provider, run, document);
  RemoteCheck check;
  const std::string& content_id = *document.sidecar.content_id;
  VM_TRY(remote, provider.get_content(document_content_kind(document), content_id, false));
  if (!run.force && document.sidecar.remote_version != remote.version) {
    VM_TRY(written, remote_is_this_apply(provider, document, content_id, storage));
    if (written) {
      check.already_applied = true;
    } else {
      return remote_version_drift_error(document, content_id, remote.version);
    }
  }
  if (!run.force) {
    if (auto fields = metadata_drift_fields(document, remote); !fields.empty())
      return remote_metadata_drift_error(document, content_id, fields);
    VM_CHECK(check_attachment_drift(provider, document, content_id, run.delete_remote));
  }
  check.record = std::move(remote);
  return check;
}

}  // namespace

Status run_apply_preflight(const Provider& provider, ApplyRun& run) {
  // Two page directories tracking one page would have the second fail only
  // after the first was written to the server; refuse the tree up front.
  if (auto duplicate = duplicate_tracking_error(run.documents)) return std::move(*duplicate);
  // The local checks go first, document by document; the remote reads of
  // the documents before the first local failure then run a few at once, and
  // whichever failure comes first in document order is the one reported.
  std::size_t checked = 0;
  Status local_failure;
  std::vector<std::string> storages;
  storages.reserve(run.documents.size());
  for (; checked < run.documents.size(); ++checked) {
    auto storage = preflight_local(run, run.documents[checked]);
    if (!storage.ok()) {
      local_failure = std::move(storage).error();
      break;
    }
    storages.push_back(std::move(*storage));
  }
  VM_TRY(checks, map_in_flight(checked, kReadsInFlight, [&](std::size_t i) {
           return preflight_remote(provider, run, run.documents[i], storages[i]);
         }));
  VM_CHECK(std::move(local_failure));
  for (std::size_t i = 0; i < checked; ++i) {
    if (checks[i].adopted) adopt_created(run, run.documents[i], *checks[i].adopted, *checks[i].record);
    const auto& content_id = run.documents[i].sidecar.content_id;
    if (checks[i].already_applied) run.already_applied.insert(*content_id);
    if (checks[i].record) run.preflight_records.insert_or_assign(*content_id, std::move(*checks[i].record));
  }
  // An adopted content may be one another page directory already tracks.
  if (!run.adopted.empty())
    if (auto duplicate = duplicate_tracking_error(run.documents)) return std::move(*duplicate);
  return {};
}

}  // namespace velmora
