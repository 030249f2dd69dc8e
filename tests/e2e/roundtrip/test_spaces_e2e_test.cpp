// The test spaces make the trip a user makes: pull, one word changed on
// every page, apply. Every page must come back as it was but for that word,
// a second pull must read exactly what the first wrote, and an apply with
// nothing edited must write nothing, on a Data Center site and on a Cloud
// site. "realistic" is what the Cloud and Data Center editors store
// (key/value tables with widths, anchors in headings, page properties, code
// in list items and cells, images with size, layouts, legacy bodies);
// "other-tools" is what other Markdown publishing tools write (ids on
// headings, thead tables, one macro parameter a line, status lists,
// relative links to missing pages, footnotes, math, aligned images, column
// widths in percent, cells mixing bare text and paragraphs, a list item
// opening with a list, captioned images in list items, a legacy macro in a
// structured one); "cloud-editor" is what the current Cloud editor stores
// (a local-id on every block, every list item a paragraph at every depth,
// images with border marks and captions in list items and cells, smart
// links with their own local-id, highlighted and merged cells, column
// widths, inline comments on lozenges and links and ending in a space,
// extension blocks, also in a list item, layouts with IDs and widths on
// sections and cells holding all of these, Unicode spaces at the edges of
// values, titles and link bodies, and a page with the named no-break spaces
// the server stores, which XML cannot read); "exports" is what Data Center
// and Server space exports and older editors hold (elements indented on
// lines of their own, links among them, content wrappers around paragraphs,
// macros and task lists in cells, column groups, relative tables, cursor
// paragraphs, older macro forms, macro IDs and schema versions, and named
// entities).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"
#include "fake_confluence.h"
#include "fixture_space.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/storage_xml.h"
#include "run_binary.h"
#include "space_editions.h"
#include "xml_check.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeConfluence;
using testing::FixturePage;
using testing::RunResult;

// The one edit: a word of the plain sentence every page of the space holds.
constexpr std::string_view kBefore = "every quarter";
constexpr std::string_view kAfter = "every month";

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string edited(std::string text) {
  const auto at = text.find(kBefore);
  if (at != std::string::npos) text.replace(at, kBefore.size(), kAfter);
  return text;
}

// The bytes of each top-level block of a body.
std::vector<std::string> block_bytes(const std::string& body) {
  std::vector<std::string> out;
  if (const auto spans = top_level_block_spans(body))
    for (const TopLevelBlock& block : *spans) out.emplace_back(block.bytes());
  return out;
}

using testing::Edition;

// Run over each test space on the site of either edition.
class TestSpaceE2E : public ::testing::TestWithParam<testing::SpaceEdition> {
 protected:
  TestSpaceE2E() : site_(cloud() ? testing::cloud_options() : testing::FakeOptions{}) {
    if (cloud()) testing::add_cloud_routes(site_);
  }

  bool cloud() const { return std::get<1>(GetParam()) == Edition::Cloud; }
  const std::string& space_name() const { return std::get<0>(GetParam()); }

  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-spaces-e2e");
    fs::create_directories(home_ / "config");
    const auto space = testing::seed_fixture_space(site_, testing::fixture_space_dir(space_name()), cloud());
    key_ = space.key;
    pages_ = space.pages;
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(VELMORA_BINARY, args, testing::site_run_options(home_, site_.url(), cloud()));
  }

  // The index.md of every page below `root`, by content ID.
  std::map<std::string, fs::path> index_files(const fs::path& root) const { return testing::index_files_by_id(root); }

  std::vector<testing::RecordedRequest> writes() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : site_.requests())
      if (r.method != "GET") out.push_back(r);
    return out;
  }

  // Empty when the stored body of `page` is its original plus the edit,
  // under the normal form; for a body that was not well-formed, a
  // well-formed rewrite that shows what the original with the edit shows
  // to a browser (every word and every element with its attributes).
  std::string problem(const FixturePage& page, const std::string& markdown) const {
    const std::string after = site_.content(page.id)->body;
    const std::string expected = edited(page.storage);
    std::string out;
    if (page.ill_formed) {
      // Well-formed as the server reads a body: HTML's named references
      // (a no-break space the editor stored) count as characters.
      if (!storage::is_well_formed_fragment(after)) out += "not well-formed: " + testing::xml_problem(after) + "\n";
      if (const auto d = body_difference(expected, after)) {
        out += "changed " + d->construct + ":\n--- expected\n" + legacy_measure(expected) + "--- stored\n" +
               legacy_measure(after);
      }
    } else {
      const std::string want = normalized_storage(expected);
      const std::string got = normalized_storage(after);
      if (want.empty()) out += "the fixture does not parse\n";
      if (got != want) out += "normal forms differ:\n--- expected\n" + want + "--- stored\n" + got;
    }
    if (out.empty()) return out;
    return page.file + ": " + out + "--- stored body\n" + after + "\n--- pulled Markdown\n" + markdown;
  }

  FakeConfluence site_;
  fs::path home_;
  std::string key_;
  std::vector<FixturePage> pages_;
};

TEST_P(TestSpaceE2E, EveryPageComesBackWithOnlyItsEdit) {
  RunResult pulled = run({"pull", "space", key_, "docs"});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  const auto files = index_files(home_ / "docs");
  ASSERT_EQ(files.size(), pages_.size());

  // Nothing edited: nothing is written.
  site_.clear_requests();
  RunResult untouched = run({"apply", "docs"});
  ASSERT_EQ(untouched.code, 0) << untouched.err;
  EXPECT_TRUE(writes().empty()) << writes().front().method << " " << writes().front().path;

  std::map<std::string, std::string> markdown;
  for (const FixturePage& page : pages_) {
    const fs::path& index = files.at(page.id);
    const std::string text = testing::read_text(index);
    ASSERT_EQ(count_of(text, kBefore), 1u) << page.file << "\n" << text;
    markdown[page.id] = edited(text);
    std::ofstream(index, std::ios::binary | std::ios::trunc) << markdown[page.id];
  }

  site_.clear_requests();
  RunResult applied = run({"apply", "docs"});
  ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
  // One update per page and nothing else: no attachment, label or property write.
  std::map<std::string, int> updates;
  for (const auto& w : writes()) {
    EXPECT_EQ(w.method, "PUT") << w.path;
    ++updates[w.path.substr(w.path.rfind('/') + 1)];
  }
  EXPECT_EQ(updates.size(), pages_.size());
  for (const FixturePage& page : pages_) {
    EXPECT_EQ(updates[page.id], 1) << page.file;
    EXPECT_EQ(problem(page, markdown[page.id]), "");
  }

  // Apply leaves the edited files as they are, and a second pull reads
  // exactly what the first wrote plus the edits.
  for (const FixturePage& page : pages_) EXPECT_EQ(testing::read_text(files.at(page.id)), markdown[page.id]) << page.file;
  RunResult again = run({"pull", "space", key_, "again"});
  ASSERT_EQ(again.code, 0) << again.err;
  const auto second = index_files(home_ / "again");
  ASSERT_EQ(second.size(), pages_.size());
  for (const FixturePage& page : pages_) {
    EXPECT_EQ(fs::relative(second.at(page.id), home_ / "again"), fs::relative(files.at(page.id), home_ / "docs"));
    // A body that was not well-formed was pulled by the HTML fallback and
    // stored well-formed by apply, so the second pull reads it the ordinary
    // way: both must write the same Markdown.
    EXPECT_EQ(testing::read_text(second.at(page.id)), markdown[page.id]) << page.file;
  }

  // Neither tree has anything left to send.
  for (const std::string tree : {"docs", "again"}) {
    site_.clear_requests();
    RunResult clean = run({"apply", tree});
    ASSERT_EQ(clean.code, 0) << tree << clean.err;
    EXPECT_TRUE(writes().empty()) << tree << ": " << writes().front().method << " " << writes().front().path;
  }
}

// One paragraph appended to every page of a fresh pull: plan says apply
// checks a page against the server only where pull could not prove that its
// Markdown shows the page, which it proves for every well-formed one; apply
// then adds only that paragraph, every other block of a well-formed page
// sent as the page held it, byte for byte, and pulls after it read the
// edited tree.
TEST_P(TestSpaceE2E, EveryPageTakesAParagraphProvenOffline) {
  constexpr std::string_view kParagraph = "A paragraph added after the pull.";
  constexpr std::string_view kNote = "; apply checks it against the server";
  RunResult pulled = run({"pull", "space", key_, "docs"});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  const auto files = index_files(home_ / "docs");
  ASSERT_EQ(files.size(), pages_.size());
  std::map<std::string, std::string> markdown;
  std::map<std::string, bool> proven;
  for (const FixturePage& page : pages_) {
    const fs::path& index = files.at(page.id);
    // index.md ends in one line break, as every pull writes it.
    std::string text = testing::read_text(index);
    EXPECT_TRUE(text.ends_with('\n') && !text.ends_with("\n\n")) << page.file;
    while (text.ends_with('\n')) text.pop_back();
    markdown[page.id] = text + "\n\n" + std::string(kParagraph) + "\n";
    std::ofstream(index, std::ios::binary | std::ios::trunc) << markdown[page.id];
    const auto sidecar = nlohmann::json::parse(testing::read_text(index.parent_path() / ".velmora.json"));
    proven[page.id] = sidecar.contains("storage_proof") &&
                      sidecar["storage_proof"]["remote_storage_hash"] == sidecar["remote_storage_hash"];
    if (!page.ill_formed) EXPECT_TRUE(proven[page.id]) << page.file << "\n" << markdown[page.id];
  }

  RunResult plan = run({"plan", "docs", "-o", "json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  std::size_t items = 0;
  const nlohmann::json planned = plan.out_json();
  for (const auto& item : planned["items"]) {
    const std::string id = item["content_id"];
    if (!proven.contains(id)) continue;
    ++items;
    const std::string details = item["details"];
    EXPECT_EQ(details.find(kNote) != std::string::npos, !proven[id]) << item["path"] << ": " << details;
  }
  EXPECT_EQ(items, pages_.size()) << plan.out;

  // The bodies as the site holds them (a Cloud site stores its own form).
  std::map<std::string, std::string> held;
  for (const FixturePage& page : pages_) held[page.id] = site_.content(page.id)->body;
  RunResult applied = run({"apply", "docs"});
  ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
  for (const FixturePage& page : pages_) {
    const std::string after = site_.content(page.id)->body;
    const std::string expected = page.storage + "<p>" + std::string(kParagraph) + "</p>";
    if (page.ill_formed) {
      const auto d = body_difference(expected, after);
      EXPECT_FALSE(d) << page.file << ": " << d->construct << "\n" << after;
    } else {
      EXPECT_EQ(normalized_storage(after), normalized_storage(expected)) << page.file << "\n" << after;
      std::vector<std::string> blocks = block_bytes(held[page.id]);
      blocks.push_back("<p>" + std::string(kParagraph) + "</p>");
      EXPECT_EQ(block_bytes(after), blocks) << page.file;
    }
  }
  // The second pull reads the edited tree, and a third the second.
  for (const std::string tree : {"second", "third"}) {
    RunResult again = run({"pull", "space", key_, tree});
    ASSERT_EQ(again.code, 0) << again.err;
    const auto read = index_files(home_ / tree);
    for (const FixturePage& page : pages_)
      EXPECT_EQ(testing::read_text(read.at(page.id)), markdown[page.id]) << tree << ": " << page.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Spaces, TestSpaceE2E, testing::every_space_and_edition(), testing::space_edition_name);

}  // namespace
}  // namespace velmora
