// A tree the previous release pulled (kept in
// fixtures/trees/previous-release) is applied by this build to a site seeded
// with the space it was pulled from. Its Markdown was written by an older converter, so apply
// cannot trust that converting it again gives the stored body back: each
// page must still take only the user's edit, a page changed remotely since
// the pull is refused before any write, and a retitled page changes nothing
// in the pages linking to it but the title they name. On a Data Center site
// and on a Cloud site.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_confluence.h"
#include "markdown/measure/storage_measure.h"
#include "fixture_space.h"
#include "run_binary.h"

// A namespace of its own: the folder's tests are built as one unit.
namespace velmora::previous_release {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using RealisticPage = testing::FixturePage;

// Where the trees and the space they were pulled from are kept.
const fs::path kKept = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/trees/previous-release";

enum class Edition { DataCenter, Cloud };

void PrintTo(Edition edition, std::ostream* os) { *os << (edition == Edition::Cloud ? "Cloud" : "DataCenter"); }

constexpr std::string_view kParagraph = "Added after the pull by a colleague.";

std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first line where two normal forms part, with a little of what
// follows on each side.
std::string first_parting(const std::string& want, const std::string& got) {
  const auto a = lines_of(want), b = lines_of(got);
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::string out = "from line " + std::to_string(at + 1) + " of the normal form\n--- expected\n";
  for (std::size_t i = at; i < a.size() && i < at + 4; ++i) out += a[i] + "\n";
  out += "--- stored\n";
  for (std::size_t i = at; i < b.size() && i < at + 4; ++i) out += b[i] + "\n";
  return out;
}

class PreviousReleaseE2E : public ::testing::TestWithParam<Edition> {
 protected:
  PreviousReleaseE2E() : site_(cloud() ? testing::cloud_options() : testing::FakeOptions{}) {
    if (cloud()) testing::add_cloud_routes(site_);
  }

  bool cloud() const { return GetParam() == Edition::Cloud; }

  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-previous-release-e2e");
    fs::create_directories(home_ / "config");
    // The space as it was when the trees were pulled: what the live one
    // gained since would shift the IDs the trees record.
    pages_ = testing::seed_fixture_space(site_, kKept / "space", cloud()).pages;
    fs::copy(kKept / (cloud() ? "cloud" : "data-center"), docs(), fs::copy_options::recursive);
    files_ = index_files();
    ASSERT_EQ(files_.size(), pages_.size()) << "the kept tree does not match the seeded space";
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path docs() const { return home_ / "docs"; }

  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(VELMORA_BINARY, args, testing::site_run_options(home_, site_.url(), cloud()));
  }

  // The index.md of every page of the tree, by content ID.
  std::map<std::string, fs::path> index_files() const { return testing::index_files_by_id(docs()); }

  const RealisticPage& page_titled(std::string_view title) const {
    for (const RealisticPage& page : pages_)
      if (page.title == title) return page;
    throw std::runtime_error("no page titled " + std::string(title));
  }

  // The line (from 1) of the page's index.md where the older converter
  // wrote a raw storage block in a line of text, which today's push
  // refuses: an edit of such a page is refused naming it.
  std::optional<std::size_t> raw_block_in_a_line(const RealisticPage& page) const {
    const std::vector<std::string> lines = lines_of(testing::read_text(files_.at(page.id)));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t at = lines[i].find("```velmora-storage");
      if (at != std::string::npos && lines[i].find_first_not_of(' ') < at) return i + 1;
    }
    return std::nullopt;
  }

  // Every page but those an edit of which is refused.
  void append_paragraph_to_every_page() {
    for (const RealisticPage& page : pages_) {
      if (raw_block_in_a_line(page)) continue;
      std::ofstream(files_.at(page.id), std::ios::binary | std::ios::app) << "\n\n" << kParagraph << "\n";
    }
  }

  std::vector<testing::RecordedRequest> writes() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : site_.requests())
      if (r.method != "GET") out.push_back(r);
    return out;
  }

  // Content IDs by the number of writes naming them last in their path.
  std::map<std::string, int> written_ids() const {
    std::map<std::string, int> out;
    for (const auto& w : writes()) ++out[w.path.substr(w.path.rfind('/') + 1)];
    return out;
  }

  // Empty when the stored body of `page` shows what `expected` shows: under
  // the strict normal form for a well-formed page, as a browser reads it
  // for a legacy one.
  std::string problem(const RealisticPage& page, const std::string& expected) const {
    const std::string after = site_.content(page.id)->body;
    const std::string want = page.ill_formed ? legacy_measure(expected) : normalized_storage(expected);
    const std::string got = page.ill_formed ? legacy_measure(after) : normalized_storage(after);
    if (want.empty()) return page.file + ": the expected body does not parse";
    if (got == want) return "";
    const auto difference = body_difference(expected, after);
    return page.file + (page.ill_formed ? " (legacy)" : "") + ": " +
           (difference ? "first change: " + difference->construct + "\n" : "\n") + first_parting(want, got) +
           "--- stored body\n" + after;
  }

  testing::FakeConfluence site_;
  fs::path home_;
  std::vector<RealisticPage> pages_;
  std::map<std::string, fs::path> files_;
};

// Nobody edited it: nothing is sent, however today's conversion would
// write its Markdown.
TEST_P(PreviousReleaseE2E, UntouchedTreeWritesNothing) {
  RunResult applied = run({"apply", "docs"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_TRUE(writes().empty()) << writes().front().method << " " << writes().front().path;
}

// One paragraph appended to every page: each page is updated once, and its
// stored body is the one it had plus that paragraph.
TEST_P(PreviousReleaseE2E, EveryPageTakesOnlyItsParagraph) {
  append_paragraph_to_every_page();
  RunResult applied = run({"apply", "docs"});
  EXPECT_EQ(applied.code, 0) << applied.err << applied.out;
  for (const auto& w : writes()) EXPECT_EQ(w.method, "PUT") << w.path;
  const auto updates = written_ids();
  for (const RealisticPage& page : pages_) {
    const int written = updates.count(page.id) ? updates.at(page.id) : 0;
    EXPECT_EQ(written, raw_block_in_a_line(page) ? 0 : 1) << page.file;
    if (written == 0) continue;
    const std::string p = problem(page, page.storage + "<p>" + std::string(kParagraph) + "</p>");
    EXPECT_TRUE(p.empty()) << p;
  }
}

// A colleague edits one page after the pull: apply refuses it as drift
// before it writes anything, to that page or any other.
TEST_P(PreviousReleaseE2E, PageEditedRemotelySincePullIsRefused) {
  const RealisticPage& theirs = page_titled("Runbook: Cache Flush");
  append_paragraph_to_every_page();
  site_.edit([&](auto& contents, auto&) {
    contents[theirs.id].body = theirs.storage + "<p>Their edit.</p>";
    contents[theirs.id].version = 2;
  });
  site_.clear_requests();

  RunResult applied = run({"apply", "docs"});
  EXPECT_EQ(applied.code, 7) << applied.err << applied.out;
  EXPECT_EQ(applied.error()["kind"], "conflict") << applied.err;
  EXPECT_NE(applied.err.find(theirs.id), std::string::npos) << applied.err;
  EXPECT_TRUE(writes().empty()) << writes().front().method << " " << writes().front().path;
  for (const RealisticPage& page : pages_) {
    if (page.id == theirs.id) continue;
    EXPECT_EQ(site_.content(page.id)->body, page.storage) << page.file;
  }
}

// A raw storage block the older converter wrote in a line of text is
// refused once the page is edited, by plan and apply, naming its line,
// before any write: push reads raw blocks only on lines of their own.
TEST_P(PreviousReleaseE2E, AnEditedPageHoldingARawBlockInALineOfTextIsRefusedNamingTheLine) {
  std::size_t refusing = 0;
  for (const RealisticPage& page : pages_) {
    const auto line = raw_block_in_a_line(page);
    if (!line) continue;
    ++refusing;
    SCOPED_TRACE(page.file);
    std::ofstream(files_.at(page.id), std::ios::binary | std::ios::app) << "\n\n" << kParagraph << "\n";
    site_.clear_requests();
    for (const std::string command : {"plan", "apply"}) {
      RunResult refused = run({command, "docs"});
      EXPECT_EQ(refused.code, 2) << command << refused.err;
      EXPECT_NE(refused.err.find(fmt::format("(line {}): a raw storage block opens on a line of its own", *line)),
                std::string::npos)
          << command << refused.err;
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(site_.content(page.id)->body, page.storage);
  }
  EXPECT_GE(refusing, 1u) << "the tree holds a raw block in a line of text";
}

// Retitling a page that five others link to, with and without a space key,
// an anchor or a body: only the title those links name changes, and a link
// stored without a body keeps showing its target's current title.
TEST_P(PreviousReleaseE2E, RenameChangesOnlyTheTitleLinksName) {
  const RealisticPage& glossary = page_titled("Glossary");
  const std::string renamed = "Glossary of Terms";
  {
    const fs::path index = files_.at(glossary.id);
    const std::string text = testing::read_text(index);
    ASSERT_NE(text.find("\ntitle: Glossary\n"), std::string::npos) << text;
    std::ofstream(index, std::ios::binary | std::ios::trunc)
        << replaced_all(text, "\ntitle: Glossary\n", "\ntitle: " + renamed + "\n");
  }

  RunResult applied = run({"apply", "docs"});
  EXPECT_EQ(applied.code, 0) << applied.err << applied.out;
  EXPECT_EQ(site_.content(glossary.id)->title, renamed);

  const std::string old_target = "ri:content-title=\"Glossary\"";
  const std::string new_target = "ri:content-title=\"" + renamed + "\"";
  std::set<std::string> linking;
  for (const RealisticPage& page : pages_) {
    if (page.storage.find(old_target) != std::string::npos) linking.insert(page.id);
    const std::string p = problem(page, replaced_all(page.storage, old_target, new_target));
    EXPECT_TRUE(p.empty()) << p;
  }
  ASSERT_EQ(linking.size(), 5u);
  for (const auto& [id, count] : written_ids()) {
    EXPECT_TRUE(id == glossary.id || linking.count(id)) << "written, though neither renamed nor linking to it: " << id;
  }
}

// Its files end without a line break, so `>>` joins the closing line of a
// page ending in a fence: plan and apply refuse that page, naming the file
// and the line, before any write.
TEST_P(PreviousReleaseE2E, ALineAppendedToAClosingFenceIsRefusedNamingTheLine) {
  std::size_t tried = 0;
  for (const RealisticPage& page : pages_) {
    const fs::path index = files_.at(page.id);
    const std::string text = testing::read_text(index);
    ASSERT_FALSE(text.ends_with("\n")) << page.file;
    const std::string last = text.substr(text.rfind('\n') + 1);
    if (last.find_first_not_of(last.front()) != std::string::npos || last.size() < 3 ||
        (last.front() != ':' && last.front() != '~'))
      continue;
    SCOPED_TRACE(page.file);
    ++tried;
    std::ofstream(index, std::ios::binary | std::ios::app) << "A line.\n";
    const std::string where = fmt::format("{} (line {}): unterminated velmora",
                                          fs::relative(index, home_).string(),
                                          std::count(text.begin(), text.end(), '\n') + 1);
    for (const std::string command : {"plan", "apply"}) {
      RunResult refused = run({command, "docs"});
      EXPECT_EQ(refused.code, 2) << command << refused.err;
      EXPECT_NE(refused.err.find(where), std::string::npos) << command << "\n" << where << "\n" << refused.err;
      EXPECT_NE(refused.err.find("on the same line"), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(writes().empty());
    std::ofstream(index, std::ios::binary | std::ios::trunc) << text;
  }
  EXPECT_GE(tried, 3u);
}

INSTANTIATE_TEST_SUITE_P(Editions, PreviousReleaseE2E, ::testing::Values(Edition::DataCenter, Edition::Cloud),
                         [](const auto& info) { return info.param == Edition::Cloud ? "Cloud" : "DataCenter"; });

}  // namespace
}  // namespace velmora::previous_release
