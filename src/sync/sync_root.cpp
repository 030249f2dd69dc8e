#include "sync/sync_root.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "sync/push_links.h"

namespace velmora {

namespace fs = std::filesystem;

fs::path normalize_sync_root(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return normalize_path(absolute);
}

fs::path as_given(const fs::path& dir, const fs::path& scope, const fs::path& given) {
  const fs::path rest = dir.lexically_relative(scope);
  if (rest.empty() || rest == ".") return given;
  return given / rest;
}

namespace {

std::mutex g_given_mutex;
// The normal form of the path named, and that path.
std::optional<std::pair<fs::path, fs::path>> g_given;

}  // namespace

void name_paths_as_given(const fs::path& given) {
  std::lock_guard lock(g_given_mutex);
  g_given.emplace(normalize_sync_root(given), given);
}

fs::path spelt_as_given(const fs::path& path) {
  std::lock_guard lock(g_given_mutex);
  if (!g_given) return path;
  const fs::path rest = path.lexically_relative(g_given->first);
  if (rest.empty() || *rest.begin() == "..") return path;
  return as_given(path, g_given->first, g_given->second);
}

}  // namespace velmora
