#include "sync/pull_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

ContentRecord page(std::string id, std::string title, std::optional<std::string> parent = {},
                   ContentKind kind = ContentKind::Page) {
  ContentRecord c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.parent_id = std::move(parent);
  c.kind = kind;
  return c;
}

std::map<std::string, ContentRecord> by_id(std::initializer_list<ContentRecord> records) {
  std::map<std::string, ContentRecord> out;
  for (const auto& r : records) out.emplace(r.id, r);
  return out;
}

TEST(PullLayout, NestsChildrenUnderParentsWhateverTheIdOrder) {
  const fs::path root = "snap";
  // FAQ (99) sorts before its grandparent, so it waits for two passes.
  auto layout = plan_pull_layout(
      root, by_id({page("100", "Home", "4242"), page("101", "Setup Guide", "100"),
                   page("99", "FAQ", "101")}));
  EXPECT_EQ(layout, (PullLayout{
                        {"100", (root / "home--100").native()},
                        {"101", (root / "home--100" / "setup-guide--101").native()},
                        {"99", (root / "home--100" / "setup-guide--101" / "faq--99").native()},
                    }));
}

TEST(PullLayout, BlogPostsNamesTwinsAndLoops) {
  const fs::path root = "snap";
  auto layout = plan_pull_layout(
      root, by_id({page("1", "Home"), page("5", "Release 2.0", "1", ContentKind::BlogPost),
                   page("7", "!!!", "1"), page("8", "Notes", "1"), page("9", "Notes", "1"),
                   page("20", "A", "21"), page("21", "B", "20"), page("22", "Under A", "20"),
                   page("30", "Self", "30")}));
  EXPECT_EQ(layout.at("5"), root / "blog-posts" / "release-2-0--5");
  EXPECT_EQ(layout.at("7"), root / "home--1" / "untitled--7");
  EXPECT_EQ(layout.at("8"), root / "home--1" / "notes--8");
  EXPECT_EQ(layout.at("9"), root / "home--1" / "notes--9");
  // Parents in a loop, and a page waiting on that loop, start at the root.
  EXPECT_EQ(layout.at("20"), root / "a--20");
  EXPECT_EQ(layout.at("21"), root / "b--21");
  EXPECT_EQ(layout.at("22"), root / "under-a--22");
  EXPECT_EQ(layout.at("30"), root / "self--30");
  EXPECT_EQ(layout.size(), 9u);
  EXPECT_TRUE(plan_pull_layout(root, {}).empty());
}

TEST(PullLayout, TitlesAndIdsNeverLeaveTheSnapshot) {
  const fs::path root = "/tmp/snap";
  auto layout = plan_pull_layout(
      root, by_id({page("1", "../../etc"), page("2", "/abs/path", "1"), page("3", "..", "2"),
                   page("../4", "x\\..\\y", "3"), page("5", "..", {}, ContentKind::BlogPost),
                   page("", "")}));
  EXPECT_EQ(layout.at("1"), root / "etc--1");
  EXPECT_EQ(layout.at("2"), root / "etc--1" / "abs-path--2");
  EXPECT_EQ(layout.at("3"), root / "etc--1" / "abs-path--2" / "untitled--3");
  EXPECT_EQ(layout.at("../4"), root / "etc--1" / "abs-path--2" / "untitled--3" / "x-y--4");
  EXPECT_EQ(layout.at("5"), root / "blog-posts" / "untitled--5");
  EXPECT_EQ(layout.at(""), root / "untitled--untitled");
  for (const auto& [id, dir] : layout) {
    const fs::path rel = fs::path(dir).lexically_relative(root);
    ASSERT_FALSE(rel.empty()) << id;
    for (const auto& part : rel) {
      EXPECT_NE(part, "..") << id;
      EXPECT_NE(part, ".") << id;
    }
  }
}

}  // namespace
}  // namespace velmora
