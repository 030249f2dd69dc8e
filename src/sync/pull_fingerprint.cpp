#include "sync/pull_fingerprint.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

void append_entry(std::string& out, const fs::path& path, const struct stat& st, bool change_time = true) {
  out += fmt::format("{}\t{:o}\t{}\t{}\t{}.{}", path.native(), st.st_mode, st.st_size, st.st_ino, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec);
  if (change_time) out += fmt::format("\t{}.{}", st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  out += '\n';
}

// Every entry below `dir` (not `dir` itself), named relative to `base`.
Status append_below(std::string& out, const fs::path& dir, const fs::path& base, bool change_time) {
  struct stat st {};
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return Error::io(ec.value());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Error::io(ec.value());
    if (::lstat(it->path().c_str(), &st) != 0) return Error::io(errno);
    append_entry(out, it->path().lexically_relative(base), st, change_time);
  }
  if (ec) return Error::io(ec.value());
  return {};
}

}  // namespace

Result<std::string> pull_destination_state(const fs::path& destination) {
  std::string out;
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return Error::io(errno);
  }
  append_entry(out, ".", st);
  if (!S_ISDIR(st.st_mode)) return out;
  VM_CHECK(append_below(out, destination, destination, true));
  return out;
}

Result<std::string> entries_state(const fs::path& destination, const std::vector<fs::path>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    const fs::path path = destination / entry;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Error::io(errno);
    }
    append_entry(out, entry, st, false);
    if (S_ISDIR(st.st_mode)) VM_CHECK(append_below(out, path, destination, false));
  }
  return out;
}

}  // namespace velmora
