// The contents folio: the flat page listing of a space ordered as a tree
// (titles case-folded, then IDs, each page followed by its subtree), every
// page at most once and never more rows than the limit.
#pragma once

#include "records/output_records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::tui {

struct FolioRow {
  ContentRecord record;     // the listed page, without body
  std::uint64_t depth = 0;  // 0 at the top level
  bool operator==(const FolioRow&) const = default;
};

// Title with A-Z folded, compared bytewise; equal titles by ID bytewise.
bool folio_entry_order(const ContentRecord& a, const ContentRecord& b);

// Rows in depth-first, parent-before-children order. A page whose parent is
// not listed sits at the top level; pages only reachable through a cycle of
// parent links are swept up afterwards.
std::vector<FolioRow> build_page_tree_rows(std::vector<ContentRecord> records, std::size_t limit);

}  // namespace velmora::tui
