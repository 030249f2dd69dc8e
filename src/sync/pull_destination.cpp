#include "sync/pull_destination.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <random>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include "records/plan.h"
#include "records/utf8.h"
#include "sync/apply_intent.h"
#include "sync/failures.h"
#include "sync/fault_point.h"
#include "sync/folds.h"
#include "sync/page_dir.h"
#include "sync/plan.h"
#include "sync/pull_kept.h"
#include "sync/sync_root.h"
#include "sync/tree.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Drops empty trailing components ("a/b/" has one after "b").
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) out.push_back(c);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// "docs/" names the directory "docs": its parent is "" and an lstat of it
// must not resolve a link through the trailing separator.
fs::path without_trailing_separators(const fs::path& p) {
  fs::path out = p;
  while (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

constexpr std::string_view kStagingPrefix = ".velmora-pull-";
constexpr std::string_view kBackupPrefix = ".velmora-backup-";
constexpr std::size_t kOwnerKeyLength = 12;
constexpr std::size_t kRandomLength = 6;

// What ties a work folder to its destination among the entries beside it:
// the start of the hash of the destination's name.
std::string owner_key_of_name(std::string_view name) { return sha256_hex(name).substr(0, kOwnerKeyLength); }

std::string owner_key(const fs::path& destination) {
  return owner_key_of_name(normalize_sync_root(destination).filename().string());
}

// The file in a backup that names, by its last component, the destination
// whose tree the backup holds: a hint that restores it needs that name, and
// a missing destination cannot be found again from the key alone.
constexpr const char* kBackupDestinationFile = "destination";

std::string destination_name(const fs::path& destination) {
  return normalize_sync_root(destination).filename().string();
}

// Flushed before the tree moves in, so a backup that holds a tree names it.
void record_backup_destination(const fs::path& backup, const fs::path& destination) {
  const std::string name = destination_name(destination);
  const fs::path file = backup / kBackupDestinationFile;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) ::unlink(file.c_str());
}

// The destination a backup names, when it names one its key agrees with.
std::optional<std::string> recorded_backup_destination(const fs::path& backup,
                                                       const std::optional<std::string>& key);

struct WorkFolderName {
  bool backup = false;
  std::optional<std::string> owner_key;  // none for an older name
};

std::optional<WorkFolderName> parse_work_folder_name(std::string_view name) {
  WorkFolderName out;
  out.backup = name.starts_with(kBackupPrefix);
  if (!out.backup && !name.starts_with(kStagingPrefix)) return std::nullopt;
  const std::string_view rest = name.substr((out.backup ? kBackupPrefix : kStagingPrefix).size());
  const std::string_view key = rest.substr(0, kOwnerKeyLength);
  const bool keyed = rest.size() == kOwnerKeyLength + 1 + kRandomLength && rest[kOwnerKeyLength] == '-' &&
                     std::all_of(key.begin(), key.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
  if (keyed) out.owner_key = std::string(key);
  return out;
}

std::optional<std::string> recorded_backup_destination(const fs::path& backup,
                                                       const std::optional<std::string>& key) {
  const int fd = ::open((backup / kBackupDestinationFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
  std::string name(buffer, static_cast<std::size_t>(n));
  if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
      !is_valid_utf8(name))
    return std::nullopt;
  if (key && owner_key_of_name(name) != *key) return std::nullopt;
  return name;
}

int open_directory(const fs::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int lock_exclusive(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Whether a running pull holds `dir` locked. A folder that cannot be
// opened is held by no one.
bool held_by_running_pull(const fs::path& dir) {
  const int fd = open_directory(dir);
  if (fd < 0) return false;
  const bool held = lock_exclusive(fd, false) == EWOULDBLOCK;
  ::close(fd);
  return held;
}

int default_rename(const fs::path& from, const fs::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// After the swap the new names must reach the disk too; the swap itself
// already happened, so a failure here is not reported as a failed pull.
void sync_parent_best_effort(const fs::path& destination) {
  (void)fsync_path(pull_parent_directory(destination), true);
}

// Whether the first entry of a directory listing exists. An entry that
// cannot be read counts as one; with `skip_version_control`, the
// version-control files a pull keeps do not.
Result<bool> directory_has_entry(const fs::path& dir, bool read_error_is_entry, bool skip_version_control = false) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error::io(errno);
  bool found = false;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      read_error = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (skip_version_control && is_version_control_name(name)) continue;
    found = true;
    break;
  }
  ::closedir(d);
  if (read_error != 0) {
    if (read_error_is_entry) return true;
    return Error::io(read_error);
  }
  return found;
}

// Whether one walked entry belongs to the pulled tree.
bool is_managed(const fs::path& path, fs::file_type type, const std::vector<LocalDocument>& documents) {
  if (type == fs::file_type::directory) {
    for (const auto& doc : documents)
      if (same_path(path, doc.dir) || same_path(path, doc.dir / "attachments") || path_has_prefix(doc.dir, path))
        return true;
    return false;
  }
  if (type == fs::file_type::regular) {
    const fs::path parent = path.parent_path();
    for (const auto& doc : documents)
      if (same_path(path, doc.index_path) || same_path(path, doc.sidecar_path) ||
          same_path(path, doc.dir / kCreateIntentFileName) || same_path(parent, doc.dir / "attachments"))
        return true;
    return false;
  }
  return false;
}

// Walks below `dir` without following links (`dir` itself is not
// visited) until `visit` (the iterator, the entry's own type) returns true.
template <class Visit>
Status walk_without_links(const fs::path& dir, Visit visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return Error::io(ec.value());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Error::io(ec.value());
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) return Error::io(type_ec.value());
    if (visit(it, type)) return {};
  }
  if (ec) return Error::io(ec.value());
  return {};
}

// Whether a walk of `dir` (links never followed, nothing inside an
// "attachments" folder) finds a page directory a pull wrote: an "index.md"
// with a ".velmora.json" beside it. Reads no file, so a damaged tree still
// counts as pulled.
Result<bool> holds_pulled_page_dir(const fs::path& dir) {
  bool found = false;
  VM_CHECK(walk_without_links(dir, [&](fs::recursive_directory_iterator& it, fs::file_type type) {
    if (it.depth() == 0 && is_version_control_name(it->path().filename().native())) {
      it.disable_recursion_pending();
      return false;
    }
    if (type == fs::file_type::directory && it->path().filename() == kAttachmentsDirName) {
      it.disable_recursion_pending();
      return false;
    }
    if (type != fs::file_type::regular || it->path().filename() != kIndexFileName) return false;
    struct stat st {};
    const fs::path sidecar = it->path().parent_path() / kSidecarFileName;
    found = ::lstat(sidecar.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return found;
  }));
  return found;
}

// --force replaces a pulled tree whatever was changed in it, never a
// folder that only holds other files.
Error not_a_pulled_tree_error(const fs::path& destination) {
  return Error::cli(CliErrorKind::Conflict,
                    fmt::format("pull destination `{}` is not empty and holds no pulled page directory",
                                path_text(destination)),
                    "choose an empty or new destination; --force only replaces a tree written by pull");
}

}  // namespace

bool path_has_prefix(const fs::path& path, const fs::path& prefix) {
  const auto p = components(path);
  const auto pre = components(prefix);
  if (pre.size() > p.size()) return false;
  for (std::size_t i = 0; i < pre.size(); ++i)
    if (p[i] != pre[i]) return false;
  return true;
}

fs::path pull_parent_directory(const fs::path& destination) {
  const fs::path named = without_trailing_separators(destination);
  // "." and ".." name a folder from inside it: its parent lies above.
  if (named.filename() == "." || named.filename() == "..") return (named / "..").lexically_normal();
  fs::path parent = named.parent_path();
  if (parent.empty()) return fs::path(".");
  return parent;
}

Result<fs::path> create_unique_dir(const fs::path& parent, std::string_view prefix) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937_64 engine(device());
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (;;) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[pick(engine)]);
    fs::path candidate = parent / name;
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return Error::io(errno);
  }
}

Result<PullWorkFolder> PullWorkFolder::create(const fs::path& destination, Kind kind) {
  const fs::path parent = pull_parent_directory(destination);
  const std::string prefix =
      fmt::format("{}{}-", kind == Kind::Backup ? kBackupPrefix : kStagingPrefix, owner_key(destination));
  for (;;) {
    VM_TRY(dir, create_unique_dir(parent, prefix));
    const int fd = open_directory(dir);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      const int e = errno;
      ::rmdir(dir.c_str());
      return Error::io(e);
    }
    if (const int e = lock_exclusive(fd, true); e != 0) {
      ::close(fd);
      ::rmdir(dir.c_str());
      return Error::io(e);
    }
    // Another pull of this destination may have taken the new folder for a
    // leftover and removed it before the lock was taken: then it starts over.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(dir.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return PullWorkFolder(std::move(dir), fd);
    ::close(fd);
  }
}

PullWorkFolder::PullWorkFolder(PullWorkFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), keep_(other.keep_) {}

void PullWorkFolder::remove() {
  if (fd_ < 0) return;
  // Still locked while it goes, so no one takes it for a leftover meanwhile.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  keep_ = true;
}

PullWorkFolder::~PullWorkFolder() {
  if (fd_ < 0) return;
  if (!keep_) remove();
  ::close(fd_);
}

Status check_pull_destination(const fs::path& destination, bool force) {
  VM_CHECK(check_leftover_pull_folders(destination, true));
  struct stat st {};
  if (::lstat(without_trailing_separators(destination).c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Error::io(errno);
  }
  if (S_ISLNK(st.st_mode))
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("pull destination `{}` is a symbolic link", destination.string()),
                      "use the link's real target path explicitly");
  // Not even --force replaces a file: pull never wrote one there.
  if (!S_ISDIR(st.st_mode))
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("pull destination `{}` is not a directory", destination.string()));
  if (force) {
    VM_TRY(has_entry, directory_has_entry(destination, true, true));
    if (!has_entry) return {};
    VM_TRY(pulled, holds_pulled_page_dir(destination));
    if (!pulled) return not_a_pulled_tree_error(destination);
    return {};
  }

  VM_TRY(entries, scan_sync_tree(destination));
  VM_TRY(documents, read_page_dirs(std::move(entries)));
  if (documents.empty()) {
    VM_TRY(has_entry, directory_has_entry(destination, true, true));
    if (has_entry) return dirty_pull_destination_error(destination);
    return {};
  }

  // Only whether local edits would be lost counts here, not whether apply
  // would take them.
  VM_TRY(items, build_local_plan(destination,
                                 LocalPlanOptions{.delete_remote = true, .preflight = false, .target = std::nullopt}));
  std::vector<fs::path> changed;
  for (const auto& item : items) {
    if (item.action == PlanAction::Noop) continue;
    // Pages are named, each once: an attachment's item names its page's.
    fs::path page = item.path;
    if (item.action == PlanAction::UploadAttachment) page = page.parent_path().parent_path();
    if (item.action == PlanAction::DeleteAttachment) page = page.parent_path();
    if (std::find(changed.begin(), changed.end(), page) == changed.end()) changed.push_back(std::move(page));
  }
  if (!changed.empty()) return local_changes_pull_destination_error(destination, changed);

  // The scan names documents by the tree's normal form; walk the same one.
  const fs::path walked = normalize_sync_root(destination);
  std::optional<fs::path> unmanaged;
  VM_CHECK(walk_without_links(walked, [&](fs::recursive_directory_iterator& it, fs::file_type type) {
    // Kept in place by the pull, whatever they hold.
    if (it.depth() == 0 && is_version_control_name(it->path().filename().native())) {
      it.disable_recursion_pending();
      return false;
    }
    if (is_managed(it->path(), type, documents)) return false;
    unmanaged = destination / it->path().lexically_relative(walked);
    return true;
  }));
  if (unmanaged) return unmanaged_pull_destination_error(destination, *unmanaged);
  return {};
}

Status check_filtered_pull_destination(const fs::path& destination) {
  struct stat st {};
  if (::stat(destination.c_str(), &st) != 0) return {};
  DIR* d = ::opendir(destination.c_str());
  if (d == nullptr)
    return Error::io(errno).context(
        fmt::format("failed to inspect filtered pull destination {}", destination.string()));
  ::closedir(d);
  VM_TRY(has_entry, directory_has_entry(destination, false));
  if (has_entry)
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("filtered pull destination `{}` is not empty", destination.string()),
                      "use a new empty destination for `pull space --since`; a filtered snapshot cannot safely "
                      "replace a complete local export");
  return {};
}

namespace {

// In a backup: the swap's journal, the old entries once the swap is done
// (then nobody needs them), and the names of entries kept because they
// changed while the swap ran.
constexpr const char* kSwapJournalFile = "journal.json";
constexpr const char* kPreviousFolder = "previous";
constexpr const char* kReplacedFolder = "replaced";
constexpr const char* kChangedFile = "changed";

// How long a command waits for a pull that is swapping right now: a swap
// takes no longer than its renames.
constexpr std::chrono::seconds kSwapPatience{10};

bool exists_here(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Opens and locks a work folder, waiting up to `patience` while a running
// pull holds it; -1 with errno set (EWOULDBLOCK: still held) when it cannot.
int lock_work_folder(const fs::path& dir, std::chrono::milliseconds patience) {
  const int fd = open_directory(dir);
  if (fd < 0) return -1;
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int e = lock_exclusive(fd, false);
    if (e == 0) return fd;
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      errno = e;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The last steps, once every entry is in place, of the pull's own swap and
// of one finished later: the old entries go with the backup unless one
// changed while the swap ran, then the journal goes. Returns whether the
// backup may be removed.
bool complete_swap(const std::vector<SwapEntry>& entries, const SwapPlaces& places, const fs::path& backup) {
  for (const fs::path& dir : {places.destination, places.previous, places.snapshot}) (void)fsync_path(dir, true);
  fault_point("pull:entries-moved");
  std::vector<std::string> changed;
  if (exists_here(places.previous)) {
    changed = changed_swap_entries(entries, places);
    if (changed.empty()) {
      // Without "previous" the backup holds nothing anyone needs, journal
      // or not.
      (void)std::rename(places.previous.c_str(), (backup / kReplacedFolder).c_str());
    } else {
      std::string names;
      for (const auto& name : changed) names += name + "\n";
      (void)write_staged_durable(backup / kChangedFile, names, 0600);
    }
  }
  fault_point("pull:swap-done");
  ::unlink((backup / kSwapJournalFile).c_str());
  (void)fsync_path(backup, true);
  fault_point("pull:journal-removed");
  for (const auto& name : changed)
    fmt::print(stderr, "warning: `{}` changed while a pull replaced it; what it held is kept in `{}`\n",
               path_text(places.destination / name), path_text(places.previous / name));
  return changed.empty();
}

// Where a swap a stopped pull left cannot be carried on: what it moved out
// is named, and the folders that hold it.
Error stopped_swap_error(const fs::path& destination, const fs::path& backup, const std::optional<fs::path>& staging,
                         std::string_view detail) {
  const std::string previous = path_text(backup / kPreviousFolder);
  std::string hint =
      staging ? fmt::format("the entries it took out of `{}` are in `{}` and the pulled ones it did not put in are "
                            "in `{}`; move back what you need, then remove both with `rm -r '{}' '{}'`",
                            path_text(destination), previous, path_text(*staging), path_text(backup),
                            path_text(*staging))
              : fmt::format("the entries it took out of `{}` are in `{}`; move back what you need, then remove the "
                            "backup with `rm -r '{}'`",
                            path_text(destination), previous, path_text(backup));
  return Error::cli(CliErrorKind::Conflict,
                    fmt::format("a pull into `{}` was stopped while it replaced its entries, and cannot be finished: {}",
                                path_text(destination), detail),
                    std::move(hint));
}

// This destination's backups that hold a journal, locked or not.
std::vector<fs::path> swap_journal_backups(const fs::path& destination) {
  std::vector<fs::path> out;
  const fs::path parent = pull_parent_directory(destination);
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return out;
  const std::string own_key = owner_key(destination);
  for (;;) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const auto parsed = parse_work_folder_name(e->d_name);
    if (!parsed || !parsed->backup || parsed->owner_key != own_key) continue;
    if (exists_here(parent / e->d_name / kSwapJournalFile)) out.push_back(parent / e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Removes a stopped pull's staging folder, unless a running pull holds it.
void remove_unheld_folder(const fs::path& dir) {
  const int fd = lock_work_folder(dir, std::chrono::milliseconds(0));
  if (fd < 0) return;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  ::close(fd);
}

// Finishes the swap whose journal is in `backup`, which this process holds
// locked.
Status finish_swap_in(const fs::path& destination, const fs::path& backup) {
  const fs::path journal_file = backup / kSwapJournalFile;
  // Finished meanwhile by whoever held the lock.
  if (!exists_here(journal_file)) return {};
  auto journal = read_swap_journal(journal_file);
  if (!journal.ok()) return stopped_swap_error(destination, backup, std::nullopt, journal.error().display());
  if (journal->destination != destination_name(destination)) return {};
  const fs::path parent = pull_parent_directory(destination);
  const SwapPlaces places{destination, parent / journal->snapshot, backup / kPreviousFolder};
  const fs::path staging = places.snapshot.parent_path();
  if (!exists_here(places.snapshot) && swap_untouched(journal->entries, places)) {
    // Nothing was moved, and the new entries are gone: the destination is
    // as it was before that pull.
    std::error_code ignored;
    fs::remove_all(backup, ignored);
    fmt::print(stderr, "note: a pull into `{}` was stopped before it replaced any entry; removed its backup `{}`\n",
               path_text(destination), path_text(backup));
    return {};
  }
  if (::mkdir(places.previous.c_str(), 0700) != 0 && errno != EEXIST)
    return stopped_swap_error(destination, backup, staging, Error::io(errno).display());
  std::vector<SwapMove> done;
  if (auto moved = move_swap_entries(journal->entries, places, default_rename, done); !moved.ok())
    return stopped_swap_error(destination, backup, staging, moved.error().display());
  if (complete_swap(journal->entries, places, backup)) {
    std::error_code ignored;
    fs::remove_all(backup, ignored);
  }
  remove_unheld_folder(staging);
  fmt::print(stderr, "note: finished a pull into `{}` that was stopped while it replaced its entries; `{}` holds "
                     "the new pull\n",
             path_text(destination), path_text(destination));
  return {};
}

}  // namespace

Status install_pull_snapshot(const fs::path& staged, const fs::path& destination, const SwapOptions& options) {
  const RenameFn rename_fn = options.rename ? options.rename : RenameFn(default_rename);
  const std::string install_context = fmt::format("failed to install pulled snapshot at {}", path_text(destination));
  struct stat st {};
  if (::lstat(without_trailing_separators(destination).c_str(), &st) != 0) {
    if (errno != ENOENT) return Error::io(errno).context(install_context);
    // Nothing to replace, so one rename puts the whole tree in place: a pull
    // stopped on either side of it leaves no destination or all of the new
    // one, and no folder anyone is in goes away.
    if (int e = rename_fn(staged, destination); e != 0) return Error::io(e).context(install_context);
    sync_parent_best_effort(destination);
    return {};
  }
  // The check lets no file through; nor does the swap, which keeps the
  // destination folder. An empty folder takes the entries too, rather than
  // being renamed over: `mkdir docs && cd docs && velmora pull ... .` must
  // leave the shell in the pulled folder.
  if (!S_ISDIR(st.st_mode))
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("pull destination `{}` is not a directory", path_text(destination)));

  auto backup = PullWorkFolder::create(destination, PullWorkFolder::Kind::Backup);
  if (!backup.ok())
    return std::move(backup).error().context(fmt::format("failed to create backup beside {}", path_text(destination)));
  // Removed only where this call says so: a backup holding old entries or
  // the journal must outlive whatever ends the call early.
  backup->keep();
  record_backup_destination(backup->path(), destination);
  const SwapPlaces places{destination, staged, backup->path() / kPreviousFolder};
  if (::mkdir(places.previous.c_str(), 0700) != 0) {
    const int e = errno;
    backup->remove();
    return Error::io(e).context(fmt::format("failed to create backup beside {}", path_text(destination)));
  }
  auto entries = swap_entries(places, options.written);
  if (!entries.ok()) {
    backup->remove();
    return std::move(entries).error().context(install_context);
  }
  const SwapJournal journal{destination_name(destination),
                            (staged.parent_path().filename() / staged.filename()).string(), std::move(*entries)};
  if (auto recorded = write_swap_journal(backup->path() / kSwapJournalFile, journal); !recorded.ok()) {
    backup->remove();
    return std::move(recorded).error().context(fmt::format("failed to record the swap into {}", path_text(destination)));
  }
  fault_point("pull:swap-recorded");

  std::vector<SwapMove> done;
  if (auto moved = move_swap_entries(journal.entries, places, rename_fn, done); !moved.ok()) {
    const std::string install_text = moved.error().display();
    const int restore_errno = undo_swap_moves(done, rename_fn);
    if (restore_errno == 0) {
      backup->remove();
      return std::move(moved).error().context(install_context);
    }
    // Some entries are new, some old: the journal stays, and whoever reads
    // the tree next carries the swap on to the new one.
    const std::string restore_text = Error::io(restore_errno).display();
    CliError error(CliErrorKind::Unexpected,
                   fmt::format("failed to install pulled snapshot at {} and failed to move its entries back; the "
                               "entries taken out are in {}: install error: {}; restore error: {}",
                               path_text(destination), path_text(places.previous), install_text, restore_text),
                   fmt::format("resolve the filesystem error, then run `velmora plan {}`, which finishes the swap",
                               path_text(destination)));
    error.details = nlohmann::json{{"operation", "install_pull_snapshot"},
                                   {"destination", path_text(destination)},
                                   {"recovery_path", path_text(places.previous)},
                                   {"install_error", install_text},
                                   {"restore_error", restore_text}};
    return Error(std::move(error));
  }
  if (complete_swap(journal.entries, places, backup->path())) backup->remove();
  return {};
}

Status finish_stopped_pull_swap(const fs::path& destination) {
  for (const fs::path& backup : swap_journal_backups(destination)) {
    const int fd = lock_work_folder(backup, kSwapPatience);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // finished and removed meanwhile
      if (errno == EWOULDBLOCK)
        return Error::cli(CliErrorKind::Conflict,
                          fmt::format("a pull into `{}` is replacing its entries", path_text(destination)),
                          "run the command again once that pull has finished");
      return Error::io(errno).context(fmt::format("failed to open {}", path_text(backup)));
    }
    Status finished = finish_swap_in(destination, backup);
    ::close(fd);
    VM_CHECK(std::move(finished));
  }
  return {};
}

bool pull_swap_pending(const fs::path& destination) { return !swap_journal_backups(destination).empty(); }

Status sync_tree(const fs::path& root) {
  std::vector<std::pair<fs::path, bool>> entries;
  VM_CHECK(walk_without_links(root, [&](fs::recursive_directory_iterator& it, fs::file_type type) {
    if (type == fs::file_type::regular || type == fs::file_type::directory)
      entries.emplace_back(it->path(), type == fs::file_type::directory);
    return false;
  }));
  // Children first, so each directory is flushed after what it names.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (int e = fsync_path(it->first, it->second); e != 0)
      return Error::io(e).context(fmt::format("failed to flush {}", it->first.string()));
  for (const fs::path& dir : {root, root.parent_path()})
    if (int e = fsync_path(dir, true); e != 0)
      return Error::io(e).context(fmt::format("failed to flush {}", dir.string()));
  return {};
}

Status sync_file_system_of(const fs::path& root) {
  const int fd = open_directory(root);
  if (fd < 0) return Error::io(errno).context(fmt::format("failed to flush {}", root.string()));
  const int e = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (e != 0) return Error::io(e).context(fmt::format("failed to flush {}", root.string()));
  // syncfs has written the directories' entries too; these two are cheap
  // and keep the rename's own directories flushed where syncfs would not.
  for (const fs::path& dir : {root, root.parent_path()})
    if (int err = fsync_path(dir, true); err != 0)
      return Error::io(err).context(fmt::format("failed to flush {}", dir.string()));
  return {};
}

Result<std::vector<LeftoverPullFolder>> find_leftover_pull_folders(const fs::path& destination) {
  std::vector<LeftoverPullFolder> out;
  const fs::path parent = pull_parent_directory(destination);
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return out;
    return Error::io(errno).context(fmt::format("failed to read {}", parent.string()));
  }
  const std::string own_key = owner_key(destination);
  std::vector<std::pair<std::string, WorkFolderName>> found;
  // The keys of the work folders of other destinations: only their owners
  // are looked for among the other entries.
  std::set<std::string> other_keys;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (auto parsed = parse_work_folder_name(name)) {
      if (parsed->owner_key && *parsed->owner_key != own_key) other_keys.insert(*parsed->owner_key);
      found.emplace_back(std::string(name), std::move(*parsed));
    }
  }
  int read_error = errno;
  // The other entries beside the destination that own one of those work
  // folders, by their key: a second reading of the parent, made only when
  // another destination left one.
  std::map<std::string, std::string> siblings;
  if (read_error == 0 && !other_keys.empty()) {
    ::rewinddir(d);
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) break;
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || parse_work_folder_name(name)) continue;
      std::string key = owner_key_of_name(name);
      if (other_keys.contains(key)) siblings.emplace(std::move(key), std::string(name));
    }
    read_error = errno;
  }
  ::closedir(d);
  if (read_error != 0) return Error::io(read_error).context(fmt::format("failed to read {}", parent.string()));
  // The staging folders whose new entries an unfinished swap still needs.
  std::set<std::string> swapping;
  for (const auto& [name, parsed] : found) {
    if (!parsed.backup) continue;
    auto journal = read_swap_journal(parent / name / kSwapJournalFile);
    if (journal.ok()) swapping.insert(fs::path(journal->snapshot).parent_path().string());
  }
  for (auto& [name, parsed] : found) {
    LeftoverPullFolder leftover;
    leftover.path = parent / name;
    if (held_by_running_pull(leftover.path)) continue;
    leftover.holds_previous_tree = parsed.backup && exists_here(leftover.path / kPreviousFolder);
    leftover.unfinished_swap = parsed.backup ? exists_here(leftover.path / kSwapJournalFile) : swapping.contains(name);
    leftover.changed_during_swap = parsed.backup && exists_here(leftover.path / kChangedFile);
    const auto recorded = parsed.backup ? recorded_backup_destination(leftover.path, parsed.owner_key) : std::nullopt;
    if (recorded) {
      // The backup names whose tree it holds, present or missing.
      leftover.owner = owner_key_of_name(*recorded) == own_key ? LeftoverOwner::ThisDestination
                                                                : LeftoverOwner::OtherDestination;
      if (leftover.owner == LeftoverOwner::OtherDestination) leftover.owner_path = parent / *recorded;
    } else if (parsed.owner_key) {
      leftover.owner =
          *parsed.owner_key == own_key ? LeftoverOwner::ThisDestination : LeftoverOwner::OtherDestination;
      if (leftover.owner == LeftoverOwner::OtherDestination)
        if (auto it = siblings.find(*parsed.owner_key); it != siblings.end()) leftover.owner_path = parent / it->second;
    }
    out.push_back(std::move(leftover));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

std::string describe_leftover_pull_folder(const LeftoverPullFolder& leftover, const fs::path& destination) {
  const std::string folder = path_text(leftover.path);
  if (leftover.owner == LeftoverOwner::OtherDestination) {
    // Told as it concerns the folder it belongs to.
    if (leftover.owner_path) {
      LeftoverPullFolder own = leftover;
      own.owner = LeftoverOwner::ThisDestination;
      return describe_leftover_pull_folder(own, *leftover.owner_path);
    }
    if (!leftover.holds_previous_tree)
      return fmt::format("`{}` was left by a stopped pull into a folder beside `{}` that does not exist; remove "
                         "it with `rm -r '{}'`",
                         folder, path_text(destination), folder);
    return fmt::format("`{}` holds the tree of a folder beside `{}` from before a pull was stopped, and that folder "
                       "is missing; its tree is in `{}`",
                       folder, path_text(destination), path_text(leftover.path / kPreviousFolder));
  }
  const std::string dest = path_text(destination);
  if (leftover.unfinished_swap) {
    if (leftover.path.filename().string().starts_with(kBackupPrefix))
      return fmt::format("`{}` records a pull into `{}` that was stopped while it replaced its entries; the next "
                         "pull or `velmora plan` of `{}` finishes it",
                         folder, dest, dest);
    return fmt::format("`{}` holds entries of a pull into `{}` that was stopped while it replaced its entries; the "
                       "next pull or `velmora plan` of `{}` puts them in place",
                       folder, dest, dest);
  }
  if (!leftover.holds_previous_tree)
    return fmt::format("`{}` was left by a stopped pull; `{}` is whole without it; remove it with `rm -r '{}'`",
                       folder, dest, folder);
  const std::string previous = path_text(leftover.path / kPreviousFolder);
  if (leftover.owner == LeftoverOwner::Unknown)
    // An older backup names no destination: it may hold this folder's tree
    // or another's beside it, and a restore under a guessed name would
    // misplace it.
    return fmt::format("`{}` holds the tree of a folder beside `{}` from before a pull was stopped, and does not "
                       "say which; restore it under that folder's name with `mv '{}' '{}' && rmdir '{}'`",
                       folder, dest, previous, path_text(leftover.path.parent_path() / "FOLDER"), folder);
  struct stat st {};
  // Once the tree is back, the backup holds at most the name it recorded.
  if (::lstat(without_trailing_separators(destination).c_str(), &st) != 0)
    return fmt::format("`{}` holds the tree that was in `{}` before a pull was stopped, and `{}` is missing; "
                       "restore it with `mv '{}' '{}' && rm -r '{}'`",
                       folder, dest, dest, previous, dest, folder);
  if (leftover.changed_during_swap)
    return fmt::format("`{}` holds entries of `{}` that changed while a pull replaced them; `{}` holds the new pull. "
                       "Keep what you need from `{}`, then remove the backup with `rm -r '{}'`",
                       folder, dest, dest, previous, folder);
  return fmt::format("`{}` holds the tree that was in `{}` before a pull was stopped; `{}` now holds the new pull. "
                     "Keep what you need from `{}`, then remove the backup with `rm -r '{}'`",
                     folder, dest, dest, previous, folder);
}

Status check_leftover_pull_folders(const fs::path& destination, bool refuse_always) {
  VM_CHECK(finish_stopped_pull_swap(destination));
  VM_TRY(leftovers, find_leftover_pull_folders(destination));
  struct stat st {};
  const bool destination_exists = ::lstat(without_trailing_separators(destination).c_str(), &st) == 0;
  for (const auto& leftover : leftovers) {
    if (leftover.owner == LeftoverOwner::OtherDestination) continue;
    if (leftover.holds_previous_tree && (refuse_always || !destination_exists))
      return Error::cli(CliErrorKind::Conflict,
                        fmt::format("a backup left by a stopped pull lies beside `{}`", path_text(destination)),
                        describe_leftover_pull_folder(leftover, destination));
  }
  for (const auto& leftover : leftovers) {
    // A pull's writer removes its own destination's other leftovers.
    if (refuse_always && leftover.owner == LeftoverOwner::ThisDestination && !leftover.holds_previous_tree) continue;
    fmt::print(stderr, "warning: {}\n", describe_leftover_pull_folder(leftover, destination));
  }
  return {};
}

void remove_own_leftover_pull_folders(const fs::path& destination) {
  auto leftovers = find_leftover_pull_folders(destination);
  if (!leftovers.ok()) return;
  for (const auto& leftover : *leftovers) {
    if (leftover.owner != LeftoverOwner::ThisDestination || leftover.holds_previous_tree || leftover.unfinished_swap)
      continue;
    // Locked while it goes: a pull that starts meanwhile sees it held.
    const int fd = open_directory(leftover.path);
    if (fd < 0) continue;
    if (lock_exclusive(fd, false) == 0) {
      std::error_code ec;
      fs::remove_all(leftover.path, ec);
      if (ec)
        fmt::print(stderr, "warning: could not remove `{}`, left by a stopped pull of `{}`: {}\n",
                   path_text(leftover.path), path_text(destination), Error::io(ec.value()).display());
      else
        fmt::print(stderr, "note: removed `{}`, left by a stopped pull of `{}`\n", path_text(leftover.path),
                   path_text(destination));
    }
    ::close(fd);
  }
}

}  // namespace velmora
