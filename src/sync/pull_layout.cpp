// Where each pulled page and blog post gets its page directory inside the snapshot.
#include "sync/pull_layout.h"

#include "sync/page_dir.h"

#include <set>
#include <vector>

namespace velmora {

namespace {
constexpr std::string_view kBlogPostsDir = "blog-posts";
}  // namespace

PullLayout plan_pull_layout(
    const std::filesystem::path& snapshot_root,
    const std::map<std::string, ContentRecord>& contents) {
  // Names are slugs (ASCII letters, digits and "-"), so no title can name a
  // directory outside the snapshot.
  auto name_of = [](const ContentRecord& content) {
    return std::filesystem::path(page_dir_name(content.title, content.id));
  };
  PullLayout layout;
  std::set<std::string> unplaced;
  for (const auto& entry : contents) unplaced.insert(entry.first);

  while (!unplaced.empty()) {
    bool placed_any = false;
    const std::vector<std::string> pass(unplaced.begin(), unplaced.end());
    for (const std::string& id : pass) {
      const ContentRecord& content = contents.at(id);
      std::filesystem::path dir;
      if (content.kind == ContentKind::BlogPost) {
        dir = snapshot_root / std::string(kBlogPostsDir) / name_of(content);
      } else if (!content.parent_id || !contents.contains(*content.parent_id)) {
        dir = snapshot_root / name_of(content);
      } else if (auto parent = layout.find(*content.parent_id); parent != layout.end()) {
        dir = std::filesystem::path(parent->second) / name_of(content);
      } else {
        continue;  // the parent is placed in a later pass
      }
      // A copy of the text, without the room a joined path reserves.
      layout.emplace(id, dir.native());
      unplaced.erase(id);
      placed_any = true;
    }
    if (!placed_any) {
      // The rest wait on each other in a loop of parent references.
      for (const std::string& id : unplaced) {
        layout.emplace(id, (snapshot_root / name_of(contents.at(id))).native());
      }
      unplaced.clear();
    }
  }
  return layout;
}

}  // namespace velmora
