// walk_line_diff diffs only the lines between the texts' common first and
// last lines; the script it walks must be the one a diff of every line
// gives, line for line, since the edit check reads which blocks an edit
// touched off where each inserted or deleted line stands.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sync/line_diff.h"

namespace velmora {
namespace {

using Lines = std::vector<std::string_view>;

struct Step {
  LineOp op;
  std::string_view line;
  bool operator==(const Step&) const = default;
};

std::vector<Step> script(const Lines& before, const Lines& after, bool whole) {
  std::vector<Step> out;
  const auto visit = [&](LineOp op, std::string_view line) { out.push_back({op, line}); };
  if (whole) {
    walk_whole_line_diff(before, after, visit);
  } else {
    walk_line_diff(before, after, visit);
  }
  return out;
}

std::string shown(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps)
    out += fmt::format("{}{}|", s.op == LineOp::Kept ? ' ' : s.op == LineOp::Deleted ? '-' : '+', s.line);
  return out;
}

void expect_same_script(const Lines& before, const Lines& after, const std::string& what) {
  const auto whole = script(before, after, true);
  const auto walked = script(before, after, false);
  EXPECT_EQ(shown(walked), shown(whole)) << what;
}

// Edits beside runs of equal lines, where a diff of the lines between alone
// could place the insertion or deletion elsewhere in the run.
TEST(LineDiff, WalksTheWholeScriptBesideRunsOfEqualLines) {
  struct Case {
    const char* name;
    Lines before, after;
  };
  const std::vector<Case> cases = {
      {"both empty", {}, {}},
      {"all typed", {}, {"a", "", "b"}},
      {"all removed", {"a", "", "b"}, {}},
      {"the same", {"a", "", "b"}, {"a", "", "b"}},
      {"a line and a blank typed above a blank line", {"x", "", "y"}, {"x", "new", "", "", "y"}},
      {"a paragraph typed into a run of blank lines", {"a", "", "", "", "b"}, {"a", "", "", "new", "", "", "b"}},
      {"a blank line removed from a run", {"a", "", "", "", "b"}, {"a", "", "", "b"}},
      {"a block typed above its twin", {"p", "", "q"}, {"p", "", "q", "", "q"}},
      {"a line changed next to a repeated one", {"a", "b", "a", "b"}, {"a", "c", "a", "b"}},
      {"typed at the start", {"", "a"}, {"", "", "a"}},
      {"typed at the end", {"a", ""}, {"a", "", ""}},
      {"the first line changed", {"a", "", "b"}, {"c", "", "b"}},
      {"the last line changed", {"a", "", "b"}, {"a", "", "c"}},
      {"lines between the end's lines only", {"b", "a", "c"}, {"b", "a", "a", "c"}},
  };
  for (const Case& c : cases) expect_same_script(c.before, c.after, c.name);
}

// Random texts of few distinct lines, blank ones most of all, and random
// edits of them: insertions, deletions and changes anywhere, at the start
// and at the end.
TEST(LineDiff, WalksTheWholeScriptOfGeneratedEdits) {
  const std::vector<std::string_view> pool = {"", "", "", "a", "b", "- item", "  more", "[x]: /y", "```"};
  std::mt19937 random(20261218);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 20000; ++round) {
    Lines before;
    for (std::size_t n = pick(24); n > 0; --n) before.push_back(pool[pick(pool.size())]);
    Lines after = before;
    for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
      const std::size_t at = after.empty() ? 0 : pick(after.size() + 1);
      switch (pick(4)) {
        case 0:
          after.insert(after.begin() + static_cast<std::ptrdiff_t>(at), pool[pick(pool.size())]);
          break;
        case 1:
          if (at < after.size()) after.erase(after.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 2:
          if (at < after.size()) after[at] = pool[pick(pool.size())];
          break;
        default:
          // A paragraph typed with its blank line.
          after.insert(after.begin() + static_cast<std::ptrdiff_t>(at), {"new", ""});
          break;
      }
    }
    expect_same_script(before, after, fmt::format("round {}", round));
    if (HasFailure()) return;
  }
}

// An edit so large the diff stops its search and resumes from the path it
// found, with lines both texts end with below it.
TEST(LineDiff, WalksTheWholeScriptOfAnEditLargeEnoughToResumeTheSearch) {
  std::vector<std::string> words;
  for (int k = 0; k < 3200; ++k) words.push_back(fmt::format("line {}", k));
  Lines before, after;
  for (int k = 0; k < 1500; ++k) before.push_back(words[k]);
  for (int k = 1500; k < 3000; ++k) after.push_back(words[k]);
  for (int k = 1; k <= 40; ++k) {
    before.push_back(words[k % 3 == 0 ? 3000 + k : k]);
    after.push_back(words[k % 3 == 0 ? 3000 + k : k]);
  }
  expect_same_script(before, after, "a rewrite");
}

}  // namespace
}  // namespace velmora
