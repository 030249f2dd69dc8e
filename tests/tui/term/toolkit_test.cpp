// Cells, widths, layouts and widgets, checked through the text (and styles)
// they leave in a buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/buffer.h"
#include "tui/term/layout.h"
#include "tui/term/terminal.h"
#include "tui/term/widgets.h"
#include "tui/term/width.h"

namespace velmora::term {
namespace {

using Lines = std::vector<std::string>;

constexpr Rgb kRed{200, 0, 0};
constexpr Rgb kBlue{0, 0, 200};
constexpr Rgb kWhite{255, 255, 255};

Buffer buffer(std::uint16_t w, std::uint16_t h) { return Buffer(Rect{0, 0, w, h}); }

TEST(Width, CountsCellsByEastAsianWidthAndZeroWidthMarks) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  // A newline takes no cell, so "a\nb" measures 2, while an invalid byte still takes one.
  const Case cases[] = {
      {"", 0},          {"abc", 3},          {"日本", 4},      {"e\xcc\x81", 1},  // e + combining acute
      {"a\nb", 2},      {"\xef\xbc\xa1", 2},  // fullwidth A
      {"\xff", 1},      // invalid byte, drawn as one substitute
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
  // The combining mark joins the e before it, so four bytes give two graphemes, the first of them
  // three bytes long but one cell wide.
  const auto g = graphemes("e\xcc\x81x");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].text, "e\xcc\x81");
  EXPECT_EQ(g[0].width, 1);
}

TEST(BufferTest, WritesAreClippedAndWideCharactersStayWhole) {
  Buffer b = buffer(5, 2);
  // The wide character would straddle the right edge: left out.
  const Position end = b.set_string(2, 0, "ab日", Style{});
  // a and b land in columns 2 and 3. The wide character would need 4 and 5, but the last column is
  // 4, so the returned position is the first column left unwritten.
  EXPECT_EQ(end.x, 4);
  b.set_string(0, 1, "日x", Style{});
  EXPECT_EQ(b.lines(), (Lines{"  ab ", "日x  "}));
  EXPECT_EQ(b.at(1, 1).symbol, "");  // covered by the wide character

  // Writing into the covered half blanks the wide character's left half.
  b.set_string(1, 1, "z", Style{});
  EXPECT_EQ(b.lines()[1], " zx  ");
  // Overwriting a wide character with a narrow one uncovers its right half.
  b.set_string(0, 0, "日", Style{});
  b.set_string(0, 0, "q", Style{});
  EXPECT_EQ(b.lines()[0], "q ab ");
  // Control characters never reach a cell.
  b.set_string(0, 0, "\x1b[2J", Style{});
  // The escape byte is dropped without using up a column, so "[2J" fills columns 0 to 2,
  // overwriting the a in column 2 and leaving the b in column 3.
  EXPECT_EQ(b.lines()[0], "[2Jb ");
}

TEST(BufferTest, StylesLayerSpanOverLineOverCell) {
  Buffer b = buffer(4, 1);
  b.set_style(b.area(), fg_bg(kWhite, kBlue));
  // Only the first span sets a colour, and neither the spans nor the line set a background, so the
  // buffer's own style must show through wherever they are silent.
  Line line({Span("a", Style{}.set_fg(kRed).add(kBold)), Span("b")}, Style{}.add(kUnderlined));
  b.set_line(0, 0, line, 4);
  EXPECT_EQ(b.at(0, 0).fg, kRed);
  EXPECT_EQ(b.at(0, 0).bg, kBlue);
  // Modifiers add up across the layers, whereas a colour replaces the one beneath it.
  EXPECT_EQ(b.at(0, 0).modifier, kBold | kUnderlined);
  EXPECT_EQ(b.at(1, 0).fg, kWhite);
  EXPECT_EQ(b.at(1, 0).modifier, kUnderlined);
  // Column 2 lies past the text, and the line's underline does not reach it although the line was
  // allowed 4 columns.
  EXPECT_EQ(b.at(2, 0).modifier, kNoModifier);
}

TEST(LayoutTest, LengthsMinAndPercentagesCoverTheArea) {
  const auto rows = [](std::uint16_t h, std::uint16_t footer) {
    std::vector<std::uint16_t> out;
    for (const Rect& r : Layout::vertical({Constraint::length(3), Constraint::min(10), Constraint::length(footer)})
                             .split(Rect{0, 0, 80, h})) {
      out.push_back(r.height);
    }
    return out;
  };
  // The two lengths are met exactly and the min piece takes the rest: 16 - 3 - 2 = 11, and below
  // 40 - 3 - 3 = 34.
  EXPECT_EQ(rows(16, 2), (std::vector<std::uint16_t>{3, 11, 2}));
  EXPECT_EQ(rows(40, 3), (std::vector<std::uint16_t>{3, 34, 3}));

  for (std::uint16_t w : {82, 100, 117, 118, 119, 200, 201}) {
    for (const auto& pcts : std::vector<std::vector<std::uint16_t>>{{23, 54, 23}, {34, 66}}) {
      std::vector<Constraint> c;
      for (auto p : pcts) c.push_back(Constraint::percentage(p));
      const auto cols = Layout::horizontal(c).split(Rect{5, 0, w, 10});
      // Follows the right edge of the pieces from the area's own left edge, 5. Each piece must
      // start where the last one ended, and the final edge must be 5 + w, so rounding the
      // percentages may neither lose nor add a column.
      std::uint16_t x = 5;
      for (const Rect& r : cols) {
        EXPECT_EQ(r.x, x) << "no gap, no overlap at width " << w;
        x = static_cast<std::uint16_t>(x + r.width);
      }
      EXPECT_EQ(x, 5 + w);
    }
  }
  // 23% of 118 is 27.14 and 54% is 63.72; rounded to 27, 64 and 27 they add up to 118 again.
  const auto c118 = Layout::horizontal({Constraint::percentage(23), Constraint::percentage(54),
                                        Constraint::percentage(23)})
                        .split(Rect{0, 0, 118, 1});
  EXPECT_EQ(c118[0].width, 27);
  EXPECT_EQ(c118[1].width, 64);
  EXPECT_EQ(c118[2].width, 27);
}

TEST(LayoutTest, FreeSpaceEndsUpAtTheEndOrAroundACentredPiece) {
  const auto start = Layout::horizontal({Constraint::length(4)}).split(Rect{2, 0, 10, 1});
  // The 6 spare columns stay unused after the piece, which is not stretched to fill them.
  EXPECT_EQ(start[0], (Rect{2, 0, 4, 1}));
  // Odd free space: the extra cell goes before.
  const auto centred = Layout::horizontal({Constraint::length(5)}).flex(Flex::Center).split(Rect{0, 0, 10, 1});
  // Of the 5 free columns, 3 go before the piece and 2 after it, so it starts at 3.
  EXPECT_EQ(centred[0], (Rect{3, 0, 5, 1}));
  // Too little room: later pieces are cut, nothing leaves the area.
  const auto cut = Layout::vertical({Constraint::length(3), Constraint::length(3)}).split(Rect{0, 0, 1, 4});
  EXPECT_EQ(cut[0].height, 3);
  // The first piece takes 3 of the 4 rows, which leaves the second a single row instead of the 3
  // it asked for.
  EXPECT_EQ(cut[1], (Rect{0, 3, 1, 1}));
}

TEST(BlockTest, BordersTitleAndInnerArea) {
  Buffer b = buffer(8, 3);
  const Block all = Block().borders(kAllBorders).title(" T ").border_style(Style{}.set_fg(kRed));
  all.render(b.area(), b);
  // The title starts right after the corner and replaces border cells: " T " covers columns 1 to 3
  // and the line goes on from column 4.
  EXPECT_EQ(b.lines(), (Lines{"┌ T ───┐", "│      │", "└──────┘"}));
  EXPECT_EQ(all.inner(b.area()), (Rect{1, 1, 6, 1}));
  EXPECT_EQ(b.at(2, 0).fg, kRed);  // the title keeps the border's style

  Buffer t = buffer(4, 3);
  // Both blocks draw into the same buffer. Each touches only its own side, so the second leaves
  // the first one's border standing.
  Block().borders(kBorderTop).render(t.area(), t);
  Block().borders(kBorderBottom).render(t.area(), t);
  EXPECT_EQ(t.lines(), (Lines{"────", "    ", "────"}));
  // Only a side with a border costs a row. Both insides are 2 high, but only the top border moves
  // the start down to row 1.
  EXPECT_EQ(Block().borders(kBorderBottom).inner(t.area()), (Rect{0, 0, 4, 2}));
  EXPECT_EQ(Block().borders(kBorderTop).inner(t.area()), (Rect{0, 1, 4, 2}));
  // An area too small for the borders leaves an empty inside.
  EXPECT_TRUE(all.inner(Rect{0, 0, 1, 1}).is_empty());
}

TEST(BlockTest, LongTitleIsCutAtTheCorner) {
  Buffer b = buffer(6, 2);
  Block().borders(kAllBorders).title("ABCDEFGH").render(b.area(), b);
  // Six columns less two corners leave four cells for the title.
  EXPECT_EQ(b.lines()[0], "┌ABCD┐");
}

// Joins the symbols of each wrapped row into one string, so a case compares plain text and any
// spaces kept at a row's ends show up.
std::vector<std::string> wrapped(const std::string& text, std::uint16_t width, bool trim) {
  std::vector<std::string> out;
  for (const auto& row : wrap_line(Line(text), width, trim)) {
    std::string s;
    for (const auto& g : row) s += g.symbol;
    out.push_back(s);
  }
  return out;
}

TEST(WrapTest, BreaksAtWordsAndInsideLongWords) {
  struct Case {
    std::string text;
    std::uint16_t width;
    bool trim;
    std::vector<std::string> rows;
  };
  // The space at a break belongs to neither row: at width 8 "hello " leaves no room for "world",
  // and the space goes. A long word starts on a fresh row before it is cut, so "ab abcdefg" does
  // not fill up the row of "ab". In "a     b" at width 3, one of the five spaces is lost at the
  // break, two end the first row and two open the second; trim removes only those that open a row.
  const Case cases[] = {
      {"hello world", 5, false, {"hello", "world"}},
      {"hello world", 8, false, {"hello", "world"}},
      {"a b c d", 3, false, {"a b", "c d"}},
      {"abcdefgh", 3, false, {"abc", "def", "gh"}},
      {"ab abcdefg", 4, false, {"ab", "abcd", "efg"}},
      {"  indented text", 10, false, {"  indented", "text"}},
      {"  indented text", 10, true, {"indented", "text"}},
      {"a     b", 3, false, {"a  ", "  b"}},
      {"a     b", 3, true, {"a  ", "b"}},
      {"", 5, false, {""}},
      {"日本語", 1, false, {""}},  // characters wider than the row take none
      {"日本語", 3, false, {"日", "本", "語"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapped(c.text, c.width, c.trim), c.rows) << "'" << c.text << "' at " << c.width;
  }
}

TEST(ParagraphTest, WrapsAlignsScrollsAndCounts) {
  Text text{Line("one two three"), Line(""), Line("four")};
  Paragraph p = Paragraph(text).wrap(Wrap{false});
  EXPECT_EQ(p.line_count(7), 4u);  // "one two", "three", "", "four"
  Buffer b = buffer(7, 3);
  // Scrolling counts wrapped rows, not source lines: scroll(1) skips "one two" and begins with the
  // rest of the same line.
  Paragraph(text).wrap(Wrap{false}).scroll(1).render(b.area(), b);
  EXPECT_EQ(b.lines(), (Lines{"three  ", "       ", "four   "}));

  Buffer c = buffer(9, 3);
  // A line's own alignment wins over the paragraph's. When centring leaves an odd number of free
  // cells, the extra one goes after the text: "abcd" in 9 columns gets 2 before and 3 after, the
  // opposite of a centred layout piece.
  Paragraph({Line("abc").aligned(Alignment::Right), Line("abc"), Line("abcd")})
      .alignment(Alignment::Center)
      .render(c.area(), c);
  EXPECT_EQ(c.lines(), (Lines{"      abc", "   abc   ", "  abcd   "}));

  // Without wrapping, a line too wide is cut at the right edge.
  Buffer d = buffer(4, 1);
  Paragraph({Line("abcdef")}).alignment(Alignment::Center).render(d.area(), d);
  EXPECT_EQ(d.lines()[0], "abcd");
  // Without wrapping each line counts as one row, however wide it is.
  EXPECT_EQ(Paragraph({Line("abcdef"), Line("x")}).line_count(4), 2u);
  // No lines means no rows, unlike an empty Line, which takes up one.
  EXPECT_EQ(Paragraph({}).wrap(Wrap{}).line_count(4), 0u);
}

TEST(ParagraphTest, BlockAndStylesUnderTheText) {
  Buffer b = buffer(6, 3);
  // Three layers meet in one cell: the block gives the blue background, the paragraph's red
  // replaces the block's white, and the line adds bold.
  Paragraph({Line("hi", Style{}.add(kBold))})
      .style(Style{}.set_fg(kRed))
      .block(Block().borders(kAllBorders).style(fg_bg(kWhite, kBlue)))
      .render(b.area(), b);
  EXPECT_EQ(b.lines(), (Lines{"┌────┐", "│hi  │", "└────┘"}));
  EXPECT_EQ(b.at(1, 1).fg, kRed);
  EXPECT_EQ(b.at(1, 1).bg, kBlue);
  EXPECT_EQ(b.at(1, 1).modifier, kBold);
  // Column 3 is the first one past "hi", so the line's bold must not reach it.
  EXPECT_EQ(b.at(3, 1).modifier, kNoModifier);
}

TEST(ListTest, SelectionStaysInViewAndIsHighlighted) {
  std::vector<Line> items;
  for (int i = 0; i < 10; ++i) items.emplace_back("item" + std::to_string(i));
  const List list = List(items).highlight_symbol("> ").highlight_style(Style{}.set_bg(kBlue).add(kBold));
  Buffer b = buffer(8, 3);
  ListState state;
  state.selected = 5;
  list.render(b.area(), b, state);
  // The offset rises just far enough to make the selected row the last visible one: 5 - 3 + 1 = 3.
  // Rows without the selection get blanks as wide as the symbol, so the item texts line up.
  EXPECT_EQ(state.offset, 3u);
  EXPECT_EQ(b.lines(), (Lines{"  item3 ", "  item4 ", "> item5 "}));
  EXPECT_EQ(b.at(7, 2).bg, kBlue);  // the highlight fills the whole row
  EXPECT_EQ(b.at(0, 2).modifier, kBold);
  EXPECT_FALSE(b.at(0, 1).bg.has_value());

  state.selected = 1;
  list.render(b.area(), b, state);
  // Moving up past the view makes the selected row the first visible one.
  EXPECT_EQ(state.offset, 1u);

  state.selected = 42;  // past the end: lowered to the last row
  list.render(b.area(), b, state);
  // Rendering writes the corrected selection back into the state, and the offset follows from it:
  // 9 - 3 + 1 = 7.
  EXPECT_EQ(state.selected, 9u);
  EXPECT_EQ(state.offset, 7u);

  // Without a selection there is no symbol column.
  state.select(std::nullopt);
  b = buffer(8, 3);
  list.render(b.area(), b, state);
  // The view is back at the first item as well, although the offset was 7 before.
  EXPECT_EQ(b.lines()[0], "item0   ");

  // Values left over from a longer list; rendering an empty one has to clear both, as no row
  // exists for them to point at.
  state.selected = 3;
  state.offset = 2;
  List({}).render(b.area(), b, state);
  EXPECT_FALSE(state.selected.has_value());
  EXPECT_EQ(state.offset, 0u);
}

TEST(ClearTest, ResetsEveryCellOfTheArea) {
  Buffer b = buffer(3, 1);
  b.set_string(0, 0, "abc", fg_bg(kRed, kBlue));
  // The area runs past the buffer's right edge, so only columns 1 and 2 are cleared and column 0
  // keeps its text and colours.
  Clear().render(Rect{1, 0, 5, 1}, b);
  EXPECT_EQ(b.lines()[0], "a  ");
  EXPECT_EQ(b.at(1, 0), Cell{});
  EXPECT_EQ(b.at(0, 0).fg, kRed);
}

// ---- drawing on the terminal ----

class CaptureBackend : public Backend {
 public:
  // Both pointers are borrowed, so the sink and the size must outlive the backend. They let a test
  // read the output, and change the size, after the backend has been handed over.
  explicit CaptureBackend(std::string* sink, Rect* size) : sink_(sink), size_(size) {}
  Status write(std::string_view bytes) override {
    sink_->append(bytes);
    return {};
  }
  Status flush() override { return {}; }
  // Reads through the pointer on each call, so a size changed by the test is seen the next time it
  // is asked for.
  Result<Rect> size() override { return *size_; }

 private:
  std::string* sink_;
  Rect* size_;
};

TEST(DiffTest, OnlyChangedCellsAreSentWithTheirColours) {
  Buffer before = buffer(4, 2);
  Buffer after = buffer(4, 2);
  // Equal buffers produce no bytes at all, not even a reset.
  EXPECT_EQ(render_diff(after, before), "");
  after.set_string(1, 0, "ab", fg_bg(Rgb{1, 2, 3}, Rgb{4, 5, 6}));
  after.set_string(3, 1, "z", Style{}.add(kBold | kUnderlined));
  // Cursor addresses count from 1 with the row first, so column 1 of row 0 becomes 1;2. The b
  // needs neither a move nor colours, because it follows a in the same style. The z is reached by
  // a new move, and a reset clears the colours before bold and underline are set.
  EXPECT_EQ(render_diff(after, before),
            "\x1b[0m\x1b[1;2H\x1b[38;2;1;2;3m\x1b[48;2;4;5;6mab"
            "\x1b[2;4H\x1b[0m\x1b[1m\x1b[4mz\x1b[0m");
  // A wide character is sent once; the cell it covers is not sent.
  Buffer wide = buffer(4, 2);
  wide.set_string(0, 0, "日", Style{});
  EXPECT_EQ(render_diff(wide, before), "\x1b[0m\x1b[1;1H日\x1b[0m");
  // The cell uncovered when the wide character goes is sent again.
  EXPECT_EQ(render_diff(before, wide), "\x1b[0m\x1b[1;1H  \x1b[0m");
}

TEST(TerminalTest, DrawsDifferencesPlacesTheCursorAndRepaintsAfterResize) {
  std::string out;
  Rect size{0, 0, 6, 2};
  auto created = Terminal::create(std::make_unique<CaptureBackend>(&out, &size));
  ASSERT_TRUE(created.ok());
  Terminal terminal = std::move(*created);
  ASSERT_TRUE(terminal.draw([](Frame& f) { f.buffer().set_string(0, 0, "hello", Style{}); }).ok());
  EXPECT_NE(out.find("hello"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);  // no cursor asked for: hidden

  out.clear();
  ASSERT_TRUE(terminal
                  .draw([](Frame& f) {
                    f.buffer().set_string(0, 0, "help", Style{});
                    f.set_cursor_position(Position{2, 1});
                  })
                  .ok());
  // "help" and "hello" share three cells, so output starts in column 4, where p and a blank
  // replace "lo". The blank appears although the callback wrote only four characters: what a frame
  // leaves unwritten counts as empty. The cursor goes last, and position {2, 1} becomes row 2,
  // column 3.
  EXPECT_EQ(out, "\x1b[0m\x1b[1;4Hp \x1b[0m\x1b[2;3H\x1b[?25h");
  EXPECT_EQ(terminal.current_buffer().lines()[0], "help  ");

  out.clear();
  // The backend holds a pointer to this variable, so the next draw finds a smaller terminal.
  size = Rect{0, 0, 3, 1};
  ASSERT_TRUE(terminal.draw([](Frame& f) { f.buffer().set_string(0, 0, "hey", Style{}); }).ok());
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with the clearing sequence.
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u) << "a resize clears the screen first";
  EXPECT_NE(out.find("hey"), std::string::npos);
  EXPECT_EQ(terminal.size(), (Rect{0, 0, 3, 1}));
}

}  // namespace
}  // namespace velmora::term
