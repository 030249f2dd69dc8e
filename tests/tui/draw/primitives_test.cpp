/*
 * Checks the pieces the panes are built from: text widths and truncation, centred boxes, labelled
 * fields, the scroll panel and the prompt. run_panel and run_prompt render once into a fresh
 * buffer and return the rows, bound or cursor that the tests compare. Expected positions are
 * worked out from the border, header and prefix sizes, so a change to the layout of a primitive
 * moves the numbers here.
 */
#include "tui/draw/palette.h"
#include "tui/draw/primitives.h"
#include "tui/draw/widths.h"
#include "tui/term/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::tui {
namespace {

TEST(Widths, TruncateKeepsWhatFitsAndEndsInDots) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::string wide = "漢字漢字";  // 8 cells
  // The dots take three of the allowed cells. For the wide text at 5, two cells remain and hold
  // one character; at 6, three remain, but a second character would need four, so the result stays
  // 5 cells wide. Below three cells the dots themselves are cut.
  const std::vector<Case> cases = {
      {"abcdef", 6, "abcdef"}, {"abcdef", 5, "ab..."}, {"abcdef", 3, "..."}, {"abcdef", 2, ".."},
      {"abcdef", 0, ""},       {wide, 5, "漢..."},     {wide, 6, "漢..."},   {wide, 8, wide},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string got = truncate_to_width(c.text, c.max);
    EXPECT_EQ(got, c.expected) << c.text << " to " << c.max;
    // Less or equal, because a wide character that does not fit leaves a cell unused.
    EXPECT_LE(text_width(got), c.max) << c.text << " to " << c.max;
  }
}

// Width is counted in cells and not in bytes or code points: the newline and the combining accent
// add 0, and the wide character adds 2.
TEST(Widths, LineBreaksCountNothing) {
  EXPECT_EQ(text_width("ab\ncd"), 4u);
  EXPECT_EQ(text_width("漢a"), 3u);
  EXPECT_EQ(text_width("e\xCC\x81"), 1u);  // e and a combining acute
}

// Width 5 in 10 leaves 5 spare cells, 3 before and 2 after. The second case adds the area's
// origin: x is 10 + 3 and y is 20 + 2, from 3 spare rows.
TEST(CenteredRect, OddSpareCellGoesBefore) {
  EXPECT_EQ(centered_rect(5, 1, term::Rect{0, 0, 10, 1}), (term::Rect{3, 0, 5, 1}));
  EXPECT_EQ(centered_rect(4, 2, term::Rect{10, 20, 10, 5}), (term::Rect{13, 22, 4, 2}));
  // Larger than the area: capped to it.
  EXPECT_EQ(centered_rect(74, 25, term::Rect{0, 0, 60, 20}), (term::Rect{0, 0, 60, 20}));
}

// "TYPE" gets five blanks to reach nine cells. A longer label is neither cut nor padded, and
// without colour the label has no fg at all.
TEST(MarginFieldLine, PadsLabelToNineCells) {
  const term::Line line = margin_field_line("TYPE", "page", true);
  ASSERT_EQ(line.spans.size(), 2u);
  EXPECT_EQ(line.spans[0].content, "TYPE     ");
  EXPECT_TRUE(line.spans[0].style.add_modifier & term::kDim);
  EXPECT_EQ(line.spans[0].style.fg, kMuted);
  EXPECT_EQ(line.spans[1].content, "page");
  EXPECT_EQ(margin_field_line("VERYLONGLABEL", "x", true).spans[0].content, "VERYLONGLABEL");
  EXPECT_FALSE(margin_field_line("TYPE", "page", false).spans[0].style.fg.has_value());
}

// A panel 7 rows high with borders: 4 body rows and the position line.
struct ScrollPanelRun {
  std::uint16_t max = 0;
  std::string position;
  std::string first_body_row;
};

// Row 6 is the bottom border, so the position line is row 5. The returned max is the largest
// useful scroll.
ScrollPanelRun run_panel(std::size_t body_lines, std::uint16_t scroll) {
  term::Buffer buf(term::Rect{0, 0, 40, 7});
  term::Text body;
  for (std::size_t i = 0; i < body_lines; ++i) body.emplace_back("line " + std::to_string(i + 1));
  ScrollPanelRun run;
  run.max = draw_scroll_panel(buf, buf.area(), panel_block(" T ", true, false), {}, std::move(body), scroll, true);
  const auto rows = buf.lines();
  run.position = rows[5];
  run.first_body_row = rows[1];
  return run;
}

// Ten lines in a view of four give a bound of 6. A scroll of 9 is drawn as if it were 6, and an
// empty body is reported as one line, so the range reads 1-1 and not 1-0.
TEST(ScrollPanel, PositionLineAndBound) {
  ScrollPanelRun top = run_panel(10, 0);
  EXPECT_EQ(top.max, 6);
  EXPECT_NE(top.position.find("TOP  /  1-4 OF 10  /  MORE BELOW│"), std::string::npos) << top.position;
  EXPECT_NE(top.first_body_row.find("line 1 "), std::string::npos);

  ScrollPanelRun end = run_panel(10, 6);
  EXPECT_NE(end.position.find("MORE ABOVE  /  7-10 OF 10  /  END│"), std::string::npos) << end.position;
  EXPECT_NE(end.first_body_row.find("line 7"), std::string::npos);

  ScrollPanelRun past = run_panel(10, 9);
  EXPECT_EQ(past.max, 6);
  EXPECT_NE(past.position.find("7-10 OF 10  /  END"), std::string::npos) << past.position;

  ScrollPanelRun fits = run_panel(3, 0);
  EXPECT_EQ(fits.max, 0);
  EXPECT_NE(fits.position.find("TOP  /  1-3 OF 3  /  END"), std::string::npos) << fits.position;

  ScrollPanelRun empty = run_panel(0, 4);
  EXPECT_EQ(empty.max, 0);
  EXPECT_NE(empty.position.find("TOP  /  1-1 OF 1  /  END"), std::string::npos) << empty.position;
}

TEST(ScrollPanel, WrappedRowsAndHeaderCount) {
  term::Buffer buf(term::Rect{0, 0, 12, 8});  // inner 10 x 6
  term::Text body;
  body.emplace_back("aaaaaaaaaaaaaaaaaaaaaaaaa");  // one word of 25 cells: 3 rows
  body.emplace_back("");
  const std::uint16_t max = draw_scroll_panel(buf, buf.area(), panel_block("", false, false),
                                              term::Text{term::Line("HEAD")}, std::move(body), 0, false);
  // 4 rows of body in a view of 6 - 1 header - 1 position = 4.
  EXPECT_EQ(max, 0);
  EXPECT_EQ(buf.lines()[1].find("│HEAD      │"), 0u) << buf.lines()[1];
}

// The buffer is at least 1 x 1 while the panel's area may be zero in either direction. At 3 x 3
// one inner cell is left and no row for the body, so the single body line gives a bound of 1;
// smaller areas have no inside and give 0.
TEST(ScrollPanel, TinyAreasDoNotFail) {
  for (std::uint16_t w : {0, 1, 2, 3}) {
    for (std::uint16_t h : {0, 1, 2, 3}) {
      term::Buffer buf(term::Rect{0, 0, std::max<std::uint16_t>(w, 1), std::max<std::uint16_t>(h, 1)});
      term::Text body{term::Line("x")};
      // With no room for a view the whole body lies beyond it.
      const std::uint16_t max = draw_scroll_panel(buf, term::Rect{0, 0, w, h}, panel_block("t", true, true),
                                                  term::Text{term::Line("h")}, std::move(body), 5, true);
      EXPECT_EQ(max, (w >= 3 && h >= 3) ? 1 : 0) << w << "x" << h;
    }
  }
}

struct PromptRun {
  term::Rect box;
  std::vector<std::string> rows;
  term::Position cursor;
};

// Works out the box with its own copy of the size rule, four cells less than the frame and at most
// 78, so the two must change together. A missing cursor becomes (0, 0), which lies outside the box
// and fails the position checks.
PromptRun run_prompt(std::uint16_t width, std::string input) {
  term::Buffer buf(term::Rect{0, 0, width, 20});
  term::Frame frame(buf);
  draw_prompt(frame, true, "CHOOSE A SPACE", "Confluence space key or ID", input);
  PromptRun run;
  run.box = centered_rect(std::min<std::uint16_t>(width - 4, 78), 7, buf.area());
  run.rows = buf.lines();
  run.cursor = frame.cursor_position().value_or(term::Position{0, 0});
  return run;
}

TEST(Prompt, BoxSizeTitleAndCursor) {
  PromptRun narrow = run_prompt(52, "");
  EXPECT_EQ(narrow.box.width, 48);
  EXPECT_EQ(narrow.box.height, 7);
  EXPECT_NE(narrow.rows[narrow.box.y].find(" CHOOSE A SPACE  /  ENTER OPEN  /  ESC CANCEL "), std::string::npos);
  // Empty input: cursor in the field's first cell (border, "> ", then the field).
  EXPECT_EQ(narrow.cursor, (term::Position{static_cast<std::uint16_t>(narrow.box.x + 3),
                                           static_cast<std::uint16_t>(narrow.box.y + 3)}));

  EXPECT_EQ(run_prompt(200, "").box.width, 78);

  PromptRun typed = run_prompt(52, "DOC");
  EXPECT_NE(typed.rows[typed.box.y + 3].find("> DOC"), std::string::npos);
  EXPECT_EQ(typed.cursor.x, typed.box.x + 3 + 3);
}

// The input has 63 characters and the field shows the last 43, leaving one cell for the cursor.
// The closing END makes the tail distinct from the repeating alphabet before it.
TEST(Prompt, LongInputShowsItsTailWithOneFreeCell) {
  std::string input;
  for (int i = 0; i < 60; ++i) input += static_cast<char>('a' + i % 26);
  input += "END";
  PromptRun run = run_prompt(52, input);
  // Inner width 46, field 44 wide: 43 characters shown, cursor in the last cell.
  const std::string& row = run.rows[run.box.y + 3];
  EXPECT_NE(row.find(input.substr(input.size() - 43) + " │"), std::string::npos) << row;
  EXPECT_EQ(run.cursor.x, run.box.x + 1 + 2 + 43);
}

// The escape character takes one blank cell and the rest of its sequence is shown as typed.
TEST(Prompt, ControlCharactersInInputAreBlanks) {
  PromptRun run = run_prompt(60, "a\x1b[31mb");
  EXPECT_NE(run.rows[run.box.y + 3].find("> a [31mb"), std::string::npos);
}

}  // namespace
}  // namespace velmora::tui
