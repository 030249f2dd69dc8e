/*
 * Checks the desk's panes one at a time, from the builders that turn Markdown, diffs, folio rows
 * and plan marks into styled lines to the panes drawn into a small buffer. A fixture desk gets a
 * few fields changed and then goes to a line builder, whose result texts() reduces to plain
 * strings, or to a draw function, whose buffer is read back as rows. In a bordered pane row 0
 * holds the title and the content starts at row 1. Many tests keep changing one desk, so a later
 * expectation rests on the state left by earlier steps. Some draw calls write to the desk too,
 * such as the clamped folio selection and the side scroll bound.
 */
#include "draw_support.h"
#include "tui/draw/folio_pane.h"
#include "tui/draw/galley.h"
#include "tui/draw/markdown_lines.h"
#include "tui/draw/palette.h"
#include "tui/draw/proof_margin.h"
#include "tui/draw/review_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::tui {
namespace {

using testing::loaded_browse_desk;
using testing::page_record;
using testing::plan_item;
using testing::review_desk;

// Drops the styles and joins the spans of a line, so a whole pane can be compared in one
// expectation; tests that care about colour look at the spans or the line style themselves.
std::vector<std::string> texts(const term::Text& lines) {
  std::vector<std::string> out;
  for (const term::Line& line : lines) out.push_back(line.plain());
  return out;
}

std::vector<std::string> texts(const std::vector<RoleLine>& lines) {
  std::vector<std::string> out;
  for (const RoleLine& line : lines) out.push_back(line.text);
  return out;
}

// A line break ends a line and does not start a new one: "a\r\nb\n" gives two lines, with the
// carriage return removed, and empty text gives none. Leading empty lines are kept. The results
// are views, so the source text must outlive them.
TEST(MarkdownLines, SplitsLikeLines) {
  EXPECT_EQ(split_text_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_text_lines("\n\nx"), (std::vector<std::string_view>{"", "", "x"}));
  EXPECT_TRUE(split_text_lines("").empty());
}

// Walks one document through the fence states. "title: Notes" stands in it twice: inside the
// layout fence it is hidden as a parameter, after the closing ~~~~ it is ordinary text. "A note:
// see below" has a colon as well but is kept. The ::: inside the code block becomes an unstyled
// blank row, and the code carries on after it with its own role.
TEST(MarkdownLines, FencesParametersHeadingsAndCode) {
  const std::string md =
      "# Title\n"
      "## Second\n"
      "#### Deep\n"
      "~~~~velmora-layout-section\n"
      "width:80\n"
      "title: Notes\n"
      "A note: see below\n"
      "---\n"
      "--- cell 1\n"
      "<p />\n"
      "~~~~\n"
      "title: Notes\n"
      "> quoted\n"
      ":::velmora-expand\n"
      "```\n"
      "int x;\n"
      ":::\n"
      "still code\n"
      "```\n";
  const std::vector<RoleLine> lines = markdown_galley_lines(md);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"Title", "Second", "#### Deep", "[LAYOUT SECTION]",
                                                    "A note: see below", "[CELL]", "", "title: Notes", "> quoted",
                                                    "[EXPAND]", "```", "int x;", "", "still code", "```"}));
  // One role for each expected text above, in the same order. The fourth-level heading keeps its #
  // signs and gets plain Ink, while lines of code share AccentBold with the top heading.
  const std::vector<LineRole> roles = {
      LineRole::AccentBold, LineRole::InkBold,  LineRole::Ink,        LineRole::MutedDim, LineRole::Muted,
      LineRole::MutedDim,   LineRole::Unstyled, LineRole::Ink,        LineRole::Muted,    LineRole::MutedDim,
      LineRole::MutedDim,   LineRole::AccentBold, LineRole::Unstyled, LineRole::AccentBold, LineRole::MutedDim};
  // Stops the test on a length mismatch, because the loop below indexes lines by the size of
  // roles.
  ASSERT_EQ(lines.size(), roles.size());
  for (std::size_t i = 0; i < roles.size(); ++i) EXPECT_EQ(lines[i].role, roles[i]) << i << " " << lines[i].text;
}

// Without a closing ::: the block runs to the end of the text. Both key:value and "last: one" are
// dropped, so a blank line does not end the hiding of parameters; "text" has no colon and stays.
TEST(MarkdownLines, UnclosedFenceHidesParametersToTheEnd) {
  const auto lines = markdown_galley_lines(":::velmora-panel\ntext\nkey:value\n\nlast: one\n");
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"[PANEL]", "text", ""}));
}

TEST(MarkdownLines, LinksTagsAndControls) {
  EXPECT_EQ(strip_link_targets("[Home](velmora-page://page?content-id=1) and see [Ann](velmora-user://user?account-id=2)"),
            "[Home] and see [Ann]");
  // The second link has no closing parenthesis, so it is left as it was while the complete one
  // before it is still shortened.
  EXPECT_EQ(strip_link_targets("[a](velmora-page://x) [b](velmora-page://y"), "[a] [b](velmora-page://y");
  // An https target is kept in full; the targets removed in this test have velmora- schemes.
  EXPECT_EQ(strip_link_targets("[w](https://example.test)"), "[w](https://example.test)");
  EXPECT_EQ(strip_link_targets("due [2024-03-15](velmora-time://time?datetime=2024-03-15) "
                               "[smile](velmora-emoticon://emoticon?name=smile)"),
            "due [2024-03-15] [smile]");
  // A < with no > after it is text and not a tag, so comparisons in prose survive.
  EXPECT_EQ(strip_tags("a < b"), "a < b");
  EXPECT_EQ(strip_tags("a<br/>b</span>"), "ab");
  EXPECT_EQ(strip_tags("x <"), "x <");
  // Escape and tab each turn into one blank. The rest of the escape sequence, [31m, stays as
  // visible text.
  EXPECT_EQ(texts(markdown_galley_lines("a\x1b[31mb\tc\n")), (std::vector<std::string>{"a [31mb c"}));
}

// The file headers start with the same signs as removed and added lines, so the three-character
// prefixes have to be told apart from the single sign. "--" is still a removed line, one whose
// content is a dash.
TEST(DiffLines, Roles) {
  EXPECT_EQ(diff_line_role("--- a/index.md"), LineRole::MutedDim);
  EXPECT_EQ(diff_line_role("+++ b/index.md"), LineRole::MutedDim);
  EXPECT_EQ(diff_line_role("@@ -1 +1 @@"), LineRole::MutedDim);
  EXPECT_EQ(diff_line_role("-"), LineRole::AlertBold);
  EXPECT_EQ(diff_line_role("--"), LineRole::AlertBold);
  EXPECT_EQ(diff_line_role("+added"), LineRole::SuccessBold);
  EXPECT_EQ(diff_line_role(""), LineRole::Ink);
  EXPECT_EQ(diff_line_role(" context"), LineRole::Ink);
}

// Indent is two blanks a level and stops at 16, so depths 8 and 9 look the same. A status gets the
// star when it is neither empty nor exactly "current": the comparison is case-sensitive, which is
// why "Current" is starred.
TEST(FolioItems, NumbersIndentAndStatusMarker) {
  std::vector<FolioRow> rows;
  rows.push_back({page_record("1", "Root"), 0});
  rows.push_back({page_record("2", "Draft", "draft"), 1});
  rows.push_back({page_record("3", "Deep", "Current"), 9});
  rows.push_back({page_record("4", "Bad\ttitle", ""), 8});
  const auto items = folio_list_items(rows, true);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].plain(), "001 Root");
  EXPECT_EQ(items[1].plain(), "002   Draft *");
  EXPECT_EQ(items[2].plain(), "003 " + std::string(16, ' ') + "Deep *");
  EXPECT_EQ(items[3].plain(), "004 " + std::string(16, ' ') + "Bad title");
  EXPECT_EQ(items[1].spans[3].style.fg, kCaution);
  EXPECT_TRUE(items[0].spans[0].style.add_modifier & term::kDim);

  // Three digits are a minimum width and not a limit: row 1000 takes four digits and pushes its
  // title one cell to the right.
  std::vector<FolioRow> many(1000, FolioRow{page_record("x", "t"), 0});
  EXPECT_EQ(folio_list_items(many, false).back().plain(), "1000 t");
}

// The symbol is the second span, after the number. An update is bold in the caution colour, while
// a Noop is muted and not bold.
TEST(MarkItems, SymbolColourAndWeight) {
  const auto items =
      mark_list_items({plan_item(PlanAction::UpdateContent, "Home"), plan_item(PlanAction::Noop, "Same")}, true);
  EXPECT_EQ(items[0].plain(), "001 ~ Home");
  EXPECT_EQ(items[0].spans[1].style.fg, kCaution);
  EXPECT_TRUE(items[0].spans[1].style.add_modifier & term::kBold);
  EXPECT_EQ(items[1].plain(), "002 = Same");
  EXPECT_EQ(items[1].spans[1].style.fg, kMuted);
  EXPECT_FALSE(items[1].spans[1].style.add_modifier & term::kBold);
}

// The loop index is cast to PlanAction, so the labels must stand in enumerator order. Inserting or
// reordering enumerators shifts the pairs and fails here; one appended at the end goes unnoticed,
// as the loop runs over the labels.
TEST(PlanActionTable, LabelsInEnumerationOrder) {
  const std::vector<std::string> labels = {"CREATE PAGE", "UPDATE PAGE",   "MOVE PAGE",
                                           "UPLOAD FILE", "DELETE FILE",   "UPDATE LABELS",
                                           "UPDATE PROPERTIES", "DELETE REMOTE", "CLEAN"};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(plan_action_look(static_cast<PlanAction>(i)).label, labels[i]);
  }
}

// Draws the folio pane alone over the whole buffer. The desk is passed by reference because the
// tests go on to read the selection and offset that drawing stored in it.
std::vector<std::string> draw_pane_rows(ProofDesk& desk, std::uint16_t w, std::uint16_t h) {
  term::Buffer buf(term::Rect{0, 0, w, h});
  draw_folio_pane(desk, buf, buf.area(), desk.color_enabled);
  return buf.lines();
}

TEST(FolioPane, TitlesPanelsAndSelectionBounds) {
  ProofDesk desk = loaded_browse_desk(3);
  desk.folio_state.select(7);  // past the end of a shorter folio
  auto rows = draw_pane_rows(desk, 40, 10);
  EXPECT_NE(rows[0].find(" CONTENTS  DOC  /  3 "), std::string::npos) << rows[0];
  // Selection 7 is clamped to index 2, the last of three rows, and index 2 lands on buffer row 3
  // below the top border and two entries.
  EXPECT_NE(rows[3].find("> 003 Page 3"), std::string::npos) << rows[3];
  EXPECT_NE(rows[1].find("  001 Page 1"), std::string::npos) << rows[1];
  EXPECT_EQ(desk.folio_state.selected, 2u);

  // Offset follows a selection below the visible rows and is written back.
  ProofDesk tall = loaded_browse_desk(30);
  tall.folio_state.select(20);
  draw_pane_rows(tall, 40, 10);
  // Ten rows less two borders show 8 entries, so the first visible index is 20 - 8 + 1 = 13, which
  // puts the selection on the last visible row.
  EXPECT_EQ(tall.folio_state.offset, 13u);

  // A desk that has not loaded shows the status text in place of the list, and the title falls
  // back to FOLIO because no space is selected.
  ProofDesk offline = testing::browse_desk();
  offline.status = status_message(StatusTone::Error, "spaces failed: 401");
  rows = draw_pane_rows(offline, 50, 10);
  EXPECT_NE(rows[0].find(" CONTENTS FOLIO "), std::string::npos);
  EXPECT_NE(rows[1].find("CONFLUENCE IS NOT ON THE DESK"), std::string::npos);
  EXPECT_NE(rows[2].find("spaces failed: 401"), std::string::npos);
  EXPECT_NE(rows[4].find("r retry   s choose space"), std::string::npos);

  // Loaded with zero rows is a different state from not loaded: it has its own heading and offers
  // another set of keys.
  ProofDesk empty = loaded_browse_desk(0);
  rows = draw_pane_rows(empty, 50, 10);
  EXPECT_NE(rows[1].find("NO PAGES IN THIS FOLIO"), std::string::npos);
  EXPECT_NE(rows[3].find("s choose space   r reload"), std::string::npos);
}

TEST(FolioPane, ReviewListAndErrorPanel) {
  ProofDesk one = review_desk({plan_item(PlanAction::CreateContent, "New")});
  auto rows = draw_pane_rows(one, 40, 6);
  EXPECT_NE(rows[0].find(" SYNC PROOF  /  1 MARK "), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("> 001 + New"), std::string::npos);

  ProofDesk none = review_desk({});
  rows = draw_pane_rows(none, 40, 6);
  EXPECT_NE(rows[0].find(" SYNC PROOF  /  0 MARKS "), std::string::npos);

  ProofDesk failed = review_desk({});
  // The message is set as one line and its newline takes no cell, so the words on either side of
  // it meet in the expected row.
  failed.review_error = "no sidecar\nfound";
  rows = draw_pane_rows(failed, 50, 8);
  EXPECT_NE(rows[0].find(" SYNC PROOF "), std::string::npos);
  EXPECT_NE(rows[1].find("LOCAL PROOF COULD NOT BE SET"), std::string::npos);
  EXPECT_NE(rows[2].find("no sidecarfound"), std::string::npos);
  EXPECT_NE(rows[4].find("p choose directory   r retry"), std::string::npos);
}

// Goes through the page states on one desk: no selection, a row without its page, a page with
// another id, the matching page, a blank page, and a page being loaded.
TEST(Galley, PageStates) {
  ProofDesk desk = loaded_browse_desk(7);
  // The fixture selects row 0, so the selection has to be cleared to reach the prompt for choosing
  // a page.
  desk.folio_state.select(std::nullopt);
  term::Buffer buf(term::Rect{0, 0, 40, 8});
  draw_galley(desk, buf, buf.area(), true, false);
  EXPECT_NE(buf.lines()[0].find(" PAGE GALLEY "), std::string::npos);
  EXPECT_NE(buf.lines()[1].find("Select a page from the contents folio."), std::string::npos);
  // Cell (1, 1) is the first one inside the border and (0, 1) is the border itself, so text and
  // rule colours are checked separately.
  EXPECT_EQ(buf.at(1, 1).fg, kMuted);
  EXPECT_EQ(buf.at(0, 1).fg, kRule);

  desk.folio_state.select(6);
  desk.folio_rows[6].record.title = "A rather long page title here";
  EXPECT_EQ(texts(galley_lines(desk, true)),
            (std::vector<std::string>{"A rather long page title here", "",
                                      "This folio entry is indexed but not unfolded.",
                                      "enter read the complete page proof"}));
  buf = term::Buffer(term::Rect{0, 0, 40, 8});
  draw_galley(desk, buf, buf.area(), true, false);
  // 40 cells leave 16 for the title: 13 characters and the dots.
  EXPECT_NE(buf.lines()[0].find(" GALLEY  007  /  A rather long... "), std::string::npos) << buf.lines()[0];

  // Same title, other id: still not unfolded.
  desk.page = page_record("other", desk.folio_rows[6].record.title);
  desk.page_markdown = "# Hello";
  EXPECT_EQ(texts(galley_lines(desk, true))[2], "This folio entry is indexed but not unfolded.");

  // Copying the selected record makes the ids agree, and the Markdown set above now shows without
  // being set again.
  desk.page = desk.folio_rows[6].record;
  EXPECT_EQ(texts(galley_lines(desk, true)), (std::vector<std::string>{"Hello"}));
  // Text made of blanks and newlines counts as a blank page and not as rows of empty lines.
  desk.page_markdown = " \n\n  \n";
  EXPECT_EQ(texts(galley_lines(desk, true))[0], "THIS PAGE IS BLANK");
  // Loading takes precedence: the matching page and its Markdown are still on the desk but are not
  // shown.
  desk.page_loading = true;
  EXPECT_EQ(texts(galley_lines(desk, true))[0], "UNFOLDING PAGE PROOF");
}

// The last argument marks the overlay: it adds ESC BACK to the title and gives the border the
// accent colour instead of the rule colour.
TEST(Galley, OverlayTitleAndScroll) {
  ProofDesk desk = loaded_browse_desk(1);
  desk.page = desk.folio_rows[0].record;
  desk.page_markdown = "one\ntwo\nthree\n";
  // A scroll of 1 skips "one", so "two" must directly follow the left border on row 1.
  desk.galley_scroll = 1;
  term::Buffer buf(term::Rect{0, 0, 60, 6});
  draw_galley(desk, buf, buf.area(), true, true);
  EXPECT_NE(buf.lines()[0].find(" GALLEY  001  /  Page 1  /  ESC BACK "), std::string::npos) << buf.lines()[0];
  EXPECT_NE(buf.lines()[1].find("│two"), std::string::npos);
  EXPECT_EQ(buf.at(0, 0).fg, kAccent);

  desk.galley_scroll = 50;  // past the end: the block and nothing inside
  // A fresh buffer, so that text from the first draw cannot remain inside the block and affect the
  // comparison.
  buf = term::Buffer(term::Rect{0, 0, 60, 6});
  draw_galley(desk, buf, buf.area(), true, false);
  EXPECT_EQ(buf.lines()[1], "│" + std::string(58, ' ') + "│");
  EXPECT_EQ(buf.at(0, 0).fg, kRule);
}

TEST(Galley, ChangeLines) {
  PlanItem update = plan_item(PlanAction::UpdateContent, "Home", "body changed");
  update.diff = "--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n";
  ProofDesk desk = review_desk({update, plan_item(PlanAction::UpdateLabels, "Tags"), plan_item(PlanAction::Noop, "Same")});
  term::Text lines = galley_lines(desk, true);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"UPDATE PAGE  body changed", "docs/Home/index.md", "", "--- a",
                                                    "+++ b", "@@ -1 +1 @@", "-old", "+new"}));
  EXPECT_EQ(lines[3].style.fg, kMuted);
  EXPECT_EQ(lines[6].style.fg, kAlert);
  EXPECT_EQ(lines[7].style.fg, kSuccess);

  desk.marks_state.select(1);
  EXPECT_EQ(texts(galley_lines(desk, true))[3], "NO BODY DIFF FOR THIS MARK");
  desk.marks_state.select(2);
  EXPECT_EQ(texts(galley_lines(desk, true))[3], "NO CORRECTIONS ON THIS PROOF");
  // Index 3 is one past the last mark. The builder returns no lines for it and does not fall back
  // to the last mark.
  desk.marks_state.select(3);
  EXPECT_TRUE(galley_lines(desk, true).empty());
}

// Several actions share one counter. Labels, properties and content make UPDATE 3, and an
// attachment and a remote deletion make DELETE 2. The content line appears because marks[2] has a
// content_id.
TEST(ReviewMarks, CountsDeleteSwitchAndSelection) {
  std::vector<PlanItem> marks = {plan_item(PlanAction::UpdateLabels, "a"), plan_item(PlanAction::UpdateProperties, "b"),
                                 plan_item(PlanAction::UpdateContent, "c"), plan_item(PlanAction::DeleteAttachment, "d"),
                                 plan_item(PlanAction::DeleteRemote, "e")};
  marks[2].content_id = "42";
  ProofDesk desk = review_desk(marks);
  desk.delete_remote = true;
  desk.marks_state.select(2);
  auto lines = texts(review_marks_lines(desk, true));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "LOCAL PLAN ONLY", "No remote calls or writes occur in this view.", "", "+ CREATE  0",
                       "+ UPLOAD  0", "~ UPDATE  3", "> MOVE    0", "- DELETE  2", "= CLEAN   0", "", "SELECTED MARK",
                       "UPDATE PAGE", "details", "content  42", "", "REMOTE DRIFT",
                       "Not checked here. `velmora apply` verifies remote versions and refuses drift."}));

  // With deletion off the counter reads OFF although two delete marks are still in the list, and a
  // hint line is added. Selection 9 is past the end, so the selected section is missing and the
  // blanks around it meet at indexes 10 and 11.
  desk.delete_remote = false;
  desk.marks_state.select(9);
  lines = texts(review_marks_lines(desk, false));
  EXPECT_EQ(lines[7], "- DELETE  OFF");
  EXPECT_EQ(lines[9], "Use --delete-remote to plan removals.");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "REMOTE DRIFT");
}

TEST(ReviewMarks, OverlayClampsSideScroll) {
  ProofDesk desk = review_desk({plan_item(PlanAction::Noop, "a")});
  desk.side_scroll = 500;
  term::Buffer buf(term::Rect{0, 0, 60, 12});
  draw_review_marks(desk, buf, buf.area(), true, true);
  // Makes sure the body really overflows; with a bound of 0 the next check would pass without
  // showing that 500 was clamped to a useful value.
  EXPECT_GT(desk.side_scroll_max, 0);
  EXPECT_EQ(desk.side_scroll, desk.side_scroll_max);
  EXPECT_NE(buf.lines()[0].find(" REVIEW MARKS  /  ESC BACK "), std::string::npos);
  // Row 11 is the bottom border, so the position line is row 10.
  EXPECT_NE(buf.lines()[10].find("END"), std::string::npos) << buf.lines()[10];
}

// The unit follows from the byte count before rounding. 1048575 is one byte short of a MiB, stays
// in KiB and rounds up to 1024.0; 1536 / 1024 gives 1.5.
TEST(ProofMargin, FileSizes) {
  EXPECT_EQ(file_size_text(std::nullopt), "size unknown");
  EXPECT_EQ(file_size_text(0), "0 B");
  EXPECT_EQ(file_size_text(1023), "1023 B");
  EXPECT_EQ(file_size_text(1024), "1.0 KiB");
  EXPECT_EQ(file_size_text(1536), "1.5 KiB");
  EXPECT_EQ(file_size_text(1048575), "1024.0 KiB");
  EXPECT_EQ(file_size_text(1048576), "1.0 MiB");
}

// Covers the META view with and without optional fields. The parent was not set and reads "root",
// seconds are cut and not rounded (14:05:59 gives 14:05), and the escape character in a label
// becomes a blank.
TEST(ProofMargin, MetaViewAndTabs) {
  ProofDesk desk = loaded_browse_desk(2);
  desk.folio_rows[0].record.space_key = "DOC";
  desk.folio_rows[0].record.version = 4;
  desk.folio_rows[0].record.labels = {"alpha", "be\x1bta"};
  desk.folio_rows[0].record.updated_at = *parse_rfc3339("2025-03-07T14:05:59Z");
  EXPECT_EQ(texts(margin_view_lines(desk, true)),
            (std::vector<std::string>{"Page 1", "", "TYPE     page", "STATUS   current", "CONTENT  100",
                                      "SPACE    DOC", "PARENT   root", "VERSION  4", "", "LABELS", "alpha", "be ta", "",
                                      "UPDATED  2025-03-07 14:05 UTC"}));
  desk.folio_state.select(1);
  // The eight lines are the title, a blank and six field lines.
  EXPECT_EQ(texts(margin_view_lines(desk, true)).size(), 8u);  // no labels, no update time
  desk.folio_state.select(5);
  EXPECT_EQ(texts(margin_view_lines(desk, true)), (std::vector<std::string>{"No page selected."}));
  desk.margin_view = MarginView::File;
  EXPECT_EQ(texts(margin_view_lines(desk, true))[0], "FILES NOT LOADED");
  // The > marks the chosen tab in the text itself, so it can be told apart without the accent
  // background.
  EXPECT_EQ(margin_tab_line(MarginView::File, true).plain(), "1 META >2 FILE 3 NOTE 4 PROP ");
  EXPECT_EQ(margin_tab_line(MarginView::File, true).spans[1].style.bg, kAccent);
}

// Evidence goes with the unfolded page, so desk.page has to match the selected row before files,
// notes or properties show. The steps then replace the properties with a failure and with an empty
// result, which read differently from evidence that was not loaded.
TEST(ProofMargin, EvidenceViews) {
  ProofDesk desk = loaded_browse_desk(2);
  desk.page = desk.folio_rows[0].record;
  AttachmentRecord file;
  file.title = "report.pdf";
  file.file_size = 1536;
  desk.page_attachments = EvidenceLoaded<AttachmentRecord>{{file}};
  CommentRecord note;
  note.body_storage = "<p>first</p><p>second</p>";
  desk.page_comments = EvidenceLoaded<CommentRecord>{{note}};
  PropertyRecord secret{std::nullopt, "api_key", "hunter2", std::nullopt};
  // The outer key is harmless here and the sensitive one sits inside the JSON value, so redaction
  // has to look into nested objects. The json type sorts its keys, hence "a" before "password" in
  // the expected text.
  PropertyRecord nested{std::nullopt, "settings", nlohmann::json{{"password", "pw"}, {"a", 1}}, std::nullopt};
  desk.page_properties = EvidenceLoaded<PropertyRecord>{{secret, nested}};

  desk.margin_view = MarginView::File;
  EXPECT_EQ(texts(margin_view_lines(desk, true)),
            (std::vector<std::string>{"1 FILES", "", "report.pdf  1.5 KiB", ""}));
  desk.margin_view = MarginView::Note;
  auto notes = texts(margin_view_lines(desk, true));
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[2].rfind("unknown author  first", 0), 0u) << notes[2];
  EXPECT_EQ(notes[2].find('\n'), std::string::npos);
  EXPECT_NE(notes[2].find("second"), std::string::npos);
  desk.margin_view = MarginView::Prop;
  auto props = texts(margin_view_lines(desk, true));
  EXPECT_EQ(props, (std::vector<std::string>{"2 PROPERTIES", "", "api_key  [REDACTED]", "",
                                             R"(settings  {"a":1,"password":"[REDACTED]"})", ""}));
  EXPECT_EQ(props[2].find("hunter2"), std::string::npos);

  desk.page_properties = EvidenceFailed{"request failed"};
  EXPECT_EQ(texts(margin_view_lines(desk, true)),
            (std::vector<std::string>{"PROPERTIES UNAVAILABLE", "request failed", "The page proof remains available."}));
  desk.page_properties = EvidenceLoaded<PropertyRecord>{};
  EXPECT_EQ(texts(margin_view_lines(desk, true))[0], "NO PROPERTIES");

  // Another row selected: the loaded evidence of the unfolded page is not shown.
  desk.folio_state.select(1);
  desk.margin_view = MarginView::File;
  EXPECT_EQ(texts(margin_view_lines(desk, true))[0], "FILES NOT LOADED");
}

// The limit covers the note's text and not the author before it: 93 letters and three dots make 96
// cells, after "ann" and two blanks.
TEST(ProofMargin, LongNoteIsCutTo96Cells) {
  ProofDesk desk = loaded_browse_desk(1);
  desk.page = desk.folio_rows[0].record;
  CommentRecord note;
  note.author = "ann";
  note.body_storage = "<p>" + std::string(200, 'w') + "</p>";
  desk.page_comments = EvidenceLoaded<CommentRecord>{{note}};
  desk.margin_view = MarginView::Note;
  const auto lines = texts(margin_view_lines(desk, true));
  EXPECT_EQ(lines[2], "ann  " + std::string(93, 'w') + "...");
}

}  // namespace
}  // namespace velmora::tui
