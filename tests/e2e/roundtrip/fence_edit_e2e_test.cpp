// The edit people make most often on a pulled page: a line typed right
// under a closing fence, or appended with `>>` to a file that ends in one.
// On a fresh pull of the realistic space, on a Data Center site and on a
// Cloud site, each such line is stored as a paragraph of its own after the
// block, and every other block stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_confluence.h"
#include "fixture_space.h"
#include "markdown/storage_measure.h"
#include "run_binary.h"

namespace velmora::fence_edit {
namespace {

namespace fs = std::filesystem;
using testing::FixturePage;
using testing::RunResult;

enum class Edition { DataCenter, Cloud };

void PrintTo(Edition edition, std::ostream* os) { *os << (edition == Edition::Cloud ? "Cloud" : "DataCenter"); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The run of `marker` a line starts with.
std::size_t run_of(const std::string& line, char marker) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == marker) ++n;
  return n;
}

// The indexes of the lines of a body that close a fence of the dialect at
// the top level (not inside another fence or a code block), except a
// layout section's close that another section of the same layout follows.
std::vector<std::size_t> top_level_closes(const std::vector<std::string>& lines) {
  std::vector<std::string> open;  // the closing line each open fence waits for
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!open.empty() && open.back().front() == '`') {
      if (line == open.back()) open.pop_back();
      continue;
    }
    if (!open.empty() && line == open.back()) {
      open.pop_back();
      if (!open.empty()) continue;
      std::size_t next = i + 1;
      while (next < lines.size() && lines[next].empty()) ++next;
      if (next < lines.size() && lines[next].starts_with("~~~~velmora-layout-section")) continue;
      out.push_back(i);
      continue;
    }
    for (char marker : {':', '~', '`'}) {
      const std::size_t run = run_of(line, marker);
      if (run >= 3 && (marker == '`' || line.compare(run, 8, "velmora-") == 0)) open.push_back(std::string(run, marker));
    }
  }
  return out;
}

// The stored body without the paragraph of each added line, and how many
// of them stood alone in a paragraph of their own.
std::string without_added(std::string body, const std::vector<std::string>& added, std::size_t& alone) {
  alone = 0;
  for (const std::string& text : added) {
    const std::string paragraph = "<p>" + text + "</p>";
    if (const auto at = body.find(paragraph); at != std::string::npos) {
      body.erase(at, paragraph.size());
      ++alone;
    }
  }
  return body;
}

class FenceEditE2E : public ::testing::TestWithParam<Edition> {
 protected:
  FenceEditE2E() : site_(cloud() ? testing::cloud_options() : testing::FakeOptions{}) {
    if (cloud()) testing::add_cloud_routes(site_);
  }

  bool cloud() const { return GetParam() == Edition::Cloud; }

  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-fence-edit-e2e");
    fs::create_directories(home_ / "config");
    const auto space = testing::seed_fixture_space(site_, testing::fixture_space_dir("realistic"), cloud());
    key_ = space.key;
    pages_ = space.pages;
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(VELMORA_BINARY, args, testing::site_run_options(home_, site_.url(), cloud()));
  }

  testing::FakeConfluence site_;
  fs::path home_;
  std::string key_;
  std::vector<FixturePage> pages_;
};

TEST_P(FenceEditE2E, ALineRightUnderEachClosingFenceIsAParagraphAfterTheBlock) {
  RunResult pulled = run({"pull", "space", key_, "docs"});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  const auto files = testing::index_files_by_id(home_ / "docs");
  std::map<std::string, std::vector<std::string>> added;
  std::size_t appended = 0;
  for (const FixturePage& page : pages_) {
    if (page.ill_formed) continue;
    const fs::path& file = files.at(page.id);
    const std::string text = testing::read_text(file);
    std::vector<std::string> lines = lines_of(text);
    const std::vector<std::size_t> closes = top_level_closes(lines);
    if (closes.empty()) continue;
    ASSERT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << page.file << ": one final line break";
    std::vector<std::string>& mine = added[page.id];
    for (std::size_t k = closes.size(); k-- > 0;) mine.push_back("A line " + std::to_string(k) + " of " + page.id + ".");
    // The last line closing a fence is the file's last: `>>` adds to it.
    const bool at_end = closes.back() + 1 == lines.size();
    for (std::size_t k = 0; k < closes.size(); ++k) {
      if (at_end && k == 0) continue;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(closes[closes.size() - 1 - k] + 1), mine[k]);
    }
    std::string edited;
    for (const std::string& line : lines) edited += line + "\n";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
    if (at_end) {
      std::ofstream(file, std::ios::binary | std::ios::app) << mine[0] << "\n";
      ++appended;
    }
  }
  ASSERT_GE(added.size(), 3u) << "the space has pages with fences";
  ASSERT_GE(appended, 1u) << "the space has a page ending in a fence";

  site_.clear_requests();
  RunResult plan = run({"plan", "docs"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  RunResult applied = run({"apply", "docs"});
  ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
  for (const FixturePage& page : pages_) {
    const auto mine = added.find(page.id);
    if (mine == added.end()) continue;
    SCOPED_TRACE(page.file);
    const std::string body = site_.content(page.id)->body;
    std::size_t alone = 0;
    const std::string rest = without_added(body, mine->second, alone);
    EXPECT_EQ(alone, mine->second.size()) << body;
    EXPECT_EQ(normalized_storage(rest), normalized_storage(page.storage)) << body;
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, FenceEditE2E, ::testing::Values(Edition::DataCenter, Edition::Cloud),
                         [](const auto& info) { return info.param == Edition::Cloud ? "Cloud" : "DataCenter"; });

}  // namespace
}  // namespace velmora::fence_edit
