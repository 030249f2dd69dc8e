#include "sync/apply.h"

#include "provider/read_cache.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <utility>

#include "records/error_kinds.h"
#include "sync/apply_attachments.h"
#include "sync/apply_intent.h"
#include "sync/apply_preflight.h"
#include "sync/apply_write_back.h"
#include "sync/fault_point.h"
#include "sync/local_changes.h"
#include "sync/failures.h"
#include "sync/plan.h"
#include "sync/reserved_names.h"
#include "sync/push_links.h"
#include "sync/relink.h"
#include "sync/site_check.h"
#include "sync/sync_root.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string status_or_current(const Frontmatter& fm) { return fm.status.empty() ? std::string("current") : fm.status; }

UtcDateTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Error no_version_error(const std::string& content_id) {
  return cli_error(CliErrorKind::Api, fmt::format("remote content {} has no version", content_id));
}

UpdateContentRequest update_request(const LocalDocument& document, const std::string& content_id,
                                    const std::optional<std::string>& parent_id, std::string storage,
                                    std::uint64_t version, std::string_view message) {
  const Frontmatter& fm = document.frontmatter;
  UpdateContentRequest request;
  request.kind = document_content_kind(document);
  request.id = content_id;
  request.title = fm.title;
  request.parent_id = parent_id;
  request.body_storage = std::move(storage);
  request.status = status_or_current(fm);
  request.labels = fm.labels;
  request.properties = fm.properties;
  request.version = version;
  request.version_message = std::string(message);
  return request;
}

// The execution phase over the run state the preflight left. A failure it
// returns is final: either wrapped in the partial report, or (for the few
// local checks that come before any write of their document) as it is.
class Runner {
 public:
  Runner(const Provider& provider, ApplyRun& run) : provider_(provider), run_(run) {}

  // After the preflight, before anything is written: what each page
  // directory this run writes holds now, unchanged since it was loaded, so
  // the write-back never replaces an edit saved while the run goes on.
  Status read_files() {
    for (std::size_t i = 0; i < run_.documents.size(); ++i) {
      LocalDocument& document = run_.documents[i];
      if (!run_.changes.contains(document.dir) && !run_.relinked.contains(document.dir)) continue;
      if (document.write_state_released) name_page_files(document);
      VM_TRY(read, read_page_files(document, run_.loaded_files[i]));
      // What the load let go of an unedited page comes back from its files,
      // which still hold what was loaded: the write-back writes it again.
      if (document.body_released) document.body = std::move(read.body);
      if (document.write_state_released)
        document.sidecar.last_pulled_body_markdown = std::move(read.last_pulled_body_markdown);
      read.body = std::string();
      read.last_pulled_body_markdown.reset();
      document.body_released = document.write_state_released = false;
      files_.insert_or_assign(document.dir, std::move(read));
    }
    return {};
  }

  Status first_pass() {
    // An unedited page to be converted again for its links is marked
    // before anything is sent.
    for (auto& document : run_.documents) {
      if (!run_.relinked.contains(document.dir) || run_.changes.contains(document.dir) ||
          patches_links(run_, document.dir))
        continue;
      document.sidecar.last_pulled_hash.reset();
      if (auto marked = write_back(document); !marked.ok()) return marked;
    }
    // A page retitled while others' links to it are patched keeps its old
    // sidecar until they are written: a run stopped in between finds it
    // retitled again (its title already sent) and those links still to patch.
    if (!run_.link_renames.empty())
      for (const auto& [dir, changes] : run_.changes)
        if (!changes.is_new && sets_title(changes)) deferred_.insert(dir);
    for (auto& document : run_.documents) {
      auto changes = run_.changes.find(document.dir);
      if (changes != run_.changes.end()) VM_CHECK(first_pass_document(document, changes->second));
    }
    return {};
  }

  Status second_pass() {
    for (auto& document : run_.documents) {
      if (!document.sidecar.content_id) continue;
      if (auto status = second_pass_document(document); !status.ok()) return partial(std::move(status).error());
    }
    return {};
  }

  // The write-backs held back in the first pass, once every link to their
  // pages is written.
  Status write_back_deferred() {
    const std::set<fs::path, PathOrder> held = std::exchange(deferred_, {});
    for (const auto& document : run_.documents)
      if (held.contains(document.dir) && pending_.contains(document.dir))
        if (auto written = write_back(document); !written.ok()) return partial(std::move(written).error());
    return {};
  }

 private:
  Error partial(Error error) const { return partial_success_report(std::move(error), run_.done); }

  // The body an update sends: the Markdown converted, or, where it was not
  // edited, the body the server holds, so nobody's page changes for a new
  // way of converting it.
  Result<std::string> body_to_send(const LocalDocument& document, const LocalChanges& changes,
                                   const ContentRecord* record) {
    if (!changes.storage && record != nullptr && record->body_storage) return *record->body_storage;
    // A large body is not converted again while what its conversion was
    // made from still holds: that conversion is what it converts to.
    if (changes.storage && conversion_holds(run_, document)) return *changes.storage;
    VM_TRY(conversion, prepare_body_for_push(document, run_.index, run_.allow_lossy, run_.web_path_prefix));
    // What the second pass compares with is this conversion now.
    if (run_.converted_from.contains(document.dir))
      note_converted_from(run_, document, std::make_shared<const DocumentIndex>(run_.index));
    return conversion;
  }

  // The body preflight kept the untouched blocks of, while the Markdown
  // still converts as it was checked (links to pages this run created read
  // otherwise, and that conversion is sent as it is). Each is sent once:
  // it is taken out of the run.
  std::string kept_body(const LocalDocument& document, const LocalChanges& changes, std::string conversion) {
    auto kept = run_.kept_bodies.extract(document.dir);
    if (kept.empty() || !changes.storage || *changes.storage != conversion) return conversion;
    return std::move(kept.mapped());
  }

  Status first_pass_document(LocalDocument& document, const LocalChanges& changes) {
    const auto space_key = document_space_key(document);
    VM_TRY(parent_id, parent_content_id(document.dir, document));
    const ContentKind kind = document_content_kind(document);
    const std::string title = document.frontmatter.title;
    const bool adopted = document.sidecar.content_id && run_.adopted.contains(*document.sidecar.content_id);
    const bool content = changes.content() || adopted;
    const bool converted = changes.storage.has_value();
    std::string sent;  // the body the server now holds as this run knows it
    // The digest of what the Markdown converts to, where it is not `sent`.
    std::optional<std::string> converted_digest;

    ContentRecord remote;
    if (!document.sidecar.content_id) {
      if (!space_key) return missing_space_key_error(document.dir);
      VM_TRY(storage, body_to_send(document, changes, nullptr));
      CreateContentRequest request;
      request.kind = kind;
      request.space_key = *space_key;
      request.title = title;
      request.parent_id = parent_id;
      request.body_storage = storage;
      request.status = status_or_current(document.frontmatter);
      request.labels = document.frontmatter.labels;
      request.properties = properties_without_space_key(document.frontmatter);
      // Durable before the create is sent, so a rerun after a stop finds
      // the content instead of creating it twice.
      CreateIntent intent{.space_key = request.space_key,
                          .title = title,
                          .parent_id = parent_id,
                          .storage_sha256 = sha256_hex(storage)};
      if (auto recorded = write_create_intent(document.dir, intent); !recorded.ok())
        return partial(std::move(recorded).error());
      run_.intents.insert_or_assign(document.dir, std::move(intent));
      fault_point("apply:before-create");
      auto created = provider_.create_content(request);
      if (!created.ok()) return partial(std::move(created).error());
      fault_point("apply:after-create");
      remote = std::move(created).value();
      sent = std::move(storage);
      run_.done.push_back(PlanItem{.action = PlanAction::CreateContent,
                                   .title = title,
                                   .content_id = remote.id,
                                   .path = shown_dir(document),
                                   .details = "remote content created",
                                   .diff = std::nullopt});
    } else if (content) {
      const std::string content_id = *document.sidecar.content_id;
      auto node = run_.preflight_records.extract(content_id);
      if (node.empty())
        return cli_error(CliErrorKind::Unexpected,
                         fmt::format("missing preflight state for remote content {}", content_id));
      ContentRecord record = std::move(node.mapped());
      // Created by this apply (now or by a stopped run): "space_key" was
      // creation metadata and leaves the front matter, as on a create.
      if (run_.intents.contains(document.dir)) properties_without_space_key(document.frontmatter);
      if (adopted)
        fmt::print(stderr,
                   "warning: {} was created as content {} by an earlier apply that was stopped; it is taken over, "
                   "not created again\n",
                   path_text(shown_dir(document)), content_id);
      // The body as the server held it is sent only for an unedited page.
      if (converted) record.body_storage.reset();
      VM_TRY(conversion, body_to_send(document, changes, &record));
      const std::string conversion_digest = sha256_hex(conversion);
      const bool body_changed = converted && document.sidecar.storage_hash != conversion_digest;
      std::string storage = kept_body(document, changes, std::move(conversion));
      const bool needs_update = !run_.already_applied.contains(content_id) &&
                                (body_changed || parent_id != document.sidecar.remote_parent_id ||
                                 metadata_differs(document, record));
      if (needs_update) {
        if (!record.version) return no_version_error(content_id);
        UpdateContentRequest request = update_request(document, content_id, parent_id, std::move(storage),
                                                      *record.version, kApplyVersionMessage);
        auto updated = provider_.update_content(request);
        storage = std::move(request.body_storage);
        if (!updated.ok()) return partial(std::move(updated).error());
        remote = std::move(updated).value();
        // The one update moved the page too: listed as plan lists it.
        if (parent_id != document.sidecar.remote_parent_id)
          run_.done.push_back(PlanItem{.action = PlanAction::MoveContent,
                                       .title = title,
                                       .content_id = remote.id,
                                       .path = shown_dir(document),
                                       .details = fmt::format("remote parent changed from {} to {}",
                                                              optional_id_text(document.sidecar.remote_parent_id),
                                                              optional_id_text(parent_id)),
                                       .diff = std::nullopt});
        run_.done.push_back(PlanItem{.action = PlanAction::UpdateContent,
                                     .title = title,
                                     .content_id = remote.id,
                                     .path = shown_dir(document),
                                     .details = "remote content updated",
                                     .diff = std::nullopt});
      } else {
        remote = std::move(record);
      }
      sent = std::move(storage);
      if (converted) converted_digest = conversion_digest;
    } else {
      remote.id = *document.sidecar.content_id;
    }

    document.sidecar.content_id = remote.id;
    record_content_id(run_.index, document.dir, remote.id);

    if (changes.attachment_work(run_.delete_remote) || adopted)
      if (auto synced = sync_document_attachments(provider_, document, remote.id, run_.delete_remote, run_.done);
          !synced.ok())
        return partial(std::move(synced).error());

    Sidecar& sidecar = document.sidecar;
    sidecar.last_sync_at = now_utc();
    sidecar.site_url = run_.target.site_url;
    if (content) {
      const Frontmatter& fm = document.frontmatter;
      sidecar.provider = provider_.provider_kind();
      sidecar.web_path_prefix = run_.web_path_prefix;
      sidecar.space_key = remote.space_key ? remote.space_key : space_key;
      sidecar.remote_version = remote.version;
      sidecar.remote_parent_id = parent_id;
      if (run_.relinked.contains(document.dir) && !patches_links(run_, document.dir)) sidecar.last_pulled_hash.reset();
      else sidecar.last_pulled_hash = markdown_hash(document.body);
      // What an unedited body converts to is left as recorded: only an
      // edit is measured against it.
      if (converted) sidecar.storage_hash = converted_digest.value_or(sha256_hex(sent));
      sidecar.remote_storage_hash = sha256_hex(sent);
      // Sent with blocks kept as the server held them: the conversion was
      // measured to show that body, as pull measures what it writes.
      if (converted && sidecar.storage_hash != sidecar.remote_storage_hash)
        sidecar.storage_proof = StorageProof{*sidecar.storage_hash, *sidecar.remote_storage_hash};
      sidecar.last_pulled_title = fm.title;
      sidecar.last_pulled_labels = fm.labels;
      sidecar.last_pulled_status = status_or_current(fm);
      sidecar.last_pulled_properties_hash = properties_hash(fm.properties);
      sidecar.last_pulled_parent = fm.parent ? parent_recorded(*fm.parent) : parent_recorded_without_parent();
      sidecar.last_pulled_body_markdown = document.body;
      // Its links are never resolved again in the trash.
      if (converted && !in_trash(document)) sent_.insert_or_assign(document.dir, *sidecar.storage_hash);
    }

    if (auto written = write_back(document); !written.ok()) return partial(std::move(written).error());
    // The sidecar names the content now.
    if (run_.intents.erase(document.dir) != 0)
      if (auto removed = remove_create_intent(document.dir); !removed.ok())
        return partial(std::move(removed).error());
    return {};
  }

  // A document whose converted body was sent is sent again when its links
  // now read otherwise (a page it links to was created after it); an
  // unedited one is converted again when a page it links to was created,
  // and only has its links patched when one was renamed. Every failure
  // here goes to the partial report (done by the caller).
  Status second_pass_document(LocalDocument& document) {
    if (patches_links(run_, document.dir)) return patch_links(document);
    const auto sent = sent_.find(document.dir);
    const bool relinked = run_.relinked.contains(document.dir);
    if (sent == sent_.end() && !relinked) return {};
    const std::string content_id = *document.sidecar.content_id;
    // Where the links of a large body read as they did when it was sent,
    // it converts to what was sent, whose digest that is.
    const bool holds = sent != sent_.end() && conversion_holds(run_, document);
    std::string storage;
    if (!holds) {
      VM_TRY(converted, prepare_body_for_push(document, run_.index, run_.allow_lossy, run_.web_path_prefix));
      storage = std::move(converted);
    }
    const std::string digest = holds ? sent->second : sha256_hex(storage);
    if (sent != sent_.end() && sent->second == digest) {
      if (!relinked) return {};
      // Nothing left to send: the mark comes off.
      document.sidecar.last_pulled_hash = markdown_hash(document.body);
      return write_back(document);
    }
    VM_TRY(parent_id, parent_content_id(document.dir, document));
    VM_TRY(record, provider_.get_content(document_content_kind(document), content_id, false));
    if (!run_.force) {
      if (document.sidecar.remote_version) {
        if (record.version != document.sidecar.remote_version)
          return remote_version_drift_error(document, content_id, record.version);
      } else if (record.version) {
        return remote_version_drift_error(document, content_id, record.version);
      }
    }
    if (!record.version) return no_version_error(content_id);
    VM_TRY(updated, provider_.update_content(update_request(document, content_id, parent_id, storage,
                                                            *record.version, kLinkResolutionVersionMessage)));
    run_.done.push_back(PlanItem{.action = PlanAction::UpdateContent,
                                 .title = document.frontmatter.title,
                                 .content_id = updated.id,
                                 .path = shown_dir(document),
                                 .details = "remote content updated after local link resolution",
                                 .diff = std::nullopt});
    Sidecar& sidecar = document.sidecar;
    sidecar.remote_version = updated.version;
    sidecar.storage_hash = digest;
    sidecar.remote_storage_hash = digest;
    sidecar.last_pulled_hash = markdown_hash(document.body);
    sidecar.last_pulled_body_markdown = document.body;
    sidecar.last_sync_at = now_utc();
    return write_back(document);
  }

  // A document whose Markdown is as pulled: its body is the server's, with
  // only the page references that name a renamed page rewritten. Nothing is
  // sent when none does.
  Status patch_links(LocalDocument& document) {
    const std::string content_id = *document.sidecar.content_id;
    const bool already = run_.already_applied.contains(content_id);
    VM_TRY(record, provider_.get_content(document_content_kind(document), content_id, true));
    if (!run_.force && !already && record.version != document.sidecar.remote_version)
      return remote_version_drift_error(document, content_id, record.version);
    if (!record.version) return no_version_error(content_id);
    if (!record.body_storage) return {};
    const auto patched = relink_stored_body(*record.body_storage, document_space_key(document), run_.link_renames);
    Sidecar& sidecar = document.sidecar;
    if (patched && *patched != *record.body_storage) {
      VM_TRY(parent_id, parent_content_id(document.dir, document));
      fault_point("apply:before-relink");
      VM_TRY(updated, provider_.update_content(update_request(document, content_id, parent_id, *patched,
                                                              *record.version, kLinkResolutionVersionMessage)));
      run_.done.push_back(PlanItem{.action = PlanAction::UpdateContent,
                                   .title = document.frontmatter.title,
                                   .content_id = updated.id,
                                   .path = shown_dir(document),
                                   .details = "remote content updated after local link resolution",
                                   .diff = std::nullopt});
      sidecar.remote_version = updated.version;
      sidecar.remote_storage_hash = sha256_hex(*patched);
    } else if (already) {
      // Patched by a run stopped before it recorded so.
      sidecar.remote_version = record.version;
      sidecar.remote_storage_hash = sha256_hex(*record.body_storage);
    } else {
      return {};
    }
    // The Markdown stays as it was, but the links in what it converts to
    // now name the new titles, as the server's body does: that conversion
    // is what a later one is measured against, so the page does not count
    // as changed locally for a link only this run retitled.
    if (auto converted = prepare_body_for_push(document, run_.index, run_.allow_lossy, run_.web_path_prefix);
        converted.ok())
      sidecar.storage_hash = sha256_hex(*converted);
    // And the Markdown written back is the one recorded (a sidecar of an
    // older release that records none stays so).
    if (sidecar.last_pulled_hash) sidecar.last_pulled_hash = markdown_hash(document.body);
    sidecar.last_sync_at = now_utc();
    return write_back(document);
  }

  Status write_back(const LocalDocument& document) {
    if (deferred_.contains(document.dir)) {
      pending_.insert(document.dir);
      return {};
    }
    auto it = files_.find(document.dir);
    if (it == files_.end() || document.body_released || document.write_state_released)
      return cli_error(CliErrorKind::Unexpected, fmt::format("no file state for {}", path_text(document.dir)));
    return write_back_page_dir(document, it->second);
  }

  const Provider& provider_;
  ApplyRun& run_;
  std::map<fs::path, PageFilesRead, PathOrder> files_;
  // The digest of each converted body this run sent or found in place.
  std::map<fs::path, std::string, PathOrder> sent_;
  // Retitled pages whose write-back waits for the links to them, and those
  // of them that have one to write.
  std::set<fs::path, PathOrder> deferred_;
  std::set<fs::path, PathOrder> pending_;
};

}  // namespace

bool metadata_differs(const LocalDocument& document, const ContentRecord& remote) {
  const Frontmatter& fm = document.frontmatter;
  return fm.title != remote.title || status_or_current(fm) != remote.status ||
         sorted_labels(fm.labels) != sorted_labels(remote.labels) || fm.properties != remote.properties;
}

std::map<std::string, nlohmann::json> properties_without_space_key(Frontmatter& frontmatter) {
  frontmatter.properties.erase("space_key");
  return frontmatter.properties;
}

void record_content_id(DocumentIndex& index, const fs::path& dir, const std::string& content_id) {
  // The content now exists under its front-matter title, so links to it are
  // written with that title from here on (the second pass picks them up).
  auto settle = [&](IndexedDocument& entry) {
    entry.content_id = content_id;
    entry.server_title = entry.title;
  };
  if (auto it = index.by_dir.find(dir); it != index.by_dir.end()) settle(it->second);
}

Result<ApplyTree> load_apply_tree(const fs::path& root) {
  ApplyTree tree;
  name_paths_as_given(root);
  // Of a body unedited since the pull, only an edit's check and merge read
  // the Markdown as last pulled, only relinking reads the body, and only
  // the page's write its files' paths: they go as the tree is read, and
  // come back from the files of the pages written.
  VM_TRY(documents, load_local_documents(sync_tree_root(root), &tree.digests, [](LocalDocument& doc) {
           if (!doc.sidecar.content_id || !body_as_last_pulled(doc)) return;
           doc.sidecar.last_pulled_body_markdown.reset();
           doc.write_state_released = true;
         }));
  release_unedited_bodies(documents);
  spell_as_given(documents, root);
  tree.documents = std::move(documents);
  return tree;
}

Result<std::vector<PlanItem>> apply_sync_plan(const Provider& remote, const fs::path& root, ApplyTree tree,
                                              bool allow_lossy, bool delete_remote, bool force) {
  // The preflight and the attachment synchronisation read the same records,
  // listings and attachments; within this run each is asked once until it is
  // written to.
  const ReadCache provider(remote);
  VM_TRY(run, prepare_apply_run(provider, root, std::move(tree.documents), std::move(tree.digests), allow_lossy,
                                delete_remote, force));
  VM_CHECK(check_tree_target(run.index, run.target));
  Runner runner(provider, run);
  VM_CHECK(run_apply_preflight(provider, run));
  VM_CHECK(runner.read_files());
  fault_point("apply:after-preflight");
  VM_CHECK(runner.first_pass());
  VM_CHECK(runner.second_pass());
  VM_CHECK(runner.write_back_deferred());
  // An older tree belongs to this site from now on, every sidecar of it.
  VM_CHECK(record_tree_site(run.index, sync_tree_root(root), run.target.site_url));
  if (run.done.empty())
    run.done.push_back(PlanItem{.action = PlanAction::Noop,
                                .title = root.string(),
                                .content_id = std::nullopt,
                                .path = root,
                                .details = "no remote changes applied",
                                .diff = std::nullopt});
  return std::move(run.done);
}

}  // namespace velmora
