// The dialect reference cannot go stale: each ```xml block of
// docs/dialect.md followed by a ```markdown block is a page body as
// Confluence stores it and the Markdown pull writes for it. Every such body
// is put on the fake site as a page of its own, the space is pulled with the
// real binary, and each page's index.md must hold exactly the Markdown
// shown. Pull proves every page it writes, so Markdown shown this way is also
// Markdown that pushes back as the same page.
//
// The pages share a space TEAM under its home page "Dialect examples",
// beside a page "Runbook" (with attachments "checklist.pdf" and
// "diagram.png") the examples
// may link to; each attachment an example names (ri:filename) is on its own
// page too. VELMORA_UPDATE_GOLDEN=1
// writes what pull wrote into the blocks that no longer show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "doc_blocks.h"
#include "fake_confluence.h"
#include "fixture_space.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::DocBlock;

struct Example {
  const DocBlock* storage = nullptr;
  const DocBlock* markdown = nullptr;
  std::string id;  // of its page on the fake site
};

// The attachment names `storage` gives.
std::vector<std::string> attachment_names(const std::string& storage) {
  constexpr std::string_view kName = "ri:filename=\"";
  std::vector<std::string> names;
  for (std::size_t at = storage.find(kName); at != std::string::npos; at = storage.find(kName, at + 1)) {
    const std::size_t begin = at + kName.size(), end = storage.find('"', begin);
    const std::string name = storage.substr(begin, end - begin);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The body of an index.md: what follows its front matter.
std::string body_of(const std::string& index) {
  const std::size_t end = index.find("\n---\n", 4);
  std::string body = end == std::string::npos ? index : index.substr(end + 5);
  while (body.starts_with('\n')) body.erase(0, 1);
  while (body.ends_with('\n')) body.pop_back();
  return body;
}

std::string without_final_line_break(std::string text) {
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

TEST(DialectE2E, EveryStorageExamplePullsToTheMarkdownShown) {
  const std::string doc = testing::read_doc("dialect.md");
  const std::vector<DocBlock> blocks = testing::fenced_blocks(doc);
  std::vector<Example> examples;
  for (std::size_t k = 0; k + 1 < blocks.size(); ++k)
    if (blocks[k].info == "xml" && blocks[k + 1].info == "markdown" && blocks[k + 1].follows_previous)
      examples.push_back({&blocks[k], &blocks[k + 1], ""});
  ASSERT_GE(examples.size(), 20u) << "docs/dialect.md shows its constructs as storage and the Markdown pulled";
  // It runs nothing: a shell block there would be a command no test runs.
  for (const DocBlock& block : blocks) EXPECT_NE(block.info, "sh") << "docs/dialect.md:" << block.line;

  testing::FakeConfluence site;
  site.add_space("TEAM", "Team");
  const std::string home = site.add_page("TEAM", "Dialect examples", "<p>The examples of docs/dialect.md.</p>");
  site.edit([&](auto&, auto& spaces) { spaces.back().homepage_id = home; });
  const std::string runbook = site.add_page("TEAM", "Runbook", "<p>What to do when it breaks.</p>", home);
  for (const char* name : {"checklist.pdf", "diagram.png"}) site.add_attachment(runbook, name, "bytes");
  for (std::size_t k = 0; k < examples.size(); ++k) {
    examples[k].id = site.add_page("TEAM", "Example " + std::to_string(k + 1), examples[k].storage->text, home);
    for (const std::string& name : attachment_names(examples[k].storage->text))
      site.add_attachment(examples[k].id, name, "bytes of " + name);
  }

  const fs::path root = testing::fresh_test_dir("dialect");
  const auto options = testing::site_run_options(root, site.url(), false);
  const auto pulled = testing::run_binary(VELMORA_BINARY, {"pull", "space", "TEAM", "tree", "-o", "json"}, options);
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  const auto index_files = testing::index_files_by_id(root / "tree");

  std::vector<std::pair<const DocBlock*, std::string>> outdated;
  for (const Example& example : examples) {
    const auto file = index_files.find(example.id);
    ASSERT_NE(file, index_files.end()) << "docs/dialect.md:" << example.storage->line;
    const std::string written = body_of(testing::read_text(file->second));
    const std::string shown = without_final_line_break(example.markdown->text);
    if (written == shown) continue;
    outdated.emplace_back(example.markdown, written);
    ADD_FAILURE() << "docs/dialect.md:" << example.markdown->line
                  << ": pull writes other Markdown for the storage above it.\n--- shown\n"
                  << shown << "\n--- pulled\n"
                  << written;
  }
  if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr && !outdated.empty())
    testing::rewrite_doc_blocks("dialect.md", doc, outdated);
}

}  // namespace
}  // namespace velmora
