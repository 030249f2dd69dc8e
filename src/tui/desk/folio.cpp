#include "tui/desk/folio.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::tui {

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// -1, 0 or 1: bytewise (unsigned), with A-Z folded when `fold` is set.
int compare_bytes(std::string_view a, std::string_view b, bool fold) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(fold ? fold_ascii(a[i]) : a[i]);
    const auto y = static_cast<unsigned char>(fold ? fold_ascii(b[i]) : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The top-level key is the absent parent.
using ParentKey = std::optional<std::string>;

struct TreeBuild {
  const std::vector<ContentRecord>& pages;
  std::map<ParentKey, std::vector<std::size_t>> children;
  std::set<std::size_t> visited;
  std::vector<FolioRow> rows;
  std::size_t limit;
};

void push_child_rows(const ParentKey& key, std::uint64_t depth, TreeBuild& build);

std::uint64_t deeper(std::uint64_t depth) {
  return depth == std::numeric_limits<std::uint64_t>::max() ? depth : depth + 1;
}

void push_folio_row(std::size_t i, std::uint64_t depth, TreeBuild& build) {
  if (!build.visited.insert(i).second) return;
  if (build.rows.size() >= build.limit) return;
  build.rows.push_back(FolioRow{build.pages[i], depth});
  push_child_rows(ParentKey(build.pages[i].id), deeper(depth), build);
}

void push_child_rows(const ParentKey& key, std::uint64_t depth, TreeBuild& build) {
  const auto found = build.children.find(key);
  if (found == build.children.end()) return;
  for (const std::size_t i : found->second) {
    if (build.rows.size() >= build.limit) break;
    push_folio_row(i, depth, build);
  }
}

}  // namespace

bool folio_entry_order(const ContentRecord& a, const ContentRecord& b) {
  const int by_title = compare_bytes(a.title, b.title, true);
  if (by_title != 0) return by_title < 0;
  return compare_bytes(a.id, b.id, false) < 0;
}

std::vector<FolioRow> build_page_tree_rows(std::vector<ContentRecord> records, std::size_t limit) {
  std::stable_sort(records.begin(), records.end(), folio_entry_order);
  std::set<std::string, std::less<>> ids;
  for (const auto& record : records) ids.insert(record.id);

  TreeBuild build{records, {}, {}, {}, limit};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& parent = records[i].parent_id;
    ParentKey key;
    if (parent && ids.contains(*parent)) key = *parent;
    build.children[key].push_back(i);
  }

  push_child_rows(std::nullopt, 0, build);
  // Pages whose parent chain runs in a circle are not reached from the top.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (build.rows.size() >= limit) break;
    if (build.visited.contains(i)) continue;
    push_folio_row(i, 0, build);
  }
  return std::move(build.rows);
}

}  // namespace velmora::tui
