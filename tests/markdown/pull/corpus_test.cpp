// The corpus of realistic storage pages and their expected Markdown.
// VELMORA_UPDATE_GOLDEN=1 rewrites the expected files (review the diff).
#include "markdown/storage_to_markdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Corpus, EveryPageConvertsToItsExpectedMarkdown) {
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  const bool update = std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr;
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path p = entry.path();
    const std::string name = p.filename().string();
    const std::string suffix = ".storage.xml";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    ++pages;
    const fs::path expected = dir / (name.substr(0, name.size() - suffix.size()) + ".md");
    const std::string markdown = storage_to_markdown(read_file(p));
    if (update) {
      std::ofstream(expected, std::ios::binary) << markdown;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(markdown, read_file(expected)) << name;
    // A pulled body never holds two blank lines in a row or ends in a line break.
    EXPECT_EQ(markdown.find("\n\n\n"), std::string::npos) << name;
    EXPECT_TRUE(markdown.empty() || markdown.back() != '\n') << name;
  }
  EXPECT_GE(pages, 5);
}

}  // namespace
}  // namespace velmora
