#include "sync/pull.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <system_error>
#include <utility>

#include "markdown/pull/storage_to_markdown.h"
#include "records/utf8.h"
#include "provider/in_flight.h"
#include "sync/file_names.h"
#include "sync/folds.h"
#include "sync/page_dir.h"
#include "sync/plan.h"
#include "sync/pull_destination.h"
#include "sync/pull_fingerprint.h"
#include "sync/pull_kept.h"
#include "sync/fault_point.h"
#include "sync/failures.h"
#include "sync/pull_conversion.h"
#include "sync/pull_layout.h"
#include "sync/pull_proof.h"
#include "sync/link_text.h"
#include "sync/pull_links.h"
#include "sync/push_links.h"
#include "sync/reserved_names.h"
#include "sync/sync_root.h"
#include "sync/tree.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// A directory of the snapshot, made by one mkdir where its parent is there
// already (a page lies below its parent's directory); where the parent is
// not there yet, with its missing ancestors.
Status make_directory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  const int made = errno;
  struct stat st {};
  if (made == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  std::error_code ec;
  if (made == ENOENT) fs::create_directories(dir, ec);
  else ec.assign(made, std::generic_category());
  if (ec) return Error::io(ec.value()).context(fmt::format("failed to create {}", dir.string()));
  return {};
}

// Below the snapshot root, component by component, with no ".." that could
// climb back out of it.
bool inside_snapshot(const fs::path& dir, const fs::path& snapshot) {
  if (!path_has_prefix(dir, snapshot)) return false;
  for (const auto& part : dir.lexically_relative(snapshot))
    if (part == "..") return false;
  return true;
}

// A remote attachment named like a sync file would turn its attachments
// folder into a page directory; it is left on the server and named here.
void warn_reserved_attachment_skipped(const ContentRecord& record, std::string_view name) {
  fmt::print(stderr, "warning: skipped attachment `{}` of `{}` (content {}): the name is reserved for sync files\n",
             replace_invalid_utf8(name), replace_invalid_utf8(record.title), record.id);
}

// A name over the file-name limit cannot be written as a file; the
// attachment is left on the server and named here.
void warn_long_attachment_skipped(const ContentRecord& record, std::string_view name) {
  fmt::print(stderr,
             "warning: skipped attachment `{}` of `{}` (content {}): the name is {} bytes long, more than the {} a "
             "file name may hold\n",
             replace_invalid_utf8(name), replace_invalid_utf8(record.title), record.id, name.size(),
             kMaxFileNameBytes);
}

// One file per name: a second attachment of the same title is left on the
// server, and apply never replaces either of them.
void warn_shared_attachment_title(const ContentRecord& record, std::string_view name) {
  fmt::print(stderr,
             "warning: attachments of `{}` (content {}) share the name `{}`; only the first was pulled, and apply "
             "will not replace either\n",
             replace_invalid_utf8(record.title), record.id, replace_invalid_utf8(name));
}

struct PulledAttachments {
  std::vector<AttachmentRecord> attachments;
  std::map<std::string, AttachmentState> attachment_map;
  // Attachments left on the server, printed once the reads are done so the
  // warnings come in content order.
  std::vector<std::string> reserved_skipped;
  std::vector<std::string> long_skipped;
  std::vector<std::string> shared_titles;
};

// One content's attachments: listed, each downloaded and written into the
// content's attachments directory, which is created even when it stays empty.
Result<PulledAttachments> pull_attachments(const Provider& provider, const std::string& id, const fs::path& dir) {
  PulledAttachments out;
  VM_TRY(attachments, provider.list_attachments(id));
  const fs::path attachments_dir = dir / kAttachmentsDirName;
  VM_CHECK(make_directory(dir));
  VM_CHECK(make_directory(attachments_dir));
  for (const auto& attachment : attachments) {
    if (is_reserved_sync_name(attachment.title)) {
      out.reserved_skipped.push_back(attachment.title);
      continue;
    }
    if (!fits_file_name_limit(attachment.title)) {
      out.long_skipped.push_back(attachment.title);
      continue;
    }
    if (auto kept = out.attachment_map.find(attachment.title); kept != out.attachment_map.end()) {
      // Plan must know apply will not upload over it.
      kept->second.shared_title = true;
      out.shared_titles.push_back(attachment.title);
      continue;
    }
    if (!is_safe_file_name(attachment.title))
      return Error::cli(CliErrorKind::Api,
                        fmt::format("remote attachment name `{}` is not a safe file name", attachment.title));
    VM_TRY(bytes, provider.download_attachment(id, attachment.id));
    const fs::path file = attachments_dir / attachment.title;
    VM_CHECK(write_new_file(file, bytes, 0666).context(fmt::format("failed to write {}", file.string())));
    AttachmentState state;
    state.id = attachment.id;
    state.file_name = attachment.title;
    state.remote_version = attachment.version;
    state.media_type = attachment.media_type;
    state.sha256 = sha256_hex(bytes);
    out.attachment_map.insert_or_assign(attachment.title, std::move(state));
  }
  out.attachments = std::move(attachments);
  return out;
}

}  // namespace

std::string document_web_path_prefix(const LocalDocument& document,
                                     const std::optional<std::string>& override_prefix) {
  if (override_prefix) return *override_prefix;
  return sidecar_web_path_prefix(document.sidecar);
}

Result<std::vector<fs::path>> pull_content_tree(const Provider& provider, std::string_view reference,
                                                const fs::path& destination, bool tree, bool force) {
  VM_CHECK(check_pull_destination(destination, force));
  remove_own_leftover_pull_folders(destination);
  VM_TRY(checked_state, pull_destination_state(destination));
  VM_TRY(id, provider.resolve_page_ref(reference));
  VM_TRY(root, provider.get_content(ContentKind::Page, id, true));
  std::vector<ContentRecord> records;
  records.push_back(std::move(root));
  if (tree) {
    VM_TRY(children, provider.list_child_pages(id, true));
    for (auto& child : children) records.push_back(std::move(child));
  }
  return write_pull_snapshot(std::move(records), provider, destination, std::move(checked_state));
}

Result<std::vector<fs::path>> write_pull_snapshot(std::vector<ContentRecord> records, const Provider& provider,
                                                  const fs::path& destination, std::optional<std::string> checked_state) {
  // The tree is built under the destination's normal form, so the storage
  // recorded now is what plan computes later whatever the path is called;
  // the installed paths are reported in the spelling given.
  const fs::path root = normalize_sync_root(destination);
  if (!checked_state) {
    VM_TRY(state, pull_destination_state(destination));
    checked_state = std::move(state);
  }
  // Staging, beside the destination so the final swap is one rename.
  const fs::path parent = pull_parent_directory(root);
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error::io(ec.value()).context(fmt::format("failed to create {}", parent.string()));
  }
  // What stopped pulls of this destination left goes first (the callers
  // that take the destination's state early remove it before that: a
  // stopped pull's snapshot shares the kept files, and removing it moves
  // their change times on); the staging folder is removed with everything
  // in it when the writer returns.
  remove_own_leftover_pull_folders(destination);
  auto staging = PullWorkFolder::create(root, PullWorkFolder::Kind::Staging);
  if (!staging.ok())
    return std::move(staging).error().context(fmt::format("failed to stage pull beside {}", destination.string()));
  const fs::path snapshot = staging->path() / "snapshot";

  // The records, layout and attachment listings live in this block only.
  // Each body is held as received until its page is converted, once the
  // document index can resolve links between pulled pages: then it is pushed
  // back and measured against what was received, and the page is written.
  std::vector<fs::path> written;
  {
    // Layout.
    std::map<std::string, ContentRecord> contents;
    for (auto& record : records) {
      // A body read from JSON carries the slack of its growth; it is held
      // until its page is converted.
      if (record.body_storage) record.body_storage->shrink_to_fit();
      // Nothing the pull writes reads the content's address.
      record.web_url.reset();
      std::string id = record.id;
      contents.insert_or_assign(std::move(id), std::move(record));
    }
    std::vector<ContentRecord>().swap(records);
    const PullLayout layout = plan_pull_layout(snapshot, contents);
    {
      // By the directory's text, repeated "/" made one: equal so exactly
      // when the paths are.
      std::unordered_map<std::string, const std::string*> owners;
      owners.reserve(layout.size());
      std::string buffer;
      for (const auto& [id, dir] : layout) {
        if (!inside_snapshot(dir, snapshot))
          return Error::cli(CliErrorKind::Api,
                            fmt::format("remote content {} produced a path outside the pull snapshot", id));
        auto [it, inserted] = owners.emplace(link_text::single_slashes(dir, buffer), &id);
        if (!inserted)
          return Error::cli(CliErrorKind::Conflict,
                            fmt::format("remote content IDs {} and {} map to the same local path {}", *it->second, id,
                                        dir));
      }
    }

    // An empty pull installs an empty directory rather than failing on a
    // snapshot that never came into being.
    {
      std::error_code ec;
      fs::create_directories(snapshot, ec);
      if (ec) return Error::io(ec.value()).context(fmt::format("failed to create {}", snapshot.string()));
    }

    PullConversion conversion(
        contents, layout, PulledSite{provider.provider_kind(), provider.web_path_prefix(), provider.site_url()},
        provider.web_base_url());

    // The reads of every content (attachment listing and downloads, written
    // straight into its attachments directory) run a few contents at once; the
    // documents are then written one after the other, in content-ID order.
    std::vector<ContentRecord*> ordered;
    ordered.reserve(contents.size());
    for (auto& [id, record] : contents) ordered.push_back(&record);
    VM_TRY(fetched, map_in_flight(ordered.size(), kReadsInFlight, [&](std::size_t i) {
             return pull_attachments(provider, ordered[i]->id, layout.at(ordered[i]->id));
           }));
    // A link to another page's attachment names a file of its directory
    // only where pull writes that file.
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      std::set<std::string> names;
      for (const auto& [name, state] : fetched[i].attachment_map) names.insert(name);
      conversion.set_attachments(ordered[i]->id, std::move(names));
    }
    written.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      ContentRecord& record = *ordered[i];
      for (const auto& name : fetched[i].reserved_skipped) warn_reserved_attachment_skipped(record, name);
      for (const auto& name : fetched[i].long_skipped) warn_long_attachment_skipped(record, name);
      for (const auto& name : fetched[i].shared_titles) warn_shared_attachment_title(record, name);

      LocalDocument doc = conversion.document(record);
      Sidecar& sc = doc.sidecar;
      sc.attachment_map = std::move(fetched[i].attachment_map);
      sc.last_sync_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
      // Nothing reads the storage body after this page: it goes with it.
      const std::string body_storage = std::move(record.body_storage).value_or("");
      record.body_storage.reset();
      sc.remote_storage_hash = sha256_hex(body_storage);
      // The body converted, proven by its push; the storage that push gives
      // is the page's storage hash.
      VM_TRY(body, conversion.body(record, doc, body_storage, fetched[i].attachments)
                       .context(fmt::format("page \"{}\" does not convert back", doc.frontmatter.title)));
      sc.last_pulled_hash = markdown_hash(body.markdown);
      // A push that gives back the body's own bytes has its hash already.
      sc.storage_hash = body.storage == body_storage ? *sc.remote_storage_hash : sha256_hex(body.storage);
      // The verdict plan and apply read offline.
      if (body.proven) sc.storage_proof = StorageProof{*sc.storage_hash, *sc.remote_storage_hash};
      sc.last_pulled_body_markdown = body.markdown;
      doc.body = std::move(body.markdown);
      name_page_files(doc);
      VM_CHECK(write_new_page_dir(doc));
      written.push_back(doc.dir);
      fetched[i] = {};
    }
  }

  VM_CHECK(sync_file_system_of(snapshot));
  // Whatever was saved into the destination while the pull ran stays.
  fault_point("pull:before-swap");
  VM_TRY(state_now, pull_destination_state(destination));
  if (state_now != *checked_state) return pull_destination_changed_error(destination);
  std::vector<std::string> written_at_root;
  VM_TRY(kept, entries_pull_did_not_write(root, &written_at_root));
  // What pull did not write stays where it is; only what lies in an entry
  // the swap replaces goes into the new tree too, linked, not moved: the
  // destination holds it until that entry is swapped, the new tree from then
  // on.
  std::vector<KeptEntry> linked;
  for (const auto& entry : kept) {
    struct stat st {};
    const bool stays = std::next(entry.path.begin()) == entry.path.end() &&
                       ::lstat((snapshot / entry.path).c_str(), &st) != 0;
    if (!stays) linked.push_back(entry);
  }
  if (!linked.empty()) {
    std::vector<fs::path> linked_paths;
    for (const auto& entry : linked) linked_paths.push_back(entry.path);
    VM_TRY(linked_before, entries_state(root, linked_paths));
    VM_CHECK(keep_in_snapshot(root, snapshot, linked));
    fault_point("pull:after-keep");
    VM_CHECK(sync_file_system_of(snapshot));
    VM_TRY(linked_now, entries_state(root, linked_paths));
    if (linked_now != linked_before) return pull_destination_changed_error(destination);
  }
  SwapOptions swap;
  swap.written = std::set<std::string>(written_at_root.begin(), written_at_root.end());
  if (auto installed = install_pull_snapshot(snapshot, root, swap); !installed.ok()) {
    // A swap it could neither finish nor undo needs the new entries staged.
    if (pull_swap_pending(root)) staging->keep();
    return std::move(installed).error();
  }
  fmt::print(stderr, "{}", kept_entries_warning(destination, kept));
  return check_staged_paths(std::move(written), snapshot, destination);
}

}  // namespace velmora
