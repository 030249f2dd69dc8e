#include "sync/pull_fingerprint.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

void append_entry(std::string& out, const fs::path& path, const struct stat& st) {
  out += fmt::format("{}\t{:o}\t{}\t{}\t{}.{}\t{}.{}\n", path.native(), st.st_mode, st.st_size, st.st_ino,
                     st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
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
  std::error_code ec;
  fs::recursive_directory_iterator it(destination, fs::directory_options::none, ec);
  if (ec) return Error::io(ec.value());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Error::io(ec.value());
    if (::lstat(it->path().c_str(), &st) != 0) return Error::io(errno);
    append_entry(out, it->path().lexically_relative(destination), st);
  }
  if (ec) return Error::io(ec.value());
  return out;
}

}  // namespace velmora
