// The blocks a whole-body comparison proves alike: each pair it vouches for
// must be one the block-by-block measure finds alike too.
#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"
#include "fixture_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// The pairs the comparison of `stored` with `written` proves alike, after
// checking each against TopLevelBlock::shows_as; nothing where it proves none.
std::optional<std::vector<bool>> proven_pairs(const std::string& stored, const std::string& written,
                                              const std::string& name, int& checked) {
  ParsedBlocks stored_blocks, written_blocks;
  std::optional<std::vector<bool>> alike;
  const bool differs = body_difference(stored, written, stored_blocks, written_blocks, &alike).has_value();
  // The verdict is the one given without the pairs asked for.
  EXPECT_EQ(differs, body_difference(stored, written).has_value()) << name;
  // Settled without printing, it is the printed forms' verdict.
  const std::string normal = normalized_storage(stored);
  if (!normal.empty()) EXPECT_EQ(differs, normal != normalized_storage(written)) << name;
  if (!alike) return alike;
  EXPECT_FALSE(differs) << name;
  const auto& s = **stored_blocks;
  const auto& w = **written_blocks;
  EXPECT_EQ(alike->size(), s.size()) << name;
  EXPECT_EQ(alike->size(), w.size()) << name;
  for (std::size_t b = 0; b < alike->size() && b < s.size() && b < w.size(); ++b) {
    if (!(*alike)[b]) continue;
    ++checked;
    EXPECT_TRUE(s[b].shows_as(w[b])) << name << " block " << b << ":\n" << s[b].bytes() << "\n" << w[b].bytes();
  }
  return alike;
}

TEST(BlockPairs, ProvesBlocksThatBoundALineAndNothingElse) {
  struct Case {
    const char* name;
    std::string stored, written;
    std::optional<std::vector<bool>> alike;
  };
  const std::string macro = "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>x</p></ac:rich-text-body>"
                            "</ac:structured-macro>";
  const std::vector<Case> cases = {
      {"white space between tags rewritten", "<p>a</p><ul><li>x</li></ul>", "<p>a</p>\n<ul>\n<li>x</li>\n</ul>",
       std::vector<bool>{true, true}},
      {"editor bookkeeping", "<table class=\"wrapped\"><tbody><tr><td>a</td></tr></tbody></table>",
       "<table><tbody><tr><td>a</td></tr></tbody></table>", std::vector<bool>{true}},
      // Whether a macro is a block depends on its neighbours: left to the
      // block-by-block measure.
      {"a macro", "<p>a</p>" + macro, "<p>a</p>\n" + macro, std::vector<bool>{true, false}},
      {"a comment", "<!-- c --><p>a</p>", "<!-- c -->\n<p>a</p>", std::vector<bool>{false, true}},
      // Inline markup at the top level shares its white space with the text
      // beside it.
      {"text at the top level", "a <b>b</b><p>c</p>", "a <b>b</b>\n<p>c</p>", std::nullopt},
      {"an inline element alone", "<b>b</b>", "<b>b</b>", std::nullopt},
      {"a block changed", "<p>a</p><p>b</p>", "<p>a</p><p>c</p>", std::nullopt},
      {"a block moved", "<p>a</p><p>b</p>", "<p>b</p><p>a</p>", std::nullopt},
      {"a block removed", "<p>a</p><p>b</p>", "<p>a</p>", std::nullopt},
      {"a block nested", "<p>a</p><p>b</p>", "<p>a<p>b</p></p>", std::nullopt},
  };
  for (const Case& c : cases) {
    int checked = 0;
    const auto alike = proven_pairs(c.stored, c.written, c.name, checked);
    EXPECT_EQ(alike, c.alike) << c.name;
  }
  // The same bytes need no proof, and none is given.
  int checked = 0;
  EXPECT_FALSE(proven_pairs("<p>a</p>", "<p>a</p>", "same bytes", checked));
}

// Every fixture and corpus body against its push through Markdown, and
// against edits of it: a block changed, removed or moved, and the white
// space between its blocks rewritten as a server may.
TEST(BlockPairs, AgreeWithTheBlockMeasureOnEveryFixture) {
  int bodies = 0, checked = 0, proven = 0;
  testing::for_each_fixture_body([&](const std::string& path, const std::string& body) {
    const auto blocks = top_level_block_spans(body);
    if (!blocks || blocks->empty()) return;
    ++bodies;
    const auto spliced = [&](std::size_t b, std::string_view with) {
      const TopLevelBlock& at = (*blocks)[b];
      return body.substr(0, at.begin) + std::string(with) + body.substr(at.end);
    };
    std::vector<std::pair<std::string, std::string>> variants;
    if (const auto pushed = markdown_to_storage(storage_to_markdown(body), false); pushed.ok())
      variants.emplace_back("pushed", *pushed);
    std::string spaced;
    for (const TopLevelBlock& b : *blocks) spaced.append(b.bytes()).append("\n");
    variants.emplace_back("spaced", spaced);
    const std::size_t last = blocks->size() - 1;
    variants.emplace_back("changed", spliced(last, "<p>changed</p>"));
    variants.emplace_back("removed", spliced(0, ""));
    if (last > 0) {
      std::string moved(blocks->back().bytes());
      for (std::size_t b = 0; b < last; ++b) moved.append("\n").append((*blocks)[b].bytes());
      variants.emplace_back("moved", moved);
    }
    for (const auto& [kind, written] : variants) {
      // Both ways: the server's body may be either.
      if (proven_pairs(body, written, path + " " + kind, checked)) ++proven;
      if (proven_pairs(written, body, path + " " + kind + " reversed", checked)) ++proven;
    }
  });
  EXPECT_GT(bodies, 100);
  EXPECT_GT(proven, 100);
  EXPECT_GT(checked, 400);
  std::printf("%d bodies, %d comparisons with proven pairs, %d pairs checked\n", bodies, proven, checked);
}

}  // namespace
}  // namespace velmora
