#include "sync/reserved_names.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "sync/file_names.h"
#include "sync/page_dir.h"

namespace velmora {

bool is_reserved_sync_name(std::string_view name) {
  return name == kIndexFileName || name == kSidecarFileName || name.starts_with(".velmora-");
}

bool is_skipped_attachment_name(std::string_view name) {
  return is_reserved_sync_name(name) || !fits_file_name_limit(name);
}

namespace {

std::atomic<bool> g_muted{false};

}  // namespace

void warn_reserved_local_attachment(const std::filesystem::path& path) {
  if (g_muted.load()) return;
  // Plan and apply read a page's attachments more than once in a run.
  static std::mutex mutex;
  static std::set<std::filesystem::path> warned;
  std::lock_guard lock(mutex);
  if (!warned.insert(path).second) return;
  fmt::print(stderr, "warning: skipped `{}`: the name is reserved for sync files, so it is never an attachment\n",
             path_text(path));
}

void mute_reserved_attachment_warnings() { g_muted.store(true); }

}  // namespace velmora
