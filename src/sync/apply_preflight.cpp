#include "sync/apply_preflight.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <string>

#include "markdown/measure/storage_measure.h"
#include "markdown/storage_xml.h"
#include "records/error_kinds.h"
#include "sync/apply.h"
#include "sync/apply_body_check.h"
#include "provider/cql.h"
#include "provider/in_flight.h"
#include "sync/failures.h"
#include "sync/plan.h"
#include "sync/push_links.h"
#include "sync/reserved_names.h"
#include "sync/sync_root.h"

namespace velmora {

namespace fs = std::filesystem;

bool patches_links(const ApplyRun& run, const fs::path& dir) {
  const auto relinked = run.relinked.find(dir);
  if (relinked == run.relinked.end() || relinked->second != RelinkReason::RenamedTarget) return false;
  const auto changes = run.changes.find(dir);
  return changes == run.changes.end() || !changes->second.storage;
}

ContentKind document_content_kind(const LocalDocument& document) {
  const std::string& type = document.frontmatter.type;
  return type == "blogpost" || type == "blog" ? ContentKind::BlogPost : ContentKind::Page;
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
                  document.frontmatter.title, path_text(shown_dir(document)), content_id, fmt::join(fields, ", ")),
      "pull a fresh snapshot and merge the remote metadata, or rerun `velmora apply ... --force` if local "
      "metadata should win");
}

Result<ApplyRun> prepare_apply_run(const Provider& provider, const fs::path& root,
                                   std::vector<LocalDocument> documents, std::vector<PageFileDigests> digests,
                                   bool allow_lossy, bool delete_remote, bool force) {
  const fs::path scope = normalize_sync_root(root);
  ApplyRun run;
  run.root = root;
  run.index = index_documents(documents);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < documents.size(); ++i)
    if (within_scope(documents[i].dir, scope)) kept.push_back(i);
  // A page directory must come after every page directory above it, so a
  // new child finds its new parent's ID already written.
  const auto depth = [&](std::size_t i) { return path_depth(documents[i].dir.native()); };
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return depth(a) < depth(b); });
  for (std::size_t i : kept) {
    VM_TRY(intent, read_create_intent(documents[i].dir));
    if (intent) run.intents.insert_or_assign(documents[i].dir, std::move(*intent));
  }
  run.documents.reserve(kept.size());
  run.loaded_files.reserve(kept.size());
  for (std::size_t i : kept) {
    run.documents.push_back(std::move(documents[i]));
    run.loaded_files.push_back(std::move(digests.at(i)));
  }
  run.web_path_prefix = provider.web_path_prefix();
  run.target = ProfileTarget{provider.site_url(), provider.provider_kind()};
  run.allow_lossy = allow_lossy;
  run.delete_remote = delete_remote;
  run.force = force;
  return run;
}

Status check_attachment_drift(const Provider& provider, const LocalDocument& document, std::string_view content_id,
                              const LocalChanges& changes, bool delete_remote) {
  const bool deletes = delete_remote && !changes.attachments_folder_missing && !changes.removed.empty();
  if (changes.uploads.empty() && !deletes) return {};
  VM_TRY(remote, provider.list_attachments(content_id));
  std::map<std::string, const AttachmentRecord*> by_title;
  for (const auto& attachment : remote) by_title.emplace(attachment.title, &attachment);
  const auto& pulled = document.sidecar.attachment_map;
  const auto drift = [&](const std::string& name) {
    return remote_attachment_drift_error(document, std::string(content_id), name);
  };
  // The remote file's digest, downloaded only when its version says it
  // may have changed since the pull.
  const auto changed_since_pull = [&](const AttachmentRecord& attachment,
                                      const AttachmentState* state) -> Result<std::optional<std::string>> {
    if (state && state->id == attachment.id && state->remote_version && attachment.version == state->remote_version)
      return std::optional<std::string>();
    VM_TRY(bytes, provider.download_attachment(content_id, attachment.id));
    std::string digest = sha256_hex(bytes);
    if (state && state->sha256 == digest) return std::optional<std::string>();
    return std::optional<std::string>(std::move(digest));
  };

  for (const auto& name : changes.uploads) {
    const auto known = pulled.find(name);
    const AttachmentState* state = known == pulled.end() ? nullptr : &known->second;
    const auto remote_it = by_title.find(name);
    if (remote_it == by_title.end()) {
      // Removed remotely while the local file was changed.
      if (state) return drift(name);
      continue;
    }
    // Changed (or added) remotely since the pull, unless it now holds the
    // local file itself.
    VM_TRY(digest, changed_since_pull(*remote_it->second, state));
    if (digest && *digest != changes.attachments.at(name)) return drift(name);
  }
  if (deletes) {
    for (const auto& name : changes.removed) {
      const AttachmentState& state = pulled.at(name);
      const auto remote_it = by_title.find(name);
      // Gone already, or another file of that name: nothing is deleted.
      if (remote_it == by_title.end() || remote_it->second->id != state.id) continue;
      VM_TRY(digest, changed_since_pull(*remote_it->second, &state));
      if (digest) return drift(name);
    }
  }
  return {};
}

namespace {

// A newer remote version that holds exactly the body and metadata this
// apply would send is the write of an earlier run stopped before its
// write-back, not someone else's change.
bool remote_is_this_apply(const LocalDocument& document, const LocalChanges& changes, const ContentRecord& full) {
  // Only a local change can have been written; an unchanged document
  // against a newer version is drift as before.
  if (!changes.body && !changes.parent && changes.metadata.empty()) return false;
  if (!full.body_storage) return false;
  // An unedited body was sent as the server held it at the pull.
  const std::optional<std::string> sent =
      changes.storage ? std::optional<std::string>(sha256_hex(*changes.storage)) : document.sidecar.remote_storage_hash;
  if (!sent) return false;
  // Or the conversion with the blocks the edit did not touch as the server
  // held them, which shows just what the conversion shows.
  if (sha256_hex(*full.body_storage) != *sent &&
      (!changes.storage || !storage::is_well_formed_fragment(*full.body_storage) ||
       body_difference(*full.body_storage, *changes.storage)))
    return false;
  if (metadata_differs(document, full)) return false;
  return changes.parent_id == full.parent_id;
}

// As above for an edit the stopped run merged into the page as Confluence
// held it: the Markdown it merged, which the write-back then records.
std::optional<std::string> merged_by_this_apply(const ApplyRun& run, const LocalDocument& document,
                                                const LocalChanges& changes, const ContentRecord& full,
                                                std::string_view site_web_base) {
  if (!changes.storage || !full.body_storage || metadata_differs(document, full) ||
      changes.parent_id != full.parent_id)
    return std::nullopt;
  return merge_already_written(document, *full.body_storage, run.index, run.web_path_prefix, site_web_base);
}

// The documents whose links read otherwise once this run's pages are
// created and renamed: they are sent again after that, so their links keep
// resolving. A page of another site is not written, not even for its links.
void find_relinked_documents(ApplyRun& run) {
  run.relinked = find_relinked(
      run.documents, run.index, run.changes, run.allow_lossy,
      [&](const LocalDocument&) { return run.web_path_prefix; },
      [&](const LocalDocument& document) { return check_profile_target(document, run.target).ok(); });
  if (std::any_of(run.relinked.begin(), run.relinked.end(),
                  [&](const auto& entry) { return patches_links(run, entry.first); }))
    run.link_renames = link_renames(run.index, settled_index(run.index, run.changes));
}

// A newer version of a document whose links are patched is this apply's
// own patch from a stopped run when undoing the patch gives back exactly the
// body last pulled or applied, and patching that gives the body now held.
bool relink_already_sent(const ApplyRun& run, const LocalDocument& document, const ContentRecord& remote) {
  if (!remote.body_storage || !document.sidecar.remote_storage_hash || metadata_differs(document, remote)) return false;
  std::vector<LinkRename> undo;
  for (const LinkRename& r : run.link_renames) undo.push_back({r.new_title, r.old_title, r.new_space, r.old_space});
  const auto own = document_space_key(document);
  const auto before = relink_stored_body(*remote.body_storage, own, undo);
  if (!before || sha256_hex(*before) != *document.sidecar.remote_storage_hash) return false;
  const auto again = relink_stored_body(*before, own, run.link_renames);
  return again && *again == *remote.body_storage;
}

// The pulled pages a converted body links to: the storage names each by
// title, with the space key only for another space.
std::vector<const IndexedDocument*> linked_pages(std::string_view storage, const fs::path& dir,
                                                 const DocumentIndex& index) {
  static const RE2 page_re(R"re(<ri:page ri:content-title="([^"]*)"(?: ri:space-key="([^"]*)")?)re");
  const auto own = index.by_dir.find(dir);
  const std::optional<std::string> own_space = own == index.by_dir.end() ? std::nullopt : own->second.space_key;
  auto unescape = [](std::string text) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  };
  std::vector<const IndexedDocument*> pages;
  re2::StringPiece input(storage.data(), storage.size());
  std::string title, space;
  while (RE2::FindAndConsume(&input, page_re, &title, &space)) {
    const std::string wanted = unescape(title);
    const std::optional<std::string> wanted_space = space.empty() ? own_space : std::optional(unescape(space));
    for (const auto& [entry_dir, entry] : index.by_dir)
      if (entry.content_id && entry.space_key == wanted_space && entry.server_title.value_or(entry.title) == wanted)
        pages.push_back(&entry);
  }
  return pages;
}

// A written body names its link targets by title; a target renamed on the
// server since the pull is written under its current title. The titles are
// read in a few searches, not one request per link.
Status refresh_link_titles(const Provider& provider, ApplyRun& run) {
  std::set<std::string> ids;
  for (const auto& [dir, changes] : run.changes) {
    if (!changes.storage) continue;
    for (const IndexedDocument* page : linked_pages(*changes.storage, dir, run.index)) {
      // A page this run renames is written under its new title anyway.
      if (auto target = run.changes.find(page->dir); target != run.changes.end() && sets_title(target->second))
        continue;
      ids.insert(*page->content_id);
    }
  }
  if (ids.empty()) return {};
  constexpr std::size_t kIdsPerSearch = 50;
  std::map<std::string, std::string> current;
  std::vector<std::string> batch;
  auto search = [&]() -> Status {
    VM_TRY(found, provider.search_all_content(fmt::format("id in ({})", fmt::join(batch, ",")), true));
    for (auto& result : found) current.insert_or_assign(result.id, std::move(result.title));
    batch.clear();
    return {};
  };
  for (const auto& id : ids) {
    batch.push_back(id);
    if (batch.size() == kIdsPerSearch) VM_CHECK(search());
  }
  if (!batch.empty()) VM_CHECK(search());

  bool renamed = false;
  for (auto& [key, entry] : run.index.by_dir) {
    if (!entry.content_id) continue;
    auto title = current.find(*entry.content_id);
    if (title == current.end() || title->second == entry.server_title.value_or(entry.title)) continue;
    entry.server_title = title->second;
    renamed = true;
  }
  if (!renamed) return {};
  for (const auto& document : run.documents) {
    auto changes = run.changes.find(document.dir);
    if (changes == run.changes.end() || !changes->second.storage) continue;
    VM_TRY(storage, prepare_body_for_push(document, run.index, run.allow_lossy, run.web_path_prefix));
    changes->second.storage = std::move(storage);
    // Links of the Markdown as pulled now name the current titles too.
    judge_offline(changes->second, document, run.index, run.web_path_prefix);
  }
  return {};
}

// A page an include or excerpt-include names by its title, and its space.
struct IncludedPage {
  std::string title;
  std::string space;
  bool operator==(const IncludedPage&) const = default;
};

std::vector<IncludedPage> included_pages(std::string_view markdown, const std::string& own_space) {
  std::vector<IncludedPage> out;
  for (PagePlaceholder& page : included_pages_by_title(markdown))
    out.push_back({std::move(*page.content_title), page.space_key.value_or(own_space)});
  return out;
}

// Each document whose edit includes a page the tree does not hold and the
// server does not either: a broken link, refused as one in the tree is.
// The server is asked for fifty titles a search, a search per space; an
// include the Markdown as pulled held already came from the server as it is.
Result<std::map<fs::path, Error, PathOrder>> missing_include_pages(const Provider& provider, const ApplyRun& run) {
  std::map<fs::path, Error, PathOrder> refused;
  std::map<std::string, std::set<std::string>> wanted;  // by space, folded titles
  std::vector<std::pair<const LocalDocument*, IncludedPage>> asked;
  const auto in_tree = [&](const IncludedPage& page) {
    return std::any_of(run.index.by_dir.begin(), run.index.by_dir.end(), [&](const auto& entry) {
      const IndexedDocument& d = entry.second;
      return (!d.space_key || *d.space_key == page.space) &&
             (folded_title(d.title) == folded_title(page.title) ||
              (d.server_title && folded_title(*d.server_title) == folded_title(page.title)));
    });
  };
  for (const LocalDocument& document : run.documents) {
    const auto changes = run.changes.find(document.dir);
    if (changes == run.changes.end() || !changes->second.storage) continue;
    const auto space = document_space_key(document);
    if (!space) continue;
    const std::vector<IncludedPage> held =
        included_pages(document.sidecar.last_pulled_body_markdown.value_or(""), *space);
    for (IncludedPage& page : included_pages(document.body, *space)) {
      if (in_tree(page) || std::find(held.begin(), held.end(), page) != held.end()) continue;
      wanted[page.space].insert(page.title);
      asked.emplace_back(&document, std::move(page));
    }
  }
  if (asked.empty()) return refused;
  constexpr std::size_t kTitlesPerSearch = 50;
  std::set<std::pair<std::string, std::string>> found;  // space, folded title
  for (const auto& [space_key, titles] : wanted) {
    // A name of its own: a lambda may not capture a structured binding.
    const std::string& space = space_key;
    std::vector<std::string> batch;
    const auto search = [&]() -> Status {
      VM_TRY(hits, provider.search_all_content(
                       fmt::format("space = \"{}\" and title in ({})", escape_cql_string(space), fmt::join(batch, ",")),
                       true));
      for (const SearchResult& hit : hits) found.emplace(space, folded_title(hit.title));
      batch.clear();
      return {};
    };
    for (const std::string& title : titles) {
      batch.push_back(fmt::format("\"{}\"", escape_cql_string(title)));
      if (batch.size() == kTitlesPerSearch) VM_CHECK(search());
    }
    if (!batch.empty()) VM_CHECK(search());
  }
  for (const auto& [document, page] : asked) {
    if (found.contains({page.space, folded_title(page.title)}) || refused.contains(document->dir)) continue;
    refused.emplace(document->dir,
                    unresolved_link_error(*document, fmt::format("the page `{}`, which is neither on the site nor "
                                                                 "a page directory",
                                                                 page.title)));
  }
  return refused;
}

struct RemoteCheck {
  std::optional<ContentRecord> record;
  // The newer remote version is this apply's own write from a stopped run.
  bool already_applied = false;
  // A new document whose content a stopped run created from this intent.
  std::optional<CreateIntent> adopted;
  // The Markdown the edit was merged into, written in its place.
  std::optional<std::string> merged;
  // The body sent for the edit: its conversion, with the blocks it did not
  // touch as the server holds them.
  std::optional<std::string> kept;
  // The document is refused (drift, a conflicting merge, a title taken).
  std::optional<Error> refusal;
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
  // From here on it is an existing page whose changes are judged against
  // what the stopped run sent.
  LocalChanges& changes = run.changes.at(document.dir);
  changes.is_new = false;
  changes.body = changes.storage && sha256_hex(*changes.storage) != intent.storage_sha256;
  changes.parent = changes.parent_id != intent.parent_id;
}

// The title this run gives a page must be free in its space as the server
// compares titles: one search, since CQL's title = matches ignoring case
// where the title listings match exactly.
Status check_title_free(const Provider& provider, const LocalDocument& document, const LocalChanges& changes) {
  if (!sets_title(changes) || document_content_kind(document) != ContentKind::Page) return {};
  const auto space = document_space_key(document);
  if (!space) return {};
  const std::string& title = document.frontmatter.title;
  VM_TRY(found, provider.search_content(fmt::format("space = \"{}\" and type = page and title = \"{}\"",
                                                    escape_cql_string(*space), escape_cql_string(title)),
                                        true, 25, 0));
  for (const SearchResult& hit : found.items) {
    if (hit.kind != ContentKind::Page || hit.id == document.sidecar.content_id) continue;
    if (folded_title(hit.title) == folded_title(title))
      return title_taken_error(document, *space, fmt::format("content {}", hit.id));
  }
  return {};
}

// The remote record of a document this run writes, checked for drift;
// nothing for a new one. Runs beside the reads of other documents.
Result<RemoteCheck> preflight_remote(const Provider& provider, const ApplyRun& run, const LocalDocument& document) {
  if (run.relinked.contains(document.dir) && !run.changes.contains(document.dir)) {
    // Unedited: read again right before its update. Only its version
    // matters now; the body its links are patched in is asked for here, so
    // that read is answered from this one.
    RemoteCheck check;
    const bool patch = patches_links(run, document.dir);
    VM_TRY(remote, provider.get_content(document_content_kind(document), *document.sidecar.content_id, patch));
    if (!run.force && document.sidecar.remote_version != remote.version) {
      if (patch && relink_already_sent(run, document, remote)) {
        check.already_applied = true;
        return check;
      }
      return remote_version_drift_error(document, *document.sidecar.content_id, remote.version);
    }
    return check;
  }
  const LocalChanges& changes = run.changes.at(document.dir);
  if (!document.sidecar.content_id) {
    if (!run.intents.contains(document.dir)) VM_CHECK(check_title_free(provider, document, changes));
    return preflight_created(provider, run, document);
  }
  RemoteCheck check;
  const std::string& content_id = *document.sidecar.content_id;
  if (!changes.content()) {
    // Only its attachments are written: the page itself may have moved on.
    if (!run.force) VM_CHECK(check_attachment_drift(provider, document, content_id, changes, run.delete_remote));
    return check;
  }
  // An unedited body is sent back as the server holds it; an edited one is
  // checked against it.
  auto read = provider.get_content(document_content_kind(document), content_id, true);
  if (!read.ok() && in_trash(document)) {
    // Gone from the current pages: a run stopped before it wrote the page
    // back sent it to the trash (or someone else did), and the trash is what
    // this run asks for.
    const CliError* e = read.error().find_cli_error();
    if (e != nullptr && e->kind == CliErrorKind::NotFound) {
      VM_TRY(trashed, provider.get_trashed_content(document_content_kind(document), content_id));
      check.already_applied = true;
      check.record = std::move(trashed);
      return check;
    }
  }
  VM_TRY(remote, std::move(read));
  if (!run.force && document.sidecar.remote_version != remote.version) {
    if (remote_is_this_apply(document, changes, remote)) {
      check.already_applied = true;
    } else if (auto merged = merged_by_this_apply(run, document, changes, remote, provider.web_base_url())) {
      check.already_applied = true;
      check.merged = std::move(merged);
    } else {
      return remote_version_drift_error(document, content_id, remote.version);
    }
  }
  if (!run.force) {
    if (auto fields = metadata_drift_fields(document, remote); !fields.empty())
      return remote_metadata_drift_error(document, content_id, fields);
    VM_CHECK(check_attachment_drift(provider, document, content_id, changes, run.delete_remote));
  }
  VM_CHECK(check_title_free(provider, document, changes));
  // Only the body pulled tells what of the page nobody edited; a newer one
  // (taken over with --force) is overwritten as it always was.
  if (changes.storage && !check.already_applied && document.sidecar.remote_version == remote.version) {
    // Whatever the check finds is this document's refusal alone.
    const std::string_view stored = remote.body_storage ? std::string_view(*remote.body_storage) : std::string_view();
    auto edited = check_edited_body(document, changes, stored, run.index,
                                    run.allow_lossy, run.web_path_prefix, provider.web_base_url());
    if (!edited.ok()) return RemoteCheck{.refusal = std::move(edited).error()};
    check.merged = std::move(edited->merged);
    check.kept = std::move(edited->kept);
  }
  check.record = std::move(remote);
  return check;
}

// The document's body becomes the Markdown its edit was merged into: that
// is what is converted, sent and written back into "index.md".
Status take_merged_body(ApplyRun& run, LocalDocument& document, std::string merged) {
  document.body = std::move(merged);
  VM_TRY(storage, prepare_body_for_push(document, run.index, run.allow_lossy, run.web_path_prefix));
  if (auto malformed = malformed_storage_error(document, storage)) return std::move(*malformed);
  LocalChanges& changes = run.changes.at(document.dir);
  changes.body = document.sidecar.storage_hash != sha256_hex(storage);
  changes.storage = std::move(storage);
  changes.storage_well_formed = true;
  note_converted_from(run, document,
                      document.body.size() >= kNotedConversionBytes ? std::make_shared<const DocumentIndex>(run.index)
                                                                     : nullptr);
  return {};
}

}  // namespace

void note_converted_from(ApplyRun& run, const LocalDocument& document, std::shared_ptr<const DocumentIndex> links) {
  const auto changes = run.changes.find(document.dir);
  if (changes == run.changes.end() || !changes->second.storage || document.body.size() < kNotedConversionBytes) {
    run.converted_from.erase(document.dir);
    return;
  }
  run.converted_from.insert_or_assign(document.dir, ApplyRun::ConvertedFrom{sha256_hex(document.body), std::move(links)});
}

bool conversion_holds(const ApplyRun& run, const LocalDocument& document) {
  const auto noted = run.converted_from.find(document.dir);
  return noted != run.converted_from.end() && converts_links_alike(*noted->second.links, run.index) &&
         noted->second.markdown_digest == sha256_hex(document.body);
}

Status run_apply_preflight(const Provider& provider, ApplyRun& run) {
  // The local checks go first, document by document, for the documents
  // this run writes; an unchanged one is not converted, read or refused.
  // The remote reads of the documents before the first local failure then
  // run a few at once, and whichever failure comes first in document order
  // is the one reported.
  LocalPreflight local = local_preflight(
      run.documents, run.index,
      {.allow_lossy = run.allow_lossy,
       .delete_remote = run.delete_remote,
       .target = run.target,
       .web_base = [&](const LocalDocument&) { return run.web_path_prefix; },
       .pending = [&](const LocalDocument& document) { return run.intents.contains(document.dir); }});
  // The documents refused locally (an edit reaching past what it touched,
  // an edit nothing stores, a title taken twice in the tree): the remote
  // checks of the others still run, so every refused document is named at
  // once. Each refused document once, in document order; a title taken
  // twice in the tree is named as such, though the server holds it too.
  if (local.tree_failure) return std::move(local.failure);
  // A run with anything to write on a profile that forbids writes is
  // refused before its first request, not as a failure after none.
  if (!local.written.empty() || !local.refusals.empty()) VM_CHECK(provider.check_writable());
  std::map<fs::path, Error, PathOrder> by_dir;
  for (auto& [dir, refusal] : local.refusals) by_dir.emplace(dir, std::move(refusal));
  std::vector<std::size_t> written = std::move(local.written);
  // The index the local checks converted with: it changes from here on.
  std::shared_ptr<const DocumentIndex> converted_with;
  for (std::size_t i : written) {
    const LocalDocument& document = run.documents[i];
    run.changes.emplace(document.dir, std::move(local.changes.at(document.dir)));
    if (document.body.size() < kNotedConversionBytes) continue;
    if (!converted_with) converted_with = std::make_shared<const DocumentIndex>(run.index);
    note_converted_from(run, document, converted_with);
  }
  Status local_failure = std::move(local.failure);
  if (local_failure.ok() && by_dir.empty()) {
    VM_CHECK(refresh_link_titles(provider, run));
    find_relinked_documents(run);
    for (std::size_t i = 0; i < run.documents.size(); ++i)
      if (run.relinked.contains(run.documents[i].dir) && !run.changes.contains(run.documents[i].dir))
        written.push_back(i);
    std::sort(written.begin(), written.end());
  }
  if (local_failure.ok()) {
    VM_TRY(missing, missing_include_pages(provider, run));
    for (auto& [dir, refusal] : missing) by_dir.emplace(dir, std::move(refusal));
  }
  // A document's refusal leaves the checks of the others running; any other
  // failure ends them.
  VM_TRY(checks, map_in_flight(written.size(), kReadsInFlight, [&](std::size_t i) -> Result<RemoteCheck> {
           auto check = preflight_remote(provider, run, run.documents[written[i]]);
           if (check.ok() || !is_page_refusal(check.error())) return check;
           return RemoteCheck{.refusal = std::move(check).error()};
         }));
  for (std::size_t k = 0; k < written.size(); ++k)
    if (checks[k].refusal) by_dir.emplace(run.documents[written[k]].dir, std::move(*checks[k].refusal));
  std::vector<Error> refusals;
  for (const LocalDocument& document : run.documents)
    if (auto refused = by_dir.find(document.dir); refused != by_dir.end())
      refusals.push_back(std::move(refused->second));
  if (!refusals.empty()) return refused_documents_error(std::move(refusals));
  VM_CHECK(std::move(local_failure));
  for (std::size_t k = 0; k < written.size(); ++k) {
    LocalDocument& document = run.documents[written[k]];
    RemoteCheck& check = checks[k];
    if (check.adopted) adopt_created(run, document, *check.adopted, *check.record);
    if (check.merged) VM_CHECK(take_merged_body(run, document, std::move(*check.merged)));
    if (check.kept) run.kept_bodies.insert_or_assign(document.dir, std::move(*check.kept));
    const auto& content_id = document.sidecar.content_id;
    if (check.already_applied) run.already_applied.insert(*content_id);
    if (check.record) run.preflight_records.insert_or_assign(*content_id, std::move(*check.record));
  }
  // Today's push of each Markdown as pulled served the checks alone.
  for (auto& [dir, changes] : run.changes) {
    changes.pulled_storage.reset();
    changes.pulled_storage_digest.reset();
  }
  // An adopted content may be one another page directory already tracks.
  if (!run.adopted.empty())
    if (auto duplicate = duplicate_tracking_error(run.documents)) return std::move(*duplicate);
  return {};
}

}  // namespace velmora
