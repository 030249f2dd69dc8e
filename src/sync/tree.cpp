#include "sync/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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

// A directory read through its descriptor, which it closes, into a buffer
// it is lent: listed with getdents64 straight from the descriptor (a
// directory stream would check and flag the descriptor again, three calls
// more for each directory, and take a buffer of its own).
class DirEntries {
 public:
  struct Entry {
    std::string_view name;
    unsigned char type;  // DT_UNKNOWN where the file system does not tell
  };

  DirEntries(int fd, char* buffer, std::size_t size) : fd_(fd), buffer_(buffer), size_(size) {}
  DirEntries(DirEntries&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), buffer_(other.buffer_), size_(other.size_), at_(other.at_),
        filled_(other.filled_) {}
  DirEntries(const DirEntries&) = delete;
  DirEntries& operator=(const DirEntries&) = delete;
  DirEntries& operator=(DirEntries&&) = delete;
  ~DirEntries() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

  // The next entry ("." and ".." among them): 1, or 0 at the end, or the
  // failure's errno negated.
  int next(Entry& entry) {
    if (at_ == filled_) {
      const ssize_t n = ::getdents64(fd_, buffer_, size_);
      if (n < 0) return -errno;
      if (n == 0) return 0;
      at_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const auto* record = reinterpret_cast<const dirent64*>(buffer_ + at_);
    at_ += record->d_reclen;
    entry.name = record->d_name;
    entry.type = record->d_type;
    return 1;
  }

 private:
  int fd_;
  char* buffer_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// Walks the tree below (and including) `root` depth first, each directory
// read through its descriptor and its path kept as text, and adds every
// directory that holds a regular file named index.md to `pages`. The root
// is opened even when it is a symbolic link; links below it are never
// followed, and nothing in an attachments folder is looked at. Returns the
// errno of a failure, or 0.
int walk_page_dirs(const std::string& root, std::vector<TreePath>& pages) {
  constexpr std::size_t kBufferSize = 8192;
  struct OpenDir {
    DirEntries entries;
    std::string path;
  };
  std::vector<OpenDir> open;
  // A listing buffer for each depth, kept as the walk goes up and down.
  std::vector<std::unique_ptr<char[]>> buffers;
  const auto open_dir = [&](int at, const char* name, std::string path) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at == AT_FDCWD ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno;
    if (buffers.size() == open.size()) buffers.push_back(std::make_unique<char[]>(kBufferSize));
    open.push_back(OpenDir{DirEntries(fd, buffers[open.size()].get(), kBufferSize), std::move(path)});
    return 0;
  };
  if (const int e = open_dir(AT_FDCWD, root.c_str(), root); e != 0) return e;
  while (!open.empty()) {
    DirEntries::Entry entry;
    if (const int r = open.back().entries.next(entry); r <= 0) {
      if (r < 0) return -r;
      open.pop_back();
      continue;
    }
    const std::string_view name = entry.name;
    // Nothing in an attachments folder is a page, whatever it is called.
    if (name == "." || name == ".." || name == kAttachmentsDirName) continue;
    const int at = open.back().entries.fd();
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(at, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG && name == kIndexFileName) {
      pages.emplace_back(std::string_view(open.back().path));
      continue;
    }
    if (type != DT_DIR) continue;
    std::string path = joined_path(open.back().path, name);
    if (const int e = open_dir(at, name.data(), std::move(path)); e != 0) return e;
  }
  return 0;
}

// The directories open along the path of the last page read, outermost
// first, each with its path; closed as the pages leave them.
class OpenAncestors {
 public:
  OpenAncestors() = default;
  OpenAncestors(const OpenAncestors&) = delete;
  OpenAncestors& operator=(const OpenAncestors&) = delete;
  ~OpenAncestors() {
    while (!open_.empty()) leave();
  }

  // Opens `dir` (below the innermost directory still open above it, or
  // `first`: by its whole path, following a link) and holds it open.
  // Returns the errno of a failure, or 0.
  int enter(const TreePath& dir, bool first) {
    const std::string_view text = dir.native();
    while (!open_.empty() && !holds(open_.back().path.native(), text)) leave();
    int fd;
    if (first || open_.empty()) {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (first ? 0 : O_NOFOLLOW));
    } else {
      const std::string_view above = open_.back().path.native();
      const std::string rest(text.substr(above.size() + (above.ends_with('/') ? 0 : 1)));
      fd = ::openat(open_.back().fd, rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) return errno;
    open_.push_back(Held{dir, fd});
    return 0;
  }

  int innermost() const { return open_.back().fd; }

 private:
  struct Held {
    TreePath path;
    int fd;
  };

  // Whether `dir` lies below `above` (texts as the walk joined them).
  static bool holds(std::string_view above, std::string_view dir) {
    return dir.size() > above.size() && dir.starts_with(above) && (above.ends_with('/') || dir[above.size()] == '/');
  }

  void leave() {
    ::close(open_.back().fd);
    open_.pop_back();
  }

  std::vector<Held> open_;
};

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

  // The page directories are found first, then read in path order, each
  // opened once: the documents are read straight into a vector of their
  // number, never held twice nor moved into order.
  std::vector<TreePath> pages;
  if (const int walk_errno = walk_page_dirs(walk_root.native(), pages); walk_errno != 0)
    return scan_error(std::error_code(walk_errno, std::generic_category()));
  std::sort(pages.begin(), pages.end(),
            [](const TreePath& a, const TreePath& b) { return compare_path_texts(a.native(), b.native()) < 0; });

  std::vector<SyncTreeEntry> entries;
  if (documents) documents->reserve(documents->size() + pages.size());
  else entries.reserve(pages.size());
  if (digests) digests->reserve(digests->size() + pages.size());
  // In path order a page comes after the pages above it: each is opened
  // from the nearest of them still open (the root first), by the names
  // below it, as the walk found it (the root as given, which may be a
  // link; no link below it).
  OpenAncestors open;
  if (const int e = open.enter(TreePath(walk_root), true); e != 0)
    return scan_error(std::error_code(e, std::generic_category()));
  for (TreePath& dir : pages) {
    if (dir.native() != walk_root.native()) {
      if (const int e = open.enter(dir, false); e != 0) return scan_error(std::error_code(e, std::generic_category()));
    }
    PageFileDigests read;
    auto page = read_page_dir_files(std::move(dir), digests ? &read : nullptr, open.innermost());
    if (!page.ok()) return std::move(page).error();
    LocalDocument& document = *page;
    // A caller that keeps the documents has their entries in them. It may
    // let the files' paths go (`write_state_released`): then they are not
    // made at all.
    if (documents) {
      if (on_read) on_read(document);
      if (!document.write_state_released) name_page_files(document);
      documents->push_back(std::move(document));
      if (digests) digests->push_back(std::move(read));
      continue;
    }
    name_page_files(document);
    fs::path dir_path = document.dir.path();
    SyncTreeEntry found;
    found.index_path = document.index_path;
    found.sidecar_path = document.sidecar_path;
    found.title = document.frontmatter.title;
    if (dir_path.has_parent_path()) found.parent_dir = dir_path.parent_path();
    found.content_id = document.sidecar.content_id;
    found.is_blog = document.frontmatter.type == "blogpost" || document.frontmatter.type == "blog";
    found.dir = std::move(dir_path);
    entries.push_back(std::move(found));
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
  // Given as it reads normalised, what lies below it is spelt as read.
  const std::string_view given_normal = given.native() == scope.native() ? scope.native() : std::string_view();
  for (LocalDocument& document : documents) {
    // Spelt as read, it stays empty (shown_dir() is then `dir`): a large
    // tree holds no second copy of every directory.
    if (!given_normal.empty() && path_within(document.dir.native(), given_normal)) {
      document.shown_dir = TreePath();
      continue;
    }
    std::string shown = dir_as_given(document.dir.native(), scope.native(), given.native());
    document.shown_dir = shown == document.dir.native() ? TreePath() : TreePath(shown);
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
  made_single_.clear();
  entries_.reserve(map.size());
  std::string buffer;
  for (auto& [dir, entry] : map) {
    std::string_view key = link_text::single_slashes(dir.native(), buffer);
    if (key.data() == buffer.data()) key = made_single_.emplace_back(buffer);
    entries_.emplace(key, &entry);
  }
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
  // Documents come in path order, as the tree is loaded: each goes in at
  // the end, found by one comparison.
  for (const LocalDocument& doc : documents)
    index.by_dir.insert_or_assign(index.by_dir.end(), doc.dir, indexed_document(doc));
  index.hashed.assign(index.by_dir);
  return index;
}

Result<LocalAttachments> scan_local_attachments(const fs::path& dir, bool* folder) {
  LocalAttachments attachments;
  if (folder) *folder = false;
  fs::path root = dir / kAttachmentsDirName;
  // Most pages have no attachments folder or an empty one: told by one open
  // and one listing. Anything else (a link reads here as not a directory)
  // is looked at as below.
  if (const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    alignas(dirent64) char buffer[2048];
    DirEntries entries(fd, buffer, sizeof buffer);
    DirEntries::Entry entry;
    int r;
    while ((r = entries.next(entry)) > 0 && (entry.name == "." || entry.name == "..")) {
    }
    if (r == 0) {
      if (folder) *folder = true;
      return attachments;
    }
  } else if (errno == ENOENT) {
    return attachments;
  }
  std::error_code ec;
  // Never through a link: its target lies outside the tree and would be
  // uploaded as if it were the page's own file.
  auto root_status = fs::symlink_status(root, ec);
  if (ec) return attachments;
  if (fs::is_symlink(root_status)) return attachment_symlink_error(root);
  // A regular file named "attachments" has nothing below it to walk.
  if (!fs::is_directory(root_status)) return attachments;
  if (folder) *folder = true;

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
