// merge_lines: the three-way merge apply uses to carry an edit into the
// Markdown today's pull writes for the same page.
#include <gtest/gtest.h>

#include "sync/line_merge.h"

namespace velmora {
namespace {

struct MergeCase {
  const char* name;
  const char* base;
  const char* ours;
  const char* theirs;
  const char* merged;                  // ours where they conflict, when given
  std::vector<LineConflict> conflicts;  // lines of ours
};

TEST(LineMerge, CasesMergeOrConflictWhereBothSidesChangeTheSameLines) {
  const std::vector<MergeCase> cases = {
      {"nothing changed", "a\nb", "a\nb", "a\nb", "a\nb", {}},
      {"only ours", "a\nb\nc", "a\nB\nc", "a\nb\nc", "a\nB\nc", {}},
      {"only theirs", "a\nb\nc", "a\nb\nc", "a\nb\nC", "a\nb\nC", {}},
      {"both, apart", "a\nb\nc\nd\ne", "A\nb\nc\nd\ne", "a\nb\nc\nd\nE", "A\nb\nc\nd\nE", {}},
      {"appended after a block theirs rewrote", "```\ncode\n```", "```\ncode\n```\n\nnew paragraph",
       "```\ncode\n\n```", "```\ncode\n\n```\n\nnew paragraph", {}},
      {"inserted before a line theirs rewrote", "a\nb", "a\nnew\nb", "a\nB", "a\nnew\nB", {}},
      {"the same change on both sides", "a\nb\nc", "a\nX\nc", "a\nX\nc", "a\nX\nc", {}},
      {"the same insertion on both sides", "a\nb", "a\nn\nb", "a\nn\nb", "a\nn\nb", {}},
      {"both delete the same line", "a\nb\nc", "a\nc", "a\nc", "a\nc", {}},
      {"one line changed two ways", "a\nb\nc", "a\nmine\nc", "a\ntheirs\nc", "a\nmine\nc", {{2, 2}}},
      {"two insertions at one place", "a\nb", "a\nmine\nb", "a\ntheirs\nb", "a\nmine\nb", {{2, 2}}},
      {"ours deletes what theirs changes", "a\nb\nc", "a\nc", "a\nB\nc", "a\nc", {{2, 2}}},
      {"ours rewrites lines theirs changes inside", "a\nb\nc\nd", "a\nx\ny\nz\nd", "a\nb\nC\nd", "",
       {{2, 4}}},
      {"conflicts counted in ours after its own insertions", "a\nb\nc\nd", "n1\nn2\na\nb\nc\nmine",
       "a\nb\nc\ntheirs", "", {{6, 6}}},
      {"two conflicts", "a\nb\nc\nd\ne", "A1\nb\nc\nd\nE1", "A2\nb\nc\nd\nE2", "", {{1, 1}, {5, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LineMerge merge = merge_lines(c.base, c.ours, c.theirs);
    EXPECT_EQ(merge.conflicts, c.conflicts);
    if (*c.merged != '\0') EXPECT_EQ(merge.text, c.merged);
  }
}

}  // namespace
}  // namespace velmora
