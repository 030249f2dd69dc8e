#include "sync/reserved_names.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "markdown/text_util.h"
#include "sync/file_names.h"
#include "sync/page_dir.h"
#include "sync/sync_root.h"

namespace velmora {

namespace {

// In any case: a file system that ignores case gives git the file under
// its own spelling.
bool is_git_read_name(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  return lower == ".git" || lower == ".gitignore" || lower == ".gitattributes";
}

}  // namespace

bool is_reserved_sync_name(std::string_view name) {
  return name == kIndexFileName || name == kSidecarFileName || name.starts_with(".velmora-") ||
         is_git_read_name(name);
}

bool is_skipped_attachment_name(std::string_view name) {
  return is_reserved_sync_name(name) || !fits_file_name_limit(name);
}

namespace {

std::atomic<bool> g_muted{false};
std::mutex g_mutex;
std::set<std::filesystem::path> g_warned;

}  // namespace

void warn_reserved_local_attachment(const std::filesystem::path& path) {
  if (g_muted.load()) return;
  std::lock_guard lock(g_mutex);
  // Plan and apply read a page's attachments more than once in a run.
  if (!g_warned.insert(path).second) return;
  fmt::print(stderr, "warning: skipped `{}`: the name is reserved for sync files, so it is never an attachment\n",
             path_text(spelt_as_given(path)));
}

void mute_reserved_attachment_warnings() { g_muted.store(true); }

}  // namespace velmora
