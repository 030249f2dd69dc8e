#include "tui/desk/folio.h"

#include <gtest/gtest.h>

namespace velmora::tui {
namespace {

ContentRecord page(std::string id, std::string title, std::optional<std::string> parent = std::nullopt) {
  ContentRecord r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.parent_id = std::move(parent);
  return r;
}

// "id@depth" for each row.
std::vector<std::string> shape(const std::vector<FolioRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.record.id + "@" + std::to_string(row.depth));
  return out;
}

using Shape = std::vector<std::string>;

TEST(FolioOrder, TitlesFoldOnlyAsciiThenIdsBytewise) {
  EXPECT_EQ(shape(build_page_tree_rows({page("3", "beta"), page("2", "alpha"), page("1", "Alpha")}, 50)),
            (Shape{"1@0", "2@0", "3@0"}));
  EXPECT_EQ(shape(build_page_tree_rows({page("99", "Same"), page("100", "Same")}, 50)), (Shape{"100@0", "99@0"}));
  // Non-ASCII bytes are compared as they are: "É" (0xC3...) sorts after "z".
  EXPECT_EQ(shape(build_page_tree_rows({page("1", "\xc3\x89t\xc3\xa9"), page("2", "zebra"), page("3", "Zeb")}, 50)),
            (Shape{"3@0", "2@0", "1@0"}));
  EXPECT_TRUE(folio_entry_order(page("1", "a"), page("2", "ab")));
  EXPECT_FALSE(folio_entry_order(page("1", "a"), page("1", "A")));
}

TEST(FolioTree, ChildrenFollowParentsAtTheirDepth) {
  std::vector<ContentRecord> listing = {
      page("10", "Root B"),        page("11", "Child of B", "10"), page("12", "Grandchild", "11"),
      page("1", "Root A"),         page("2", "Zed under A", "1"),  page("3", "Alpha under A", "1"),
      page("50", "Orphan", "999"),  // parent beyond the listing: top level
  };
  EXPECT_EQ(shape(build_page_tree_rows(listing, 50)),
            (Shape{"50@0", "1@0", "3@1", "2@1", "10@0", "11@1", "12@2"}));
  EXPECT_TRUE(build_page_tree_rows({}, 50).empty());
}

TEST(FolioTree, CyclesAreSweptUpOnceEach) {
  std::vector<ContentRecord> listing = {
      page("1", "Top"),
      page("7", "Self", "7"),
      page("5", "Loop B", "4"),
      page("4", "Loop A", "5"),
  };
  // Loop A comes first in sorted order; Loop B is its child; Self stands alone.
  EXPECT_EQ(shape(build_page_tree_rows(listing, 50)), (Shape{"1@0", "4@0", "5@1", "7@0"}));
}

TEST(FolioTree, LimitCutsInTreeOrder) {
  std::vector<ContentRecord> listing = {page("1", "A first"), page("2", "B second")};
  for (int i = 0; i < 10; ++i) listing.push_back(page("c" + std::to_string(i), "child " + std::to_string(i), "1"));
  const auto rows = build_page_tree_rows(listing, 5);
  EXPECT_EQ(shape(rows), (Shape{"1@0", "c0@1", "c1@1", "c2@1", "c3@1"}));
  // The limit also bounds the cycle sweep.
  EXPECT_EQ(build_page_tree_rows({page("1", "a", "2"), page("2", "b", "1"), page("3", "c", "3")}, 1).size(), 1u);
  EXPECT_EQ(rows[0].record, listing[0]);  // a full copy of the record
}

}  // namespace
}  // namespace velmora::tui
