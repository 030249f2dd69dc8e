#include "sync/folds.h"

#include <fmt/format.h>

namespace velmora {

namespace fs = std::filesystem;

Result<std::vector<LocalDocument>> read_page_dirs(std::vector<SyncTreeEntry> entries) {
  std::vector<LocalDocument> documents;
  documents.reserve(entries.size());
  for (SyncTreeEntry& entry : entries) {
    VM_TRY(document, read_page_dir(entry.dir));
    documents.push_back(std::move(document));
  }
  return documents;
}

Result<std::vector<fs::path>> check_staged_paths(std::vector<fs::path> staged, const fs::path& snapshot,
                                                 const fs::path& destination) {
  for (fs::path& path : staged) {
    auto it = path.begin();
    bool inside = true;
    for (const fs::path& part : snapshot) {
      // A trailing separator of the snapshot path adds an empty component.
      if (part.empty()) continue;
      if (it == path.end() || it->native() != part.native()) {
        inside = false;
        break;
      }
      ++it;
    }
    // A ".." below the snapshot would climb out of the destination again.
    for (auto rest = it; inside && rest != path.end(); ++rest) {
      if (rest->native() == "..") inside = false;
    }
    if (!inside) {
      return Error(fmt::format("staged path {} escaped snapshot {}", path_text(path), path_text(snapshot)));
    }
    fs::path final_path = destination;
    for (; it != path.end(); ++it) {
      if (!it->empty()) final_path /= *it;
    }
    path = std::move(final_path);
  }
  return staged;
}

}  // namespace velmora
