#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/tree_path.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Read from their texts, paths order, nest and count their components as
// the library's paths do, for every spelling a path may have: repeated and
// trailing separators, dots, bytes around "/", relative and absolute paths.
TEST(TreePath, TextsReadAsTheLibraryReadsPaths) {
  const std::vector<std::string> texts = {
      "", "/", "a", "a/", "a//", "a/b", "a//b", "a/b/", "a-b", "a b", "a.b", "a/.", "a/./b", "a/..", "ab",
      "/a", "/a/", "/a//b", "/a/b", "/a-b", "/a/b/c", "/a/b-c", "/a/b c", "/a/\xc3\xa9", "/a/z", "/b", "//a",
      "/docs/page-with-a-long-title-of-many-words--1000/child-with-another-long-title--1001",
      "/docs/page-with-a-long-title-of-many-words--1000/child-with-another-long-title--1001/x",
      "/docs/page-with-a-long-title-of-many-words--1000-b/child"};
  const auto sign = [](int c) { return (c > 0) - (c < 0); };
  const auto within = [](const fs::path& dir, const fs::path& scope) {
    auto at = dir.begin();
    for (auto it = scope.begin(); it != scope.end(); ++it, ++at)
      if (at == dir.end() || *at != *it) return false;
    return true;
  };
  for (const std::string& a : texts) {
    const fs::path pa(a);
    EXPECT_EQ(path_depth(a), static_cast<std::size_t>(std::distance(pa.begin(), pa.end()))) << a;
    for (const std::string& b : texts) {
      EXPECT_EQ(sign(compare_path_texts(a, b)), sign(pa.compare(fs::path(b)))) << a << " vs " << b;
      EXPECT_EQ(path_within(a, b), within(pa, fs::path(b))) << a << " in " << b;
    }
  }
}

// Copies share one text; a tree path stands wherever a path does.
TEST(TreePath, CopiesShareTheirText) {
  const TreePath dir(fs::path("/docs/guide--2"));
  const TreePath copy = dir;
  EXPECT_EQ(copy.c_str(), dir.c_str());
  EXPECT_EQ(dir, fs::path("/docs//guide--2"));
  EXPECT_EQ(dir / "index.md", fs::path("/docs/guide--2/index.md"));
  EXPECT_EQ(dir.parent_path(), fs::path("/docs"));
  EXPECT_TRUE(TreePath().empty());
}

}  // namespace
}  // namespace velmora
