// The edit people make most often on a pulled page: a line typed right
// under a closing fence, or appended with `>>` to a file that ends in one.
// On a fresh pull of the realistic space, on a Data Center site and on a
// Cloud site, each such line is stored as a paragraph of its own after the
// block, and every other block stays as it was, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_confluence.h"
#include "fixture_space.h"
#include "markdown/measure/storage_measure.h"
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


// An edit changes only what it touches, down to the bytes: every top-level
// block of a page that the edit did not touch is stored as it was, with the
// editors' bookkeeping the Markdown does not carry (macro and local IDs,
// schema versions, white space in parameters).
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The bytes of each top-level block of a body.
std::vector<std::string> block_bytes(const std::string& body) {
  std::vector<std::string> out;
  const auto spans = top_level_block_spans(body);
  EXPECT_TRUE(spans.has_value()) << body;
  if (spans)
    for (const TopLevelBlock& block : *spans) out.push_back(body.substr(block.begin, block.end - block.begin));
  return out;
}

std::size_t leading(const std::string& line, char marker) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == marker) ++n;
  return n;
}

// The first line of Markdown, below the front matter and outside every
// fence, that starts a paragraph of plain words at the margin.
std::optional<std::size_t> plain_paragraph(const std::vector<std::string>& lines) {
  std::vector<std::string> open;
  std::size_t i = 0;
  if (!lines.empty() && lines[0] == "---")
    for (i = 1; i < lines.size() && lines[i] != "---"; ++i) {
    }
  for (++i; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!open.empty() && line == open.back()) {
      open.pop_back();
      continue;
    }
    bool opened = false;
    for (char marker : {':', '~', '`'})
      if (const std::size_t run = leading(line, marker); run >= 3) {
        open.push_back(std::string(run, marker));
        opened = true;
      }
    if (opened || !open.empty()) continue;
    const bool starts = i > 0 && lines[i - 1].empty();
    const bool next_ends = i + 1 >= lines.size() || lines[i + 1].empty();
    if (starts && next_ends && line.size() > 20 && std::isupper(static_cast<unsigned char>(line[0])) &&
        std::all_of(line.begin(), line.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == ',' || c == '.' || c == ':';
        }))
      return i;
  }
  return std::nullopt;
}

class UntouchedBlocksE2E : public ::testing::TestWithParam<Edition> {
 protected:
  UntouchedBlocksE2E() : site_(cloud() ? testing::cloud_options() : testing::FakeOptions{}) {
    if (cloud()) testing::add_cloud_routes(site_);
  }

  bool cloud() const { return GetParam() == Edition::Cloud; }

  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-untouched-blocks-e2e");
    fs::create_directories(home_ / "config");
    const auto space = testing::seed_fixture_space(site_, testing::fixture_space_dir("realistic"), cloud());
    key_ = space.key;
    pages_ = space.pages;
    RunResult pulled = run({"pull", "space", key_, "docs"});
    ASSERT_EQ(pulled.code, 0) << pulled.err;
    files_ = testing::index_files_by_id(home_ / "docs");
    // The bodies as the site holds them (a Cloud site stores its own form).
    for (const FixturePage& p : pages_) stored_[p.id] = site_.content(p.id)->body;
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(VELMORA_BINARY, args, testing::site_run_options(home_, site_.url(), cloud()));
  }

  const FixturePage& page(const std::string& file) const {
    return *std::find_if(pages_.begin(), pages_.end(), [&](const FixturePage& p) { return p.file == file; });
  }

  // Changes one word of the page's first plain paragraph: its first.
  void edit_one_word(const FixturePage& p) {
    const fs::path& file = files_.at(p.id);
    std::vector<std::string> lines = lines_of(testing::read_text(file));
    const auto at = plain_paragraph(lines);
    ASSERT_TRUE(at.has_value()) << p.file;
    std::string& line = lines[*at];
    line.replace(0, line.find(' '), "Edited");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << joined(lines);
  }

  void apply() {
    RunResult applied = run({"apply", "docs", "-y"});
    ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
  }

  // `now` holds the blocks of `was` byte for byte but the one that holds
  // `edit`, and each block of `added` on its own.
  static void expect_only(const std::string& was, const std::string& now, const std::string& edit,
                          const std::vector<std::string>& added = {}) {
    std::vector<std::string> kept = block_bytes(now);
    for (const std::string& block : added) {
      const auto at = std::find(kept.begin(), kept.end(), block);
      ASSERT_NE(at, kept.end()) << block << "\n" << now;
      kept.erase(at);
    }
    const std::vector<std::string> before = block_bytes(was);
    ASSERT_EQ(kept.size(), before.size()) << now;
    std::size_t edited = 0;
    for (std::size_t b = 0; b < before.size(); ++b) {
      if (!edit.empty() && kept[b].find(edit) != std::string::npos && before[b].find(edit) == std::string::npos) {
        ++edited;
        continue;
      }
      EXPECT_EQ(kept[b], before[b]) << "block " << b;
    }
    EXPECT_EQ(edited, edit.empty() ? 0u : 1u) << now;
  }

  testing::FakeConfluence site_;
  fs::path home_;
  std::string key_;
  std::vector<FixturePage> pages_;
  std::map<std::string, fs::path> files_;
  std::map<std::string, std::string> stored_;
};

// Pages with one word changed each: macros with IDs and schema versions,
// tables with local IDs and a macro parameter ending in a space among them.
TEST_P(UntouchedBlocksE2E, AOneWordEditKeepsEveryOtherBlockByteForByte) {
  const std::vector<std::string> files = {"search-service.xml", "release-2024-04.xml", "release-2024-03.xml",
                                          "service-catalog.xml", "team-contacts.xml",  "glossary.xml",
                                          "adr-002.xml"};
  for (const std::string& file : files) edit_one_word(page(file));
  apply();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    expect_only(stored_[page(file).id], site_.content(page(file).id)->body, "Edited");
  }
}

// A paragraph typed right under a closing fence is stored as a block of
// its own; the fence above and every other block stay as they were.
TEST_P(UntouchedBlocksE2E, AParagraphRightUnderAClosingFenceKeepsEveryOtherBlock) {
  const FixturePage& p = page("search-service.xml");
  const fs::path& file = files_.at(p.id);
  std::vector<std::string> lines = lines_of(testing::read_text(file));
  const auto close = std::find(lines.begin(), lines.end(), ":::");
  ASSERT_NE(close, lines.end());
  lines.insert(close + 1, "A line.");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << joined(lines);
  apply();
  expect_only(stored_[p.id], site_.content(p.id)->body, "", {"<p>A line.</p>"});
}

INSTANTIATE_TEST_SUITE_P(Editions, UntouchedBlocksE2E, ::testing::Values(Edition::DataCenter, Edition::Cloud),
                         [](const auto& info) { return info.param == Edition::Cloud ? "Cloud" : "DataCenter"; });

}  // namespace
}  // namespace velmora::fence_edit
