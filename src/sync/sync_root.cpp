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

}  // namespace velmora
