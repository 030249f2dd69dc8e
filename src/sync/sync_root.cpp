#include "sync/sync_root.h"

#include <system_error>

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

}  // namespace velmora
