// The generated edge-edit check's own parts: the line scanner finds every
// place a line can be typed at a block's edge, each fence kind ending where
// it ends, and the judge tells an edit written exactly from each kind of
// damage, so that the check cannot pass a fault by missing it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edge_edits.h"

namespace velmora::testing {
namespace {

std::string summary(const EdgeEdit& edit) {
  std::string out = edit.where + " |";
  for (const EdgeStep& step : edit.path) {
    using Into = EdgeStep::Into;
    out += step.into == Into::MacroBody  ? " body of "
           : step.into == Into::CodeText ? " code of "
           : step.into == Into::HtmlCell ? " table cell " + std::to_string(step.cell + 1) + " of "
           : step.into == Into::Wrapper  ? " wrapper "
                                         : " cell " + std::to_string(step.cell + 1) + " of ";
    out += std::to_string(step.block + 1) + "/" + std::to_string(step.blocks);
  }
  return out + " | " + std::to_string(edit.index) + "/" + std::to_string(edit.blocks);
}

// Each fence kind, closed where it closes: a code fence holding a macro's
// closing line, macros nested with colon runs of two lengths, an empty layout
// cell, a list item's raw storage block closed at the margin, and an HTML
// table whose cell holds a fence at the margin (the second of its cells,
// the first written on one line).
constexpr std::string_view kPage =
    "---\ntitle: P\n---\n\n"
    "Intro line.\n\n"
    "<!-- velmora-macro legacy -->\n:::velmora-toc\n:::\n\n"
    "::::velmora-macro section\n---\n:::velmora-macro column\n---\nBody.\n:::\n::::\n\n"
    "~~~~velmora-layout-section two_equal\n--- cell ---\n~~~velmora-code\n:::\n~~~\n--- cell ---\n~~~~\n\n"
    "- one\n\n- ```velmora-storage\n<ac:x />\n```\n\n"
    "<table>\n<tr>\n<th>Head</th>\n</tr>\n<tr>\n<td>\n\n~~~velmora-noformat\nx\n~~~\n\n</td>\n</tr>\n</table>\n";

TEST(EdgeEdits, EveryEdgeOfEveryFenceKindOnce) {
  const std::vector<std::string> want = {
      "above `Intro line.` (line 5), a blank line between | | 0/6",
      "below `Intro line.` (line 5), a blank line between | | 1/6",
      "below `:::` (line 9), a blank line between | | 2/6",
      "above `<!-- velmora-macro legacy -->` (line 7), no blank line | | 1/6",
      "below `:::` (line 9), no blank line | | 2/6",
      "below `::::` (line 17), a blank line between | | 3/6",
      "above `::::velmora-macro section` (line 11), no blank line | | 2/6",
      "below `::::` (line 17), no blank line | | 3/6",
      "at the start of the body of `::::velmora-macro section` (line 11) | body of 3/6 | 0/1",
      "at the end of the body of `::::velmora-macro section` (line 11) | body of 3/6 | 1/1",
      "above `:::velmora-macro column` (line 13), no blank line | body of 3/6 | 0/1",
      "below `:::` (line 16), no blank line | body of 3/6 | 1/1",
      "at the start of the body of `:::velmora-macro column` (line 13) | body of 3/6 body of 1/1 | 0/1",
      "at the end of the body of `:::velmora-macro column` (line 13) | body of 3/6 body of 1/1 | 1/1",
      "below `~~~~` (line 25), a blank line between | | 4/6",
      "above `~~~~velmora-layout-section two_equal` (line 19), no blank line | | 3/6",
      "below `~~~~` (line 25), no blank line | | 4/6",
      "at the start of cell 1 of `~~~~velmora-layout-section two_equal` (line 19) | cell 1 of 4/6 | 0/1",
      "at the end of cell 1 of `~~~~velmora-layout-section two_equal` (line 19) | cell 1 of 4/6 | 1/1",
      "above `~~~velmora-code` (line 21), no blank line | cell 1 of 4/6 | 0/1",
      "below `~~~` (line 23), no blank line | cell 1 of 4/6 | 1/1",
      "at the start of the code of `~~~velmora-code` (line 21) | cell 1 of 4/6 code of 1/1 | 0/1",
      "at the end of the code of `~~~velmora-code` (line 21) | cell 1 of 4/6 code of 1/1 | 1/1",
      "in the empty cell 2 of `~~~~velmora-layout-section two_equal` (line 19) | cell 2 of 4/6 | 0/0",
      "below ````` (line 31), a blank line between | | 5/6",
      "above `- one` (line 27), no blank line | | 4/6",
      "below ````` (line 31), no blank line | | 5/6",
      "below `</table>` (line 46), a blank line between | | 6/6",
      "above `<table>` (line 33), no blank line | | 5/6",
      "above `~~~velmora-noformat` (line 40), a blank line between | table cell 2 of 6/6 | 0/1",
      "below `~~~` (line 42), a blank line between | table cell 2 of 6/6 | 1/1",
      "above `~~~velmora-noformat` (line 40), no blank line | table cell 2 of 6/6 | 0/1",
      "below `~~~` (line 42), no blank line | table cell 2 of 6/6 | 1/1",
      "at the start of the code of `~~~velmora-noformat` (line 40) | table cell 2 of 6/6 code of 1/1 | 0/1",
      "at the end of the code of `~~~velmora-noformat` (line 40) | table cell 2 of 6/6 code of 1/1 | 1/1",
  };
  const auto edits = edge_edits(kPage, [](std::size_t n) { return "Typed " + std::to_string(n); });
  std::vector<std::string> got;
  for (const EdgeEdit& edit : edits) got.push_back(summary(edit));
  EXPECT_EQ(got, want);

  // The typed line stands where it was typed, as its own line, and nothing
  // else of the file moves: below the list's raw storage block, no blank.
  const EdgeEdit& below_list = edits[26];
  EXPECT_NE(below_list.markdown.find("<ac:x />\n```\nTyped 26\n\n<table>"), std::string::npos) << below_list.markdown;
  EXPECT_EQ(below_list.markdown.size(), kPage.size() + below_list.text.size() + 1);
  EXPECT_EQ(with_crlf("a\nb\n"), "a\r\nb\r\n");
}

// A wrapper is a block of its container and a container of its blocks, a
// wrapper nested in it too; a line right under its start marker line is its
// first block, one right under its end marker line the next block outside.
TEST(EdgeEdits, AWrapperHoldsItsBlocks) {
  constexpr std::string_view kWrapped =
      "---\ntitle: P\n---\n\n"
      "<!-- velmora-wrapper div class=w -->\n\nIn it.\n\n"
      "<!-- velmora-wrapper div class=inner -->\n\nDeep.\n\n<!-- velmora-wrapper-end -->\n\n"
      "<!-- velmora-wrapper-end -->\n";
  const std::vector<std::string> want = {
      "above `<!-- velmora-wrapper div class=w -->` (line 5), a blank line between | | 0/1",
      "below `<!-- velmora-wrapper-end -->` (line 15), a blank line between | | 1/1",
      "above `<!-- velmora-wrapper div class=w -->` (line 5), no blank line | | 0/1",
      "below `<!-- velmora-wrapper-end -->` (line 15), no blank line | | 1/1",
      "at the start of the wrapper `<!-- velmora-wrapper div class=w -->` (line 5) | wrapper 1/1 | 0/2",
      "at the end of the wrapper `<!-- velmora-wrapper div class=w -->` (line 5) | wrapper 1/1 | 2/2",
      "above `<!-- velmora-wrapper div class=inner -->` (line 9), a blank line between | wrapper 1/1 | 1/2",
      "below `<!-- velmora-wrapper-end -->` (line 13), a blank line between | wrapper 1/1 | 2/2",
      "above `<!-- velmora-wrapper div class=inner -->` (line 9), no blank line | wrapper 1/1 | 1/2",
      "below `<!-- velmora-wrapper-end -->` (line 13), no blank line | wrapper 1/1 | 2/2",
      "at the start of the wrapper `<!-- velmora-wrapper div class=inner -->` (line 9) | wrapper 1/1 wrapper 2/2 | 0/1",
      "at the end of the wrapper `<!-- velmora-wrapper div class=inner -->` (line 9) | wrapper 1/1 wrapper 2/2 | 1/1",
  };
  const auto edits = edge_edits(kWrapped, [](std::size_t n) { return "Typed " + std::to_string(n); });
  std::vector<std::string> got;
  for (const EdgeEdit& edit : edits) got.push_back(summary(edit));
  EXPECT_EQ(got, want);

  EdgeEdit edit;
  edit.text = "Typed";
  edit.path = {EdgeStep{.into = EdgeStep::Into::Wrapper, .block = 0, .blocks = 1}};
  edit.index = 0;
  edit.blocks = 1;
  const std::string before = "<div class=\"w\"><p>In it.</p></div>";
  EXPECT_EQ(judge_edge_edit(edit, before, {0, "", true, "<div class=\"w\"><p>Typed</p><p>In it.</p></div>"}).verdict,
            EdgeVerdict::Exact);
  EXPECT_EQ(judge_edge_edit(edit, before, {0, "", true, "<p>Typed</p><div class=\"w\"><p>In it.</p></div>"}).kind,
            "typed paragraph outside the wrapper it was typed in");
}

// An HTML table's cells are counted as storage holds them: a cell of one
// line among them, the cells of a table in a cell not.
TEST(EdgeEdits, TableCellsCountAsStored) {
  constexpr std::string_view kTable =
      "---\ntitle: P\n---\n\n"
      "<!-- velmora-table html -->\n<table>\n<tr>\n<td>*a*</td>\n<td>\n\n~~~velmora-noformat\nx\n~~~\n\n</td>\n</tr>\n"
      "</table>\n";
  const auto edits = edge_edits(kTable, [](std::size_t n) { return "Typed " + std::to_string(n); });
  std::vector<std::string> cells;
  for (const EdgeEdit& edit : edits)
    if (!edit.path.empty()) cells.push_back(summary(edit));
  ASSERT_FALSE(cells.empty());
  for (const std::string& c : cells) EXPECT_NE(c.find("| table cell 2 of 1/1"), std::string::npos) << c;

  EdgeEdit edit;
  edit.text = "Typed";
  edit.path = {EdgeStep{.into = EdgeStep::Into::HtmlCell, .block = 0, .blocks = 1, .cell = 1}};
  edit.index = 0;
  edit.blocks = 1;
  const auto table = [](const std::string& second) {
    return "<table><tbody><tr><td><table><tbody><tr><td>in</td><td>in</td></tr></tbody></table></td><td>" + second +
           "<p>b</p></td></tr></tbody></table>";
  };
  EXPECT_EQ(judge_edge_edit(edit, table(""), {0, "", true, table("<p>Typed</p>")}).verdict, EdgeVerdict::Exact);
}

// One line typed at the start of an info macro's body, judged against what
// apply may store.
TEST(EdgeEdits, TheJudgeNamesEachKindOfDamage) {
  EdgeEdit edit;
  edit.text = "Typed";
  edit.path = {EdgeStep{.into = EdgeStep::Into::MacroBody, .block = 1, .blocks = 2}};
  edit.index = 0;
  edit.blocks = 1;
  const std::string before =
      "<p>A</p><ac:structured-macro ac:name=\"info\" ac:macro-id=\"7\"><ac:rich-text-body><p>B</p></ac:rich-text-body>"
      "</ac:structured-macro>";
  const auto info = [](const std::string& body) {
    return "<p>A</p><ac:structured-macro ac:name=\"info\"><ac:rich-text-body>" + body +
           "</ac:rich-text-body></ac:structured-macro>";
  };
  const std::string refusal = "document docs/p--1/index.md (line 5): writing the edit would also change the block";
  struct Case {
    const char* name;
    EdgeOutcome outcome;
    EdgeVerdict verdict;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"exact, the macro ID left out by the measure", {0, "", true, info("<p>Typed</p><p>B</p>")}, EdgeVerdict::Exact, ""},
      {"refused naming a line", {2, refusal, false, before}, EdgeVerdict::Refused,
       "document index.md (line N): writing the edit would also change the block"},
      {"refused naming no line", {2, "invalid input", false, before}, EdgeVerdict::Failed, "exit 2: invalid input"},
      {"failed after writing", {1, refusal, true, info("<p>Typed</p><p>B</p>")}, EdgeVerdict::Failed,
       "failed after writing the page: document index.md (line N): writing the edit would also change the block"},
      {"nothing written", {0, "", false, before}, EdgeVerdict::Damaged,
       "the edit vanished: apply succeeded and wrote nothing"},
      {"joined to the paragraph below", {0, "", true, info("<p>Typed\nB</p>")}, EdgeVerdict::Damaged,
       "typed line and other text in one <p>"},
      {"the macro inside the typed paragraph",
       {0, "", true, "<p>A</p><p>Typed\n" + info("<p>B</p>").substr(8) + "</p>"}, EdgeVerdict::Damaged,
       "typed line and <ac:structured-macro> in one <p>"},
      {"in a code body", {0, "", true, before + "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[Typed]]>"
                                                 "</ac:plain-text-body></ac:structured-macro>"},
       EdgeVerdict::Damaged, "typed line inside <ac:plain-text-body>"},
      {"lost", {0, "", true, info("<p>B</p><p>C</p>")}, EdgeVerdict::Damaged, "typed line missing"},
      {"outside the body", {0, "", true, "<p>A</p><p>Typed</p>" + info("<p>B</p>").substr(8)}, EdgeVerdict::Damaged,
       "typed paragraph outside the macro body it was typed in"},
      {"at the body's end", {0, "", true, info("<p>B</p><p>Typed</p>")}, EdgeVerdict::Damaged,
       "typed paragraph in another place of its container than it was typed"},
      {"another block changed", {0, "", true, "<p>A!</p>" + info("<p>Typed</p><p>B</p>").substr(8)},
       EdgeVerdict::Damaged, "another block changed: text \"…\""},
  };
  for (const Case& c : cases) {
    const EdgeJudgement j = judge_edge_edit(edit, before, c.outcome);
    EXPECT_EQ(j.verdict, c.verdict) << c.name << ": " << j.kind;
    EXPECT_EQ(j.kind, c.kind) << c.name;
  }

  // A line typed at the end of a code macro's text is the text's last line.
  EdgeEdit code;
  code.text = "Typed";
  code.path = {EdgeStep{.into = EdgeStep::Into::CodeText, .block = 1, .blocks = 2}};
  code.index = code.blocks = 1;
  const auto code_macro = [](const std::string& text) {
    return "<p>A</p><ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[" + text +
           "]]></ac:plain-text-body></ac:structured-macro>";
  };
  const std::vector<std::pair<std::string, std::string>> code_cases = {
      {code_macro("x\n\nTyped"), ""},
      {code_macro("Typed\nx\n"), "typed line at the other end of the code"},
      {code_macro("x\n") + "<p>Typed</p>", "typed line a paragraph of its own where it was typed into code"},
  };
  for (const auto& [stored, kind] : code_cases)
    EXPECT_EQ(judge_edge_edit(code, code_macro("x\n"), {0, "", true, stored}).kind, kind) << stored;

  // A line typed above a macro in the second cell of an HTML table.
  EdgeEdit cell;
  cell.text = "Typed";
  cell.path = {EdgeStep{.into = EdgeStep::Into::HtmlCell, .block = 0, .blocks = 1, .cell = 1}};
  cell.index = 0;
  cell.blocks = 1;
  const auto table = [](const std::string& first, const std::string& second) {
    return "<table><tbody><tr><td>" + first + "<p>a</p></td><td>" + second +
           "<ac:structured-macro ac:name=\"toc\" /></td></tr></tbody></table>";
  };
  EXPECT_EQ(judge_edge_edit(cell, table("", ""), {0, "", true, table("", "<p>Typed</p>")}).verdict, EdgeVerdict::Exact);
  EXPECT_EQ(judge_edge_edit(cell, table("", ""), {0, "", true, table("<p>Typed</p>", "")}).kind,
            "typed paragraph in another table cell than it was typed in");

  // A line typed between two sections of one layout can only be refused.
  const std::string layout = "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>L</p></ac:layout-cell>"
                             "</ac:layout-section><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>R</p>"
                             "</ac:layout-cell></ac:layout-section></ac:layout>";
  const std::string split = "<ac:layout><ac:layout-section ac:type=\"single\"><ac:layout-cell><p>L</p></ac:layout-cell>"
                            "</ac:layout-section></ac:layout><p>Typed</p><ac:layout><ac:layout-section ac:type=\"single\">"
                            "<ac:layout-cell><p>R</p></ac:layout-cell></ac:layout-section></ac:layout>";
  EdgeEdit between;
  between.text = "Typed";
  between.index = between.blocks = 1;
  EXPECT_EQ(judge_edge_edit(between, layout, {0, "", true, split}).kind, "a layout split in two around the typed line");
}

}  // namespace
}  // namespace velmora::testing
