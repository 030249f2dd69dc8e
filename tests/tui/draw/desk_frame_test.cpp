/*
 * Draws whole desks into a cell buffer and checks the frame around the panes: header, column
 * layout, footer, overlays and cursor. The expected coordinates come from the terminal size, so
 * most tests sit right at the width or height where the layout changes. Drawing takes the desk as
 * mutable and writes scroll limits back to it, which some tests read after the draw.
 */
#include "draw_support.h"
#include "tui/draw/palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::tui {
namespace {

using testing::browse_desk;
using testing::colourless;
using testing::draw;
using testing::Drawn;
using testing::loaded_browse_desk;
using testing::plan_item;
using testing::review_desk;

// Columns where the top border of the body's panes starts ("┌" on row 3).
std::vector<std::size_t> pane_starts(const Drawn& drawn) {
  // Row 3 is the first row below the three header rows, so a corner found there marks the left
  // edge of a pane.
  std::vector<std::size_t> xs;
  const term::Rect area = drawn.buffer.area();
  for (std::uint16_t x = 0; x < area.width; ++x) {
    if (drawn.buffer.at(x, 3).symbol == "┌") xs.push_back(x);
  }
  return xs;
}

TEST(DeskFrame, TooSmallShowsOnlyTheResizeMessage) {
  // The first two sizes miss the minimum of 52 x 16 by one column and by one row.
  for (auto [w, h] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{51, 16}, {52, 15}, {20, 5}, {1, 1}}) {
    ProofDesk desk = loaded_browse_desk();
    // A prompt would normally show a cursor; in a terminal that is too small it must not.
    desk.focus = DeskFocus(DeskFocus::SpacePrompt, "DOC");
    const Drawn drawn = draw(desk, w, h);
    EXPECT_FALSE(drawn.contains("CONFLUENCE")) << w << "x" << h;
    EXPECT_FALSE(drawn.cursor.has_value());
    // The narrower sizes have no room for the full message, so its text is checked in the first
    // two cases alone.
    if (w >= 51) {
      EXPECT_NE(drawn.row(0).find("THE PROOF DESK NEEDS MORE ROOM"), std::string::npos);
      EXPECT_NE(drawn.row(1).find("Resize to at least 52 columns x 16 rows."), std::string::npos);
      EXPECT_NE(drawn.row(2).find("q or Ctrl-C to return to the shell"), std::string::npos);
    }
  }
}

TEST(DeskFrame, SmallestDeskHasHeaderBodyAndTwoRowFooter) {
  ProofDesk desk = loaded_browse_desk();
  desk.status = status_message(StatusTone::Success, "Loaded 3 pages");
  const Drawn drawn = draw(desk, 52, 16);
  EXPECT_NE(drawn.row(0).find(" CONFLUENCE  PROOF DESK  BROWSE "), std::string::npos) << drawn.row(0);
  EXPECT_NE(drawn.row(1).find("work  /  example.test/wiki  /  DOC"), std::string::npos) << drawn.row(1);
  // Rows are UTF-8 text and a box-drawing character takes three bytes, hence the length of 3.
  EXPECT_EQ(drawn.row(2).substr(0, 3), "─");
  EXPECT_NE(drawn.row(3).find("CONTENTS  DOC  /  3"), std::string::npos);
  EXPECT_EQ(drawn.row(13).substr(0, 3), "└");  // body rows 3..13
  EXPECT_EQ(drawn.row(14).substr(0, 3), "─");
  // At 16 rows the footer is a rule and the hints; the status line is given up for the body.
  EXPECT_FALSE(drawn.contains("Loaded 3 pages"));
  EXPECT_NE(drawn.row(15).find("up/down move  enter unfold  tab mode  ? map  q quit"), std::string::npos);
}

TEST(DeskFrame, StatusLineNeedsTwentyRows) {
  ProofDesk desk = loaded_browse_desk();
  desk.status = status_message(StatusTone::Warning, "Careful");
  EXPECT_FALSE(draw(desk, 80, 19).contains("Careful"));
  const Drawn drawn = draw(desk, 80, 20);
  EXPECT_EQ(drawn.row(18).substr(0, 8), " Careful");
  EXPECT_EQ(drawn.buffer.at(1, 18).fg, kCaution);
  EXPECT_TRUE(drawn.buffer.at(1, 18).modifier & term::kBold);

  desk.status = status_message(StatusTone::Info, std::string(200, 'x'));
  const Drawn cut = draw(desk, 60, 20);
  // The 60 columns are one space, 55 letters, three dots and one space, so a cut status keeps a
  // margin on both sides.
  EXPECT_EQ(cut.row(18), " " + std::string(55, 'x') + "... ");
}

TEST(DeskFrame, ColumnsByWidth) {
  struct Case {
    std::uint16_t width;
    std::vector<std::size_t> starts;
  };
  // Column edges follow the percentages: 34 % of 82 is 27.88, 23 % of 118 is 27.14, ...
  for (const Case& c : std::vector<Case>{{81, {0}}, {82, {0, 28}}, {117, {0, 40}}, {118, {0, 27, 91}}}) {
    // At 118 columns the outer panes take 27 each, so the right one starts at 118 - 27 = 91. One
    // column less drops it, and the left pane grows to 34 %, or 40 of 117.
    ProofDesk desk = loaded_browse_desk();
    const Drawn drawn = draw(desk, c.width, 24);
    EXPECT_EQ(pane_starts(drawn), c.starts) << c.width;
  }
  ProofDesk review = review_desk({plan_item(PlanAction::CreateContent, "New")});
  const Drawn wide = draw(review, 140, 30);
  EXPECT_TRUE(wide.contains(" REVIEW MARKS "));
  EXPECT_TRUE(wide.contains(" CHANGE GALLEY  /  New "));
  EXPECT_TRUE(wide.contains(" REVIEW "));
  ProofDesk browse = loaded_browse_desk();
  EXPECT_TRUE(draw(browse, 140, 30).contains(" PROOF MARGIN  /  1-4 VIEWS "));
}

TEST(DeskFrame, LoadingPanelReplacesThePanes) {
  ProofDesk desk = browse_desk();
  desk.browse_loading = true;
  // Nothing is selected during the load, so the header falls back to the requested space.
  desk.requested_space = "ENG";
  const Drawn drawn = draw(desk, 100, 24);
  EXPECT_NE(drawn.row(1).find("/  ENG"), std::string::npos);
  // The panel is inset by two cells from the body's corner at column 0, row 3.
  EXPECT_EQ(drawn.buffer.at(2, 5).symbol, "┌");
  EXPECT_NE(drawn.row(5).find(" LIVE CONFLUENCE "), std::string::npos);
  EXPECT_TRUE(drawn.contains("SETTING THE GALLEY"));
  EXPECT_TRUE(drawn.contains("Reading spaces and arranging the page folio..."));
  EXPECT_FALSE(drawn.contains("CONTENTS"));
}

TEST(DeskFrame, HeaderSpaceName) {
  ProofDesk desk = browse_desk();
  EXPECT_NE(draw(desk, 80, 20).row(1).find("/  NO SPACE"), std::string::npos);
  desk.profile_name = sanitize_for_terminal("a\tb\nc");
  EXPECT_NE(draw(desk, 80, 20).row(1).find("a b c  /"), std::string::npos);
}

std::string hints(ProofDesk& desk, std::uint16_t width) {
  // With 20 rows the hints are on the last one, row 19.
  const Drawn drawn = draw(desk, width, 20);
  return drawn.row(19);
}

TEST(DeskFrame, HintsByFocusModeAndWidth) {
  // Hints are tried on both sides of a width limit, such as 79 and 80 columns, where a longer
  // wording begins to fit.
  ProofDesk review = review_desk({plan_item(PlanAction::Noop, "x")});
  EXPECT_NE(hints(review, 79).find("enter unfold  tab mode  "), std::string::npos);
  EXPECT_NE(hints(review, 80).find("enter inspect diff  tab browse  p path  r replan  ? map  q quit"),
            std::string::npos);
  ProofDesk browse = loaded_browse_desk();
  EXPECT_NE(hints(browse, 91).find("tab mode  ? map"), std::string::npos);
  EXPECT_NE(hints(browse, 92).find("tab browse/review  s space  p path  m margin  ? map  q quit"), std::string::npos);

  browse.focus = DeskFocus::Galley;
  EXPECT_EQ(hints(browse, 71).find("o open"), std::string::npos);
  EXPECT_NE(hints(browse, 72).find("m margin  o open  r reload  esc back"), std::string::npos);
  review.focus = DeskFocus::Galley;
  // In review the galley shows a local diff, and the open key is not offered even with plenty of
  // room.
  EXPECT_EQ(hints(review, 120).find("o open"), std::string::npos);

  browse.focus = DeskFocus::Margin;
  EXPECT_NE(hints(browse, 90).find("1-4 margin view  m/esc back"), std::string::npos);
  review.focus = DeskFocus::Margin;
  EXPECT_NE(hints(review, 90).find("m/esc back to local plan"), std::string::npos);

  const term::Line line = footer_hint_line(browse, 90, true);
  // Spans alternate between a key and its explanation, each with its own style.
  EXPECT_EQ(line.spans[0].style, key_style(true));
  EXPECT_EQ(line.spans[1].style, hint_style(true));
}

TEST(DeskFrame, OverlaysAreCentredAndSized) {
  ProofDesk desk = loaded_browse_desk();
  desk.focus = DeskFocus::Galley;
  Drawn drawn = draw(desk, 200, 60);
  // 112 x 40 box centred: 44 free columns on each side, 10 rows above.
  EXPECT_EQ(drawn.buffer.at(44, 10).symbol, "┌");
  // The far corner is inclusive: 44 + 112 - 1 = 155 and 10 + 40 - 1 = 49.
  EXPECT_EQ(drawn.buffer.at(155, 49).symbol, "┘");
  EXPECT_NE(drawn.row(10).find("GALLEY  001  /  Page 1  /  ESC BACK"), std::string::npos);
  EXPECT_FALSE(drawn.cursor.has_value());

  // The box shrinks with the terminal and leaves two free cells on each side.
  drawn = draw(desk, 60, 20);
  EXPECT_EQ(drawn.buffer.at(2, 2).symbol, "┌");  // 56 x 16
  EXPECT_EQ(drawn.buffer.at(57, 17).symbol, "┘");

  desk.focus = DeskFocus::Margin;
  drawn = draw(desk, 200, 60);
  // The margin box is centred in the same way: (200 - 82) / 2 = 59 and (60 - 34) / 2 = 13.
  EXPECT_EQ(drawn.buffer.at(59, 13).symbol, "┌");  // 82 x 34
  EXPECT_EQ(drawn.buffer.at(140, 46).symbol, "┘");
  EXPECT_NE(drawn.row(13).find(" PROOF MARGIN  /  1-4 VIEWS  /  ESC BACK "), std::string::npos);

  desk.focus = DeskFocus(DeskFocus::PathPrompt, "pulled");
  drawn = draw(desk, 100, 30);
  EXPECT_TRUE(drawn.contains(" OPEN A LOCAL PROOF  /  ENTER OPEN  /  ESC CANCEL "));
  EXPECT_TRUE(drawn.contains("Markdown sync directory created by pull"));
  ASSERT_TRUE(drawn.cursor.has_value());
  // The row is taken from the cursor itself, so this checks that the cursor sits on the input line
  // wherever the box is placed.
  EXPECT_NE(drawn.row(drawn.cursor->y).find("> pulled"), std::string::npos);
  EXPECT_NE(hints(desk, 100).find("enter open  esc cancel"), std::string::npos);
}

TEST(DeskFrame, KeyMapScrollsAndClampsSideScroll) {
  ProofDesk desk = loaded_browse_desk();
  desk.focus = DeskFocus::Map;
  // Far beyond the end of the map. The draw has to lower the stored value to the limit, or later
  // scrolling up would first have to use up the surplus.
  desk.side_scroll = 300;
  Drawn drawn = draw(desk, 100, 30);
  EXPECT_TRUE(drawn.contains(" PROOF DESK MAP  /  ? OR ESC TO CLOSE "));
  EXPECT_TRUE(drawn.contains("1 / 2 / 3 / 4     Show metadata, files, notes, or properties"));
  // 17 body lines in the browse map (13 entries); with wrapping of the last.
  EXPECT_EQ(desk.side_scroll, desk.side_scroll_max);

  desk.side_scroll = 0;
  drawn = draw(desk, 100, 30);
  EXPECT_EQ(desk.side_scroll_max, 0);
  EXPECT_TRUE(drawn.contains("TOP  /  1-18 OF 18  /  END"));  // the last line wraps once in 72 cells

  ProofDesk review = review_desk({});
  review.focus = DeskFocus::Map;
  drawn = draw(review, 100, 30);
  EXPECT_FALSE(drawn.contains("1 / 2 / 3 / 4"));
  EXPECT_TRUE(drawn.contains("Inspect the selected local diff"));
  EXPECT_TRUE(drawn.contains("TOP  /  1-16 OF 16  /  END"));

  // A short terminal: the map must scroll and its bound is stored.
  drawn = draw(desk, 80, 16);
  EXPECT_GT(desk.side_scroll_max, 0);
  EXPECT_TRUE(drawn.contains("MORE BELOW"));
}

TEST(DeskFrame, NoColourWhenDisabledButModifiersStay) {
  // Goes through the overlays as well as the plain desk, because each has styles of its own.
  for (DeskFocus::Kind focus : {DeskFocus::Folio, DeskFocus::Galley, DeskFocus::Margin, DeskFocus::Map,
                                DeskFocus::SpacePrompt}) {
    ProofDesk desk = loaded_browse_desk();
    desk.color_enabled = false;
    desk.focus = DeskFocus(focus);
    const Drawn drawn = draw(desk, 140, 30);
    EXPECT_TRUE(colourless(drawn.buffer)) << focus;
    EXPECT_TRUE(drawn.buffer.at(0, 0).modifier & term::kBold);
  }
  ProofDesk review = review_desk({plan_item(PlanAction::DeleteRemote, "gone")});
  review.color_enabled = false;
  const Drawn drawn = draw(review, 140, 30);
  EXPECT_TRUE(colourless(drawn.buffer));
  // The selected row keeps its symbol and bold highlight.
  EXPECT_TRUE(drawn.contains("> 001 - gone"));

  // The counterpart: with colour on, the last cell has the paper background, so the checks above
  // do not pass merely because nothing is ever coloured.
  ProofDesk coloured = loaded_browse_desk();
  EXPECT_EQ(draw(coloured, 60, 20).buffer.at(59, 19).bg, kPaper);
}

TEST(DeskFrame, EverySizeAndFocusDrawsWithoutFailing) {
  std::vector<ProofDesk> desks;
  desks.push_back(browse_desk());
  desks.push_back(loaded_browse_desk(40));
  desks.push_back(review_desk({plan_item(PlanAction::UpdateContent, "Home")}));
  ProofDesk loading = browse_desk();
  loading.browse_loading = true;
  desks.push_back(loading);
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes = {
      {1, 1}, {2, 2}, {20, 5}, {52, 16}, {53, 17}, {81, 19}, {118, 20}, {300, 100}};
  for (ProofDesk& desk : desks) {
    // Walks the focus kinds by their numeric values, so Folio has to stay the first and PathPrompt
    // the last for the loop to reach them.
    for (int f = DeskFocus::Folio; f <= DeskFocus::PathPrompt; ++f) {
      // The input is longer than most of these terminals are wide, and the scroll positions below
      // are the largest 16-bit values, to provoke coordinates outside the buffer.
      desk.focus = DeskFocus(static_cast<DeskFocus::Kind>(f), std::string(100, 'p'));
      desk.side_scroll = 65535;
      desk.galley_scroll = 65535;
      for (auto [w, h] : sizes) {
        const Drawn drawn = draw(desk, w, h);
        const bool side_view = f == DeskFocus::Map || f == DeskFocus::Margin;
        // Below 52 x 16 the resize message replaces the view, so the scroll position is checked
        // only from that size up.
        if (side_view && w >= 52 && h >= 16) EXPECT_LE(desk.side_scroll, desk.side_scroll_max);
        if (drawn.cursor) {
          EXPECT_LT(drawn.cursor->x, w);
          EXPECT_LT(drawn.cursor->y, h);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::tui
