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

namespace {

// Names parted by single "/", none of them "." or "..".
bool plain_names(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.back() == '/' || text.find("//") != std::string_view::npos)
    return false;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view name = text.substr(at, end - at);
    if (name == "." || name == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

std::string dir_as_given(std::string_view dir, std::string_view scope, std::string_view given) {
  const bool plain_scope = scope.size() > 1 && scope.front() == '/' && !scope.ends_with('/') &&
                           scope.find("//") == std::string_view::npos && plain_names(scope.substr(1));
  if (plain_scope && dir == scope) return std::string(given);
  if (plain_scope && dir.starts_with(scope) && dir.size() > scope.size() + 1 && dir[scope.size()] == '/') {
    const std::string_view rest = dir.substr(scope.size() + 1);
    if (plain_names(rest)) {
      std::string out(given);
      if (!out.empty() && out.back() != '/') out += '/';
      out += rest;
      return out;
    }
  }
  return as_given(fs::path(dir), fs::path(scope), fs::path(given)).native();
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
