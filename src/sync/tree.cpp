#include "sync/tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

#include "records/utf8.h"
#include "sync/failures.h"
#include "sync/file_names.h"
#include "sync/link_text.h"
#include "sync/folds.h"
#include "sync/reserved_names.h"
#include "sync/sync_root.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

Error io_error(const std::error_code& ec) { return Error::io(ec.value() != 0 ? ec.value() : EIO); }

Error attachment_symlink_error(const fs::path& path) {
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("attachment path `{}` is a symbolic link", path_text(spelt_as_given(path))),
                    "replace the link with a copy of the file you mean to attach");
}

// Item order[k] of `items` moved to k, in place: each cycle of the
// permutation followed once, so a large tree is never held twice. An empty
// vector (none were kept) is left so.
template <typename T>
void put_in_order(std::vector<T>& items, const std::vector<std::size_t>& order) {
  if (items.size() != order.size()) return;
  std::vector<bool> placed(items.size(), false);
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (placed[start]) continue;
    T held = std::move(items[start]);
    for (std::size_t k = start;;) {
      placed[k] = true;
      const std::size_t from = order[k];
      if (from == start) {
        items[k] = std::move(held);
        break;
      }
      items[k] = std::move(items[from]);
      k = from;
    }
  }
}

// The scan, in path order; with `documents`, each page directory read is
// kept there instead of an entry (no entries are returned), so nothing
// needs to be read a second time; with `digests` as well, what its files
// held.
Result<std::vector<SyncTreeEntry>> scan_tree(const fs::path& root, std::vector<LocalDocument>* documents,
                                             std::vector<PageFileDigests>* digests,
                                             const std::function<void(LocalDocument&)>& on_read = nullptr) {
  // Messages name the path as the user gave it; every entry is found under
  // its normal form, so documents, the index and link lookups share keys.
  const fs::path walk_root = normalize_sync_root(root);
  std::error_code ec;
  auto root_status = fs::status(walk_root, ec);
  if (ec) {
    return Error::cli(CliErrorKind::NotFound, fmt::format("sync path `{}` does not exist", path_text(root)));
  }
  if (!fs::is_directory(root_status)) {
    return Error::cli(CliErrorKind::InvalidInput, fmt::format("sync path `{}` is not a directory", path_text(root)));
  }
  auto scan_error = [&root](const std::error_code& code) {
    return io_error(code).context(fmt::format("failed to scan `{}`", path_text(root)));
  };

  std::vector<SyncTreeEntry> entries;
  // Read into pieces of their own, then moved once into vectors of their
  // size: a vector grown by doubling would leave every smaller copy behind
  // as heap that stays with the process.
  std::deque<LocalDocument> read_documents;
  std::deque<PageFileDigests> read_digests;
  // The root itself is opened even when it is a symbolic link; links below
  // it are never followed (directory_options::none).
  fs::recursive_directory_iterator it(walk_root, fs::directory_options::none, ec);
  if (ec) return scan_error(ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return scan_error(ec);
    const fs::directory_entry& entry = *it;
    // Nothing in an attachments folder is a page, whatever it is called.
    if (entry.path().filename().native() == kAttachmentsDirName) {
      it.disable_recursion_pending();
      continue;
    }
    if (entry.path().filename().native() != kIndexFileName) continue;
    auto type = entry.symlink_status(ec).type();
    if (ec) return scan_error(ec);
    if (type != fs::file_type::regular) continue;

    fs::path dir = entry.path().parent_path();
    PageFileDigests read;
    // Read as the user spelt the path, which its messages name; kept under
    // its normal form.
    const fs::path spelt = spelt_as_given(dir);
    VM_TRY(document, read_page_dir(spelt, digests ? &read : nullptr));
    if (spelt.native() != dir.native()) {
      document.dir = dir;
      name_page_files(document);
    }
    // A caller that keeps the documents has their entries in them.
    if (documents) {
      if (on_read) on_read(document);
      read_documents.push_back(std::move(document));
      if (digests) read_digests.push_back(std::move(read));
      continue;
    }
    SyncTreeEntry found;
    found.index_path = document.index_path;
    found.sidecar_path = document.sidecar_path;
    found.title = document.frontmatter.title;
    if (dir.has_parent_path()) found.parent_dir = dir.parent_path();
    found.content_id = document.sidecar.content_id;
    found.is_blog = document.frontmatter.type == "blogpost" || document.frontmatter.type == "blog";
    found.dir = std::move(dir);
    entries.push_back(std::move(found));
  }
  if (ec) return scan_error(ec);
  const std::size_t count = documents ? read_documents.size() : entries.size();
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto dir_of = [&](std::size_t i) -> const fs::path& { return documents ? read_documents[i].dir : entries[i].dir; };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return PathOrder{}(dir_of(a), dir_of(b)); });
  put_in_order(entries, order);
  if (documents) {
    documents->reserve(documents->size() + count);
    for (std::size_t i : order) documents->push_back(std::move(read_documents[i]));
  }
  if (digests) {
    digests->reserve(digests->size() + read_digests.size());
    for (std::size_t i : order) digests->push_back(std::move(read_digests[i]));
  }
  return entries;
}

}  // namespace

Result<std::vector<SyncTreeEntry>> scan_sync_tree(const fs::path& root) {
  return scan_tree(root, nullptr, nullptr);
}

Result<std::vector<LocalDocument>> load_local_documents(const fs::path& root,
                                                        std::vector<PageFileDigests>* digests,
                                                        const std::function<void(LocalDocument&)>& on_read) {
  std::vector<LocalDocument> documents;
  if (digests) digests->clear();
  VM_TRY(entries, scan_tree(root, &documents, digests, on_read));
  (void)entries;
  if (documents.empty()) {
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("sync path `{}` contains no index.md documents", path_text(root)),
                      "run `velmora pull ...` first or point PATH at a pulled Markdown tree");
  }
  return documents;
}

void spell_as_given(std::vector<LocalDocument>& documents, const fs::path& given) {
  const fs::path scope = normalize_sync_root(given);
  for (LocalDocument& document : documents) {
    fs::path shown = as_given(document.dir, scope, given);
    // Spelt as read, it stays empty (shown_dir() is then `dir`): a large
    // tree holds no second copy of every directory. (A cleared path would
    // keep its components' room.)
    document.shown_dir = shown.native() == document.dir.native() ? fs::path() : std::move(shown);
  }
}

Status validate_sync_tree(const fs::path& root) {
  VM_TRY(documents, load_local_documents(root));
  (void)documents;
  return ok_status();
}

std::optional<std::string> document_space_key(const LocalDocument& document) {
  if (document.sidecar.space_key) return document.sidecar.space_key;
  auto it = document.frontmatter.properties.find("space_key");
  if (it != document.frontmatter.properties.end() && it->second.is_string()) return it->second.get<std::string>();
  return std::nullopt;
}

void DirectoryHash::assign(DocumentMap& map) {
  entries_.clear();
  entries_.reserve(map.size());
  std::string buffer;
  for (auto& [dir, entry] : map) entries_.emplace(link_text::single_slashes(dir.native(), buffer), &entry);
}

IndexedDocument* DirectoryHash::find(std::string_view dir) const {
  std::string buffer;
  const auto it = entries_.find(link_text::single_slashes(dir, buffer));
  return it == entries_.end() ? nullptr : it->second;
}

const IndexedDocument* DocumentIndex::find_dir(std::string_view dir) const {
  if (hashed.fits(by_dir)) return hashed.find(dir);
  auto it = by_dir.find(fs::path(dir));
  return it == by_dir.end() ? nullptr : &it->second;
}

const IndexedDocument* DocumentIndex::find_index_path(const fs::path& path) const {
  if (path.filename().native() != kIndexFileName) return nullptr;
  return find_dir(path.parent_path().native());
}

IndexedDocument* DocumentIndex::find_index_path(const fs::path& path) {
  return const_cast<IndexedDocument*>(std::as_const(*this).find_index_path(path));
}

IndexedDocument indexed_document(const LocalDocument& doc) {
  // A new page's own space is known before it is created, so its links
  // to pages of that space are written as they will stay.
  IndexedDocument entry{doc.dir,           doc.frontmatter.title,          doc.sidecar.content_id,
                        document_space_key(doc), doc.sidecar.last_pulled_title, doc.sidecar.site_url,
                        doc.sidecar.provider,    doc.sidecar.last_pulled_title};
  for (const auto& [name, state] : doc.sidecar.attachment_map) entry.attachments.push_back(name);
  return entry;
}

DocumentIndex index_documents(const std::vector<LocalDocument>& documents) {
  DocumentIndex index;
  for (const LocalDocument& doc : documents) index.by_dir.insert_or_assign(doc.dir, indexed_document(doc));
  index.hashed.assign(index.by_dir);
  return index;
}

Result<LocalAttachments> scan_local_attachments(const fs::path& dir) {
  LocalAttachments attachments;
  fs::path root = dir / kAttachmentsDirName;
  std::error_code ec;
  // Never through a link: its target lies outside the tree and would be
  // uploaded as if it were the page's own file.
  auto root_status = fs::symlink_status(root, ec);
  if (ec) return attachments;
  if (fs::is_symlink(root_status)) return attachment_symlink_error(root);
  // A regular file named "attachments" has nothing below it to walk.
  if (!fs::is_directory(root_status)) return attachments;

  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return io_error(ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return io_error(ec);
    const fs::path& path = it->path();
    // Files named like the sync's own are never attachments.
    if (is_reserved_sync_name(path.filename().native())) {
      if (it->symlink_status(ec).type() == fs::file_type::directory) it.disable_recursion_pending();
      if (ec) return io_error(ec);
      warn_reserved_local_attachment(path);
      continue;
    }
    auto type = it->symlink_status(ec).type();
    if (ec) return io_error(ec);
    if (type == fs::file_type::symlink) return attachment_symlink_error(path);
    if (type != fs::file_type::regular) {
      return Error::cli(CliErrorKind::InvalidInput,
                        fmt::format("attachment path `{}` is not a regular file", path_text(spelt_as_given(path))),
                        "place attachment files directly in the page's attachments directory");
    }
    auto bytes = read_file_bytes(path);
    if (!bytes.ok())
      return std::move(bytes).error().context(fmt::format("failed to read {}", path_text(spelt_as_given(path))));
    std::string name = path.filename().native();
    if (name.empty() || !is_valid_utf8(name)) return attachment_without_file_name_error(spelt_as_given(path));
    // Over the limit, where a file system allows it, the name would be
    // uploaded and then skipped by every pull: one rule both ways.
    if (!is_safe_file_name(name) || !fits_file_name_limit(name)) {
      return Error::cli(CliErrorKind::InvalidInput,
                        fmt::format("local attachment name `{}` is not a portable safe file name", name));
    }
    attachments.insert_or_assign(std::move(name), sha256_hex(*bytes));
  }
  if (ec) return io_error(ec);
  return attachments;
}

}  // namespace velmora
