// Dialect words a person may type that push cannot read whole, through the
// real binary: plan and apply refuse each, naming the document and its line,
// and nothing is written. Each was stored as something else before, exit 0.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fake_confluence.h"
#include "run_binary.h"
#include "site_test.h"

namespace velmora::dialect_input {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

class DialectInputE2E : public testing::SiteTest {
 protected:
  DialectInputE2E() : SiteTest("velmora-dialect-input-e2e", "DEV", "Dev") {}
};

// Each case is appended to the pulled Home document on its own and run through both commands. The
// exit code, the error kind and the whole message are compared, so a change of wording in the
// binary must be made here too.
TEST_F(DialectInputE2E, WordsPushCannotReadAreRefusedNamingTheirLine) {
  const std::string home_id = site_.add_page("DEV", "Home", "<p>Intro.</p>");
  const std::string guide_id = site_.add_page("DEV", "Guide", "<p>Guide.</p>", home_id);
  // The image marker case links to this file, so its target exists and the misspelt attribute is
  // the fault left to report.
  site_.add_attachment(guide_id, "notes.txt", "notes");
  ASSERT_EQ(run({"pull", "space", "DEV", "docs"}).code, 0);
  const fs::path file = testing::index_files_by_id(home_ / "docs").at(home_id);
  // Guide is a child of Home, so its folder is expected inside Home's folder, and the links typed
  // into Home's file start with it.
  const std::string guide_dir = fmt::format("guide--{}", guide_id);
  // Relative to the home, because the expected messages name paths that way.
  const std::string shown_dir = fs::relative(file.parent_path(), home_).string();
  struct Case {
    const char* name;
    std::string typed;
    std::size_t line;  // of `typed`, from 1
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an unknown macro fence", ":::velmora-nosuch\nText.\n:::", 1,
       "`:::velmora-nosuch` opens no velmora fence push knows"},
      {"a table marker of an unknown word", "<!-- velmora-table nosuch -->\n| a |\n|---|\n| b |", 1,
       "the table marker `<!-- velmora-table nosuch -->` holds words push does not read"},
      {"an image marker of a misspelt attribute",
       "![a](" + guide_dir + "/attachments/notes.txt)<!-- velmora-image widht=400 -->", 1,
       "the image marker `<!-- velmora-image widht=400 -->` holds words push does not read"},
      {"a misspelt status parameter", "[Done](velmora-status://status?title=Done&colur=Red)", 1,
       "the status lozenge link `velmora-status://status?title=Done&colur=Red` has the parameter `colur`, which "
       "push does not read"},
      {"a misspelt mention parameter", "Ask [Ana](velmora-user://user?acount-id=123).", 1,
       "the mention link `velmora-user://user?acount-id=123` has the parameter `acount-id`, which push does not "
       "read"},
      {"an image of no attachment", "Text.\n\n![x](attachments/nosuch.png)", 3,
       fmt::format("the attachment `nosuch.png` is neither a file in {}/attachments/ nor on the page", shown_dir)},
      {"a date labelled with no date", "On [March 12](velmora-time://time?datetime=2024-03-12).", 1,
       "the label of the date link to `2024-03-12` is no date: \"March 12\""},
      {"a layout section short of cells", "~~~~velmora-layout-section two_equal\n--- cell ---\nLeft.\n~~~~", 1,
       "a `two_equal` layout section has 2 cells, this one 1"},
      {"a link to an attachment another page lacks", "[n](" + guide_dir + "/attachments/nosuch.txt)", 1,
       fmt::format("the attachment `nosuch.txt` of page `Guide` is neither a file in {}/{}/attachments/ nor on "
                   "that page",
                   shown_dir, guide_dir)},
  };
  const std::string before = testing::read_text(file);
  // Without a final newline, the newline added before the typed text would only end the last line,
  // and the text would follow it with no blank line between.
  ASSERT_TRUE(before.ends_with("\n"));
  const auto lines_before = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  // Drops what the pull sent, so the count of writes at the end covers only the plan and apply
  // runs.
  site_.clear_requests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the pulled text, so no case sees the one before. The unnamed stream closes
    // at the end of this statement, which puts the bytes on disk before the binary reads them.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << before << "\n" << c.typed << "\n";
    const std::string message = fmt::format("document {} (line {}): {}", fs::relative(file, home_).string(),
                                            lines_before + 1 + c.line, c.text);
    for (const char* command : {"plan", "apply"}) {
      SCOPED_TRACE(command);
      RunResult r = run({"-o", "json", command, "docs"});
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.error()["kind"], "invalid_input") << r.err;
      EXPECT_EQ(r.error()["message"], message);
    }
  }
  // Checked once for all 18 runs, nine cases by two commands.
  EXPECT_EQ(site_.writes(), 0u);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
}

}  // namespace
}  // namespace velmora::dialect_input
