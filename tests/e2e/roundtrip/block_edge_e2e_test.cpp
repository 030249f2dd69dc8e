// Lines typed at the edge of a dialect block, through the real binary: a
// line right above a fence or right under its closing line is a paragraph
// of its own beside the block, which stays as it was; a fence the editor
// broke is refused naming its line, and nothing is written. And a page
// whose links older editors indented pulls as Markdown, a paragraph added
// under it included.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_confluence.h"
#include "fixture_space.h"
#include "markdown/measure/storage_measure.h"
#include "run_binary.h"
#include "site_test.h"

namespace velmora::block_edge {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The top-level blocks of a body (which they point into), each as its bytes
// and its normal form.
std::vector<TopLevelBlock> blocks_of(const std::string& body) {
  auto spans = top_level_block_spans(body);
  EXPECT_TRUE(spans.has_value()) << body;
  return spans ? std::move(*spans) : std::vector<TopLevelBlock>{};
}

// A page of each block kind, its block between two paragraphs. (Pull
// writes a list item's storage block only where an item's Markdown would
// not come back, which no body of today's converter makes; the push tests
// type beside that kind.)
struct Kind {
  const char* name;
  std::string block;   // as the site stores it
  const char* opens;   // the start of the block's first line in the pulled Markdown
  const char* closes;  // its last line
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"macro", "<ac:structured-macro ac:name=\"toc\"/>", ":::velmora-toc", ":::"},
      {"admonition",
       "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>Note.</p></ac:rich-text-body>"
       "</ac:structured-macro>",
       ":::velmora-info", ":::"},
      {"expand",
       "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">More</ac:parameter>"
       "<ac:rich-text-body><p>Hidden.</p></ac:rich-text-body></ac:structured-macro>",
       ":::velmora-expand", ":::"},
      {"code",
       "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[x = 1]]></ac:plain-text-body>"
       "</ac:structured-macro>",
       "~~~velmora-code", "~~~"},
      {"noformat",
       "<ac:structured-macro ac:name=\"noformat\"><ac:plain-text-body><![CDATA[as is]]></ac:plain-text-body>"
       "</ac:structured-macro>",
       "~~~velmora-noformat", "~~~"},
      {"layout",
       "<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><p>Left.</p></ac:layout-cell>"
       "<ac:layout-cell><p>Right.</p></ac:layout-cell></ac:layout-section></ac:layout>",
       "~~~~velmora-layout-section", "~~~~"},
      // An info panel without a body has no fence: pull keeps it as storage.
      {"raw storage block", "<ac:structured-macro ac:name=\"info\"/>", "```velmora-storage", "```"},
  };
  return all;
}

std::string body_of(const Kind& kind) { return "<p>Intro.</p>" + kind.block + "<p>After.</p>"; }

class BlockEdgeE2E : public testing::SiteTest {
 protected:
  BlockEdgeE2E() : SiteTest("velmora-block-edge-e2e", "EDGE", "Edge") {}

  // Pulls the space; the file of each page by its id.
  std::map<std::string, fs::path> pull() {
    RunResult pulled = run({"pull", "space", "EDGE", "docs"});
    EXPECT_EQ(pulled.code, 0) << pulled.err;
    return testing::index_files_by_id(home_ / "docs");
  }

  // The index of the first line of `lines` that starts with `start`, from `from` on.
  static std::size_t find_line(const std::vector<std::string>& lines, const std::string& start, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].starts_with(start)) return i;
    ADD_FAILURE() << "no line starts with " << start << " in\n" << joined(lines);
    return lines.size();
  }
};

// The lines typed right above each kind's opening line and right under its
// closing line are paragraphs of their own on either side of the block,
// and every block the edit did not touch shows as it was.
TEST_F(BlockEdgeE2E, ALineRightAboveAndUnderEachKindOfBlockIsAParagraphBesideIt) {
  std::map<std::string, const Kind*> pages;
  for (const Kind& kind : kinds()) pages[site_.add_page("EDGE", kind.name, body_of(kind))] = &kind;
  const auto files = pull();
  for (const auto& [id, kind] : pages) {
    SCOPED_TRACE(kind->name);
    std::vector<std::string> lines = lines_of(testing::read_text(files.at(id)));
    const std::size_t open = find_line(lines, kind->opens);
    const std::size_t close = find_line(lines, kind->closes, open + 1);
    ASSERT_LT(close, lines.size());
    ASSERT_EQ(lines[open - 1], "") << "pull writes a blank line above the block";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(close) + 1, "Typed below.");
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(open), "Typed above.");
    std::ofstream(files.at(id), std::ios::binary | std::ios::trunc) << joined(lines);
  }
  RunResult applied = run({"apply", "docs", "-y"});
  ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
  for (const auto& [id, kind] : pages) {
    SCOPED_TRACE(kind->name);
    const std::string now = site_.content(id)->body;
    const std::vector<TopLevelBlock> blocks = blocks_of(now);
    const std::string stored = body_of(*kind);
    const std::vector<TopLevelBlock> was = blocks_of(stored);
    ASSERT_EQ(blocks.size(), 5u) << now;
    ASSERT_EQ(was.size(), 3u);
    EXPECT_EQ(blocks[1].bytes(), "<p>Typed above.</p>") << now;
    EXPECT_EQ(blocks[3].bytes(), "<p>Typed below.</p>") << now;
    EXPECT_TRUE(blocks[0].shows_as(was[0])) << now;
    EXPECT_TRUE(blocks[2].shows_as(was[1])) << now;
    EXPECT_TRUE(blocks[4].shows_as(was[2])) << now;
  }
}

// A fence an editor broke is invalid input of that document naming the
// line, from plan and apply alike, and nothing is written.
TEST_F(BlockEdgeE2E, ABrokenFenceIsRefusedNamingItsLine) {
  const Kind& macro = kinds()[0];
  const Kind& raw = kinds()[6];
  const std::string macro_id = site_.add_page("EDGE", "Macro", body_of(macro));
  const std::string raw_id = site_.add_page("EDGE", "Raw", body_of(raw));
  const auto files = pull();
  const std::vector<std::string> macro_lines = lines_of(testing::read_text(files.at(macro_id)));
  const std::vector<std::string> raw_lines = lines_of(testing::read_text(files.at(raw_id)));
  const std::size_t macro_open = find_line(macro_lines, macro.opens);
  const std::size_t raw_open = find_line(raw_lines, raw.opens);
  const std::size_t raw_close = find_line(raw_lines, raw.closes, raw_open + 1);
  struct Case {
    const char* name;
    std::string id;
    std::vector<std::string> lines;
    std::size_t line;  // the index of the line named
    std::string text;
  };
  std::vector<Case> cases;
  {
    Case c{"a fence joined onto one line", macro_id, macro_lines, macro_open,
           "the opening and closing lines of a velmora fence stand on one line: :::velmora-toc :::"};
    c.lines[macro_open] = ":::velmora-toc :::";
    c.lines.erase(c.lines.begin() + static_cast<std::ptrdiff_t>(macro_open) + 1);
    cases.push_back(c);
  }
  {
    Case c{"a raw block left open", raw_id, raw_lines, raw_open, "unterminated velmora storage block"};
    c.lines.erase(c.lines.begin() + static_cast<std::ptrdiff_t>(raw_close));
    cases.push_back(c);
  }
  {
    Case c{"text after a raw block's close", raw_id, raw_lines, raw_close,
           "unterminated velmora storage block (text follows its closing ``` on the same line)"};
    c.lines[raw_close] = "``` more";
    cases.push_back(c);
  }
  {
    Case c{"a raw block opened in a line of text", raw_id, raw_lines, raw_open,
           "a raw storage block opens on a line of its own: ```velmora-storage stands at the start of its line "
           "(after at most three spaces, a list item's marker or a block quote's `>`)"};
    c.lines[raw_open] = "See " + c.lines[raw_open];
    cases.push_back(c);
  }
  site_.clear_requests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path& file = files.at(c.id);
    const std::string before = testing::read_text(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << joined(c.lines);
    const std::string message = fmt::format("document {} (line {}): {}",
                                            fs::relative(file, home_).string(), c.line + 1, c.text);
    for (const char* command : {"plan", "apply"}) {
      SCOPED_TRACE(command);
      RunResult r = run({"-o", "json", command, "docs"});
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.error()["kind"], "invalid_input") << r.err;
      EXPECT_EQ(r.error()["message"], message);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
  }
  EXPECT_EQ(site_.writes(), 0u);
}

// A link indented inside, as Data Center exports and older editors write
// it, is Markdown; a paragraph added under it is Markdown again on the
// next pull, the link too.
TEST_F(BlockEdgeE2E, AnIndentedLinkAndAParagraphAddedUnderItPullAsMarkdown) {
  site_.add_page("EDGE", "X", "<p>Target.</p>");
  const std::string link =
      "<ac:link ac:card-appearance=\"inline\">\n  <ri:page ri:content-title=\"X\" />\n  "
      "<ac:link-body>content 1</ac:link-body>\n</ac:link>";
  std::map<std::string, std::string> pages = {{site_.add_page("EDGE", "In a paragraph", "<p>" + link + "</p>"), ""},
                                              {site_.add_page("EDGE", "Outside any block", link), ""}};
  auto files = pull();
  for (auto& [id, name] : pages) {
    const std::string text = testing::read_text(files.at(id));
    EXPECT_EQ(text.find("velmora-storage"), std::string::npos) << text;
    EXPECT_NE(text.find("[content 1]("), std::string::npos) << text;
    std::ofstream(files.at(id), std::ios::binary | std::ios::app) << "\nAdded paragraph.\n";
  }
  RunResult applied = run({"apply", "docs", "-y"});
  ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
  files = pull();
  for (auto& [id, name] : pages) {
    const std::string body = site_.content(id)->body;
    EXPECT_TRUE(body.ends_with("<p>Added paragraph.</p>")) << body;
    const std::string text = testing::read_text(files.at(id));
    EXPECT_EQ(text.find("velmora-storage"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\nAdded paragraph.\n")) << text;
  }
}

}  // namespace
}  // namespace velmora::block_edge
