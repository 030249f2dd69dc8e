#include "sync/pull_kept.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "sync/apply_intent.h"
#include "sync/page_dir.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNamedKept = 10;

// The destination's walk, links never followed; `visit` gets each entry's
// path relative to the destination and its own type, and returns whether
// to descend into a folder.
template <class Visit>
Status walk_kept(const fs::path& destination, Visit visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(destination, fs::directory_options::none, ec);
  if (ec) return Error::io(ec.value()).context(fmt::format("failed to read {}", path_text(destination)));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    const fs::path relative = it->path().lexically_relative(destination);
    if (!visit(relative, type, it.depth() == 0)) it.disable_recursion_pending();
  }
  if (ec) return Error::io(ec.value()).context(fmt::format("failed to read {}", path_text(destination)));
  return {};
}

bool regular_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Error cannot_keep_error(const fs::path& path, std::string_view why) {
  return Error::cli(CliErrorKind::Conflict, fmt::format("pull cannot keep `{}`: {}", path_text(path), why),
                    "move it out of the destination, then pull again");
}

Error kept_io_error(int error, std::string_view what, const fs::path& path) {
  return Error::io(error).context(fmt::format("failed to {} {}", what, path_text(path)));
}

// Mode and times as the kept entry has them; `to` is not followed.
Status keep_times(const struct stat& st, const fs::path& to) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return kept_io_error(errno, "keep the times of", to);
  return {};
}

// A copy where the file system allows no hard link (or not to this file).
Status copy_kept_file(const fs::path& from, const fs::path& to, const struct stat& st) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) return kept_io_error(ec.value(), "keep", from);
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return kept_io_error(errno, "keep the mode of", to);
  return keep_times(st, to);
}

Status mirror_kept(const fs::path& from, const fs::path& to, const fs::path& shown);

Status mirror_kept_folder(const fs::path& from, const fs::path& to, const fs::path& shown, const struct stat& st) {
  struct stat there {};
  const bool exists = ::lstat(to.c_str(), &there) == 0;
  if (exists && !S_ISDIR(there.st_mode)) return cannot_keep_error(shown, "the pulled tree has a file of that name");
  // Writable while it is filled; its own mode comes last.
  if (!exists && ::mkdir(to.c_str(), 0700) != 0) return kept_io_error(errno, "create", to);
  DIR* d = ::opendir(from.c_str());
  if (d == nullptr) return kept_io_error(errno, "read", from);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int read_error = errno;
  ::closedir(d);
  if (read_error != 0) return kept_io_error(read_error, "read", from);
  for (const auto& name : names) VM_CHECK(mirror_kept(from / name, to / name, shown / name));
  // A folder the pull wrote too keeps the pull's mode and times.
  if (exists) return {};
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return kept_io_error(errno, "keep the mode of", to);
  return keep_times(st, to);
}

Status mirror_kept(const fs::path& from, const fs::path& to, const fs::path& shown) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return kept_io_error(errno, "read", from);
  if (S_ISDIR(st.st_mode)) return mirror_kept_folder(from, to, shown, st);
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0) return cannot_keep_error(shown, "the pulled tree has a file of that name");
  if (S_ISREG(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    const int e = errno;
    if (e == EPERM || e == EACCES || e == EXDEV || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP)
      return copy_kept_file(from, to, st);
    return kept_io_error(e, "keep", from);
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) return kept_io_error(ec.value(), "read", from);
    if (::symlink(target.c_str(), to.c_str()) != 0) return kept_io_error(errno, "keep", from);
    return keep_times(st, to);
  }
  if (S_ISFIFO(st.st_mode)) {
    if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0) return kept_io_error(errno, "keep", from);
    return keep_times(st, to);
  }
  return cannot_keep_error(shown, "pull keeps only files, folders and links");
}

// The folders above a kept entry that the new tree lacks, made as the
// destination has them.
Status make_kept_parents(const fs::path& destination, const fs::path& snapshot, const fs::path& relative) {
  fs::path at;
  for (const auto& part : relative.parent_path()) {
    at /= part;
    struct stat there {};
    if (::lstat((snapshot / at).c_str(), &there) == 0) {
      if (!S_ISDIR(there.st_mode))
        return cannot_keep_error(destination / relative, "the pulled tree has a file in its way");
      continue;
    }
    struct stat st {};
    if (::lstat((destination / at).c_str(), &st) != 0) return kept_io_error(errno, "read", destination / at);
    if (::mkdir((snapshot / at).c_str(), st.st_mode & 07777) != 0) return kept_io_error(errno, "create", snapshot / at);
  }
  return {};
}

}  // namespace

bool is_version_control_name(std::string_view name) {
  return name == ".git" || name == ".gitignore" || name == ".gitattributes";
}

Result<std::vector<KeptEntry>> entries_pull_did_not_write(const fs::path& destination,
                                                          std::vector<std::string>* written_at_root) {
  std::vector<KeptEntry> kept;
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kept;

  // The page directories a pull wrote, and every folder above one.
  std::set<fs::path> pages, above;
  VM_CHECK(walk_kept(destination, [&](const fs::path& relative, fs::file_type type, bool at_root) {
    if (at_root && is_version_control_name(relative.filename().native())) return false;
    if (type != fs::file_type::directory) {
      if (type == fs::file_type::regular && relative.filename() == kIndexFileName &&
          regular_at(destination / relative.parent_path() / kSidecarFileName))
        pages.insert(relative.parent_path());
      return false;
    }
    return relative.filename() != kAttachmentsDirName;
  }));
  for (const auto& page : pages)
    for (fs::path up = page.parent_path(); !up.empty(); up = up.parent_path()) above.insert(up);

  const auto in_page = [&](const fs::path& relative) { return pages.contains(relative.parent_path()); };
  const auto in_attachments = [&](const fs::path& relative) {
    const fs::path folder = relative.parent_path();
    return folder.filename() == kAttachmentsDirName && pages.contains(folder.parent_path());
  };
  VM_CHECK(walk_kept(destination, [&](const fs::path& relative, fs::file_type type, bool at_root) {
    if (at_root && is_version_control_name(relative.filename().native())) {
      kept.push_back({relative, true});
      return false;
    }
    bool written = false;
    if (type == fs::file_type::directory) {
      written = pages.contains(relative) || above.contains(relative) ||
                (relative.filename() == kAttachmentsDirName && in_page(relative));
    } else if (type == fs::file_type::regular) {
      const fs::path name = relative.filename();
      written = (in_page(relative) &&
                 (name == kIndexFileName || name == kSidecarFileName || name == kCreateIntentFileName)) ||
                in_attachments(relative);
    }
    if (!written) kept.push_back({relative, false});
    if (written && at_root && written_at_root != nullptr) written_at_root->push_back(relative.filename().string());
    return written;
  }));
  return kept;
}

Status keep_in_snapshot(const fs::path& destination, const fs::path& snapshot, const std::vector<KeptEntry>& kept) {
  for (const auto& entry : kept) {
    VM_CHECK(make_kept_parents(destination, snapshot, entry.path));
    VM_CHECK(mirror_kept(destination / entry.path, snapshot / entry.path, destination / entry.path));
  }
  return {};
}

std::string kept_entries_warning(const fs::path& destination, const std::vector<KeptEntry>& kept) {
  std::vector<std::string> named;
  std::size_t count = 0;
  for (const auto& entry : kept) {
    if (entry.version_control) continue;
    if (++count <= kNamedKept) named.push_back(path_text(destination / entry.path));
  }
  if (count == 0) return {};
  std::string line = fmt::format("warning: pull kept {} file(s) or folder(s) in `{}` that it did not write: {}", count,
                                 path_text(destination), fmt::join(named, ", "));
  if (count > kNamedKept) line += fmt::format(" and {} more", count - kNamedKept);
  return line + "\n";
}

}  // namespace velmora
