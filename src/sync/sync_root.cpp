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

fs::path as_given(const fs::path& dir, const fs::path& scope, const fs::path& given) {
  const fs::path rest = dir.lexically_relative(scope);
  if (rest.empty() || rest == ".") return given;
  return given / rest;
}

}  // namespace velmora
