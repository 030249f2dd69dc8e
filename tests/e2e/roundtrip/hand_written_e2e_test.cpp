// Markdown a person writes by hand, in the GitHub dialect, for apply to
// create (tests/support/fixtures/trees/hand-written): fenced code in list
// items, link and image titles, alerts, footnotes, images under
// attachments/, tables, task lists, nested lists. Every document is created
// as a page under its folder's page, with its attachments; a pull
// afterwards reads back what the person wrote, up to the dialect's
// normalisation.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"
#include "fake_confluence.h"
#include "fixture_space.h"
#include "run_binary.h"
#include "space_editions.h"

namespace velmora::hand_written {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

const fs::path kTree = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/trees/hand-written";

// The text after an index.md's front matter, without the blank lines around it.
std::string body_of(const std::string& index) {
  const std::size_t close = index.find("\n---\n", 4);
  if (!index.starts_with("---\n") || close == std::string::npos) return "no front matter:\n" + index;
  std::string body = index.substr(close + 5);
  while (body.starts_with('\n')) body.erase(0, 1);
  while (body.ends_with('\n')) body.pop_back();
  return body;
}

// Whether a line, with no indent, continues a paragraph: text that starts
// no other block.
bool paragraph_line(std::string_view line) {
  if (line.empty() || line.front() == ' ') return false;
  for (std::string_view start : {"#", "- ", "* ", "+ ", "|", ">", "```", "~~~", "<", "[^", "!["})
    if (line.starts_with(start)) return false;
  const std::size_t digits = line.find_first_not_of("0123456789");
  return digits == 0 || digits == std::string_view::npos || line.compare(digits, 2, ". ") != 0;
}

// `markdown` with the changes pull makes to what a person writes and that
// mean the same, the dialect's normalisation: every item of an ordered
// list numbered 1; a code block fenced with backticks, not tildes; a
// paragraph on one line (its line breaks are spaces in storage, which pull
// writes as such).
std::string normalized(const std::string& markdown) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < markdown.size()) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string::npos) end = markdown.size();
    std::string line = markdown.substr(at, end - at);
    at = end + 1;
    std::size_t digits = line.find_first_not_of(' ');
    std::size_t after = digits;
    while (after < line.size() && std::isdigit(static_cast<unsigned char>(line[after]))) ++after;
    if (digits != std::string::npos && after > digits && line.compare(after, 2, ". ") == 0)
      line.replace(digits, after - digits, "1");
    if (digits != std::string::npos && line.compare(digits, 3, "~~~") == 0) {
      const std::size_t run = line.find_first_not_of('~', digits);
      line.replace(digits, (run == std::string::npos ? line.size() : run) - digits, "```");
    }
    if (!lines.empty() && paragraph_line(lines.back()) && paragraph_line(line)) {
      lines.back() += " " + line;
      continue;
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// The front matter's title line, as these documents write it.
std::string title_of(const std::string& index) {
  const std::size_t at = index.find("\ntitle: ");
  if (at == std::string::npos) return "";
  const std::size_t end = index.find('\n', at + 1);
  return index.substr(at + 8, end - at - 8);
}

// A document of the tree as written: its folder below the root, and its text.
struct Written {
  fs::path dir;
  std::string text;
  std::set<std::string> attachments;
};

std::vector<Written> written_documents(const fs::path& root) {
  std::vector<Written> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() != "index.md") continue;
    Written doc{fs::relative(e.path().parent_path(), root), testing::read_text(e.path()), {}};
    if (fs::is_directory(e.path().parent_path() / "attachments"))
      for (const auto& a : fs::directory_iterator(e.path().parent_path() / "attachments"))
        doc.attachments.insert(a.path().filename().string());
    out.push_back(std::move(doc));
  }
  return out;
}

// On a site of either edition.
class HandWrittenE2E : public ::testing::TestWithParam<testing::Edition> {
 protected:
  HandWrittenE2E() : site_(cloud() ? testing::cloud_options() : testing::FakeOptions{}) {
    if (cloud()) testing::add_cloud_routes(site_);
  }

  bool cloud() const { return GetParam() == testing::Edition::Cloud; }

  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-hand-written-e2e");
    fs::create_directories(home_ / "config");
    site_.add_space("HAND", "Handbook");
    fs::copy(kTree, home_ / "written", fs::copy_options::recursive);
    documents_ = written_documents(home_ / "written");
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(VELMORA_BINARY, args, testing::site_run_options(home_, site_.url(), cloud()));
  }

  // The content ID apply recorded for a written document.
  std::string created_id(const Written& doc) const {
    const fs::path sidecar = home_ / "written" / doc.dir / ".velmora.json";
    if (!fs::exists(sidecar)) return "";
    return nlohmann::json::parse(testing::read_text(sidecar)).value("content_id", "");
  }

  // Applies the written tree: every document is created once, under the
  // page of the folder above it, with its title and its attachments.
  void apply_creates_every_document() {
    ASSERT_GE(documents_.size(), 4u);
    RunResult applied = run({"apply", "written"});
    ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
    // Each body is sent once, by its create: a page's own images need no
    // second write once it has an ID.
    std::size_t creates = 0, updates = 0;
    const nlohmann::json done = applied.out_json();
    for (const auto& item : done["items"]) {
      creates += item["action"] == "create_content";
      updates += item["action"] == "update_content";
    }
    EXPECT_EQ(creates, documents_.size()) << applied.out;
    EXPECT_EQ(updates, 0u) << applied.out;

    std::map<fs::path, std::string> ids;
    for (const Written& doc : documents_) ids[doc.dir] = created_id(doc);
    for (const Written& doc : documents_) {
      SCOPED_TRACE(doc.dir.string());
      const std::string& id = ids[doc.dir];
      ASSERT_FALSE(id.empty());
      const auto page = site_.content(id);
      ASSERT_TRUE(page.has_value());
      EXPECT_EQ(page->title, title_of(doc.text));
      EXPECT_EQ(page->space_key, "HAND");
      const fs::path above = doc.dir.parent_path();
      if (above.empty()) EXPECT_FALSE(page->parent_id.has_value());
      else EXPECT_EQ(page->parent_id, ids[above]);
      EXPECT_NE(page->body, "");
      std::set<std::string> uploaded;
      site_.edit([&](auto& contents, auto&) {
        for (const auto& [aid, c] : contents)
          if (c.type == "attachment" && c.container_id == id) uploaded.insert(c.title);
      });
      EXPECT_EQ(uploaded, doc.attachments);
    }
  }

  testing::FakeConfluence site_;
  fs::path home_;
  std::vector<Written> documents_;
};

TEST_P(HandWrittenE2E, EveryDocumentIsCreated) { apply_creates_every_document(); }

TEST_P(HandWrittenE2E, PullReadsBackWhatWasWritten) {
  apply_creates_every_document();
  if (HasFatalFailure()) return;
  RunResult pulled = run({"pull", "space", "HAND", "pulled"});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  const auto files = testing::index_files_by_id(home_ / "pulled");
  ASSERT_EQ(files.size(), documents_.size());
  for (const Written& doc : documents_) {
    SCOPED_TRACE(doc.dir.string());
    const std::string id = created_id(doc);
    const fs::path& index = files.at(id);
    EXPECT_EQ(normalized(body_of(testing::read_text(index))), normalized(body_of(doc.text)))
        << "stored body:\n" << site_.content(id)->body;
    for (const std::string& name : doc.attachments)
      EXPECT_TRUE(fs::exists(index.parent_path() / "attachments" / name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, HandWrittenE2E,
                         ::testing::Values(testing::Edition::DataCenter, testing::Edition::Cloud),
                         [](const ::testing::TestParamInfo<testing::Edition>& i) {
                           return i.param == testing::Edition::Cloud ? "Cloud" : "DataCenter";
                         });

}  // namespace
}  // namespace velmora::hand_written
