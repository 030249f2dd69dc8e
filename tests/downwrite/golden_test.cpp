// Whole documents against their expected Markdown: each NAME.html under the
// fixtures folder beside NAME.md.
#include "downwrite/lib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/downwrite";

// Binary mode keeps line endings as stored, so the comparison is byte for byte; a file that cannot
// be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Golden, EveryFixtureMatches) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".html") continue;
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".md");
    // A missing .md ends the test here, while a mismatch below lets the remaining fixtures run.
    ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
    std::string md = read_file(expected);
    // Only one newline goes: "x\n\n" is still compared as "x\n".
    if (!md.empty() && md.back() == '\n') md.pop_back();  // the file's own final newline
    EXPECT_EQ(downwrite::parse_html(read_file(entry.path())), md) << entry.path().filename();
    ++seen;
  }
  // Without this floor a folder holding no .html files would pass with nothing compared.
  EXPECT_GE(seen, 2);
}

}  // namespace
