// The corpus of realistic storage pages and their expected Markdown.
// VELMORA_UPDATE_GOLDEN=1 rewrites the expected files (review the diff).
#include "markdown/pull/storage_to_markdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Corpus, EveryPageConvertsToItsExpectedMarkdown) {
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  // Only the presence of the variable counts, so even a value of 0 turns rewriting on.
  const bool update = std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr;
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path p = entry.path();
    const std::string name = p.filename().string();
    const std::string suffix = ".storage.xml";
    // The length test comes first because the sizes are unsigned: a shorter name would wrap the
    // subtraction around. It also skips a file named by the suffix alone.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    ++pages;
    // For example, page.storage.xml is paired with page.md in the same directory.
    const fs::path expected = dir / (name.substr(0, name.size() - suffix.size()) + ".md");
    const std::string markdown = storage_to_markdown(read_file(p));
    if (update) {
      std::ofstream(expected, std::ios::binary) << markdown;
      // An updating run skips the checks below and only counts pages.
      continue;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(markdown, read_file(expected)) << name;
    // A pulled body never holds two blank lines in a row or ends in a line break.
    EXPECT_EQ(markdown.find("\n\n\n"), std::string::npos) << name;
    EXPECT_TRUE(markdown.empty() || markdown.back() != '\n') << name;
  }
  // Keeps the test from passing when the directory holds few or no pages.
  EXPECT_GE(pages, 5);
}

TEST(Corpus, ConcurrentCallsGiveTheSameResults) {
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().string().ends_with(".storage.xml")) pages.push_back(read_file(entry.path()));
  }
  pages.push_back("<p>&bogus;</p>" + pages.front());  // the fallback path too
  std::vector<std::string> expected;
  // The expected results are computed before any thread starts and are only read afterwards.
  for (const std::string& p : pages) expected.push_back(storage_to_markdown(p));
  std::vector<std::thread> threads;
  // Each thread counts in its own slot and the vector is never resized, so no lock is needed.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
          if (storage_to_markdown(pages[i]) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  // All threads must finish before the counts are read.
  for (std::thread& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace velmora
