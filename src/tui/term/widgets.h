// The widgets of the toolkit: Clear, Block (borders, title, styles),
// Paragraph (styled lines, alignment, word wrap, vertical scroll) and List
// (rows with a selection state and a highlight). Each draws into a Buffer
// within a rectangle and never outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/term/buffer.h"
#include "tui/term/geometry.h"
#include "tui/term/style.h"
#include "tui/term/text.h"

namespace velmora::term {

// Resets every cell of the area (symbol blank, no colours, no modifiers).
struct Clear {
  void render(Rect area, Buffer& buf) const;
};

enum Borders : std::uint8_t {
  kNoBorders = 0,
  kBorderTop = 1u << 0,
  kBorderRight = 1u << 1,
  kBorderBottom = 1u << 2,
  kBorderLeft = 1u << 3,
  kAllBorders = kBorderTop | kBorderRight | kBorderBottom | kBorderLeft,
};

// The plain single-line border set.
struct BorderSet {
  const char* top_left = "┌";
  const char* top_right = "┐";
  const char* bottom_left = "└";
  const char* bottom_right = "┘";
  const char* vertical = "│";
  const char* horizontal = "─";
};
inline constexpr BorderSet kPlainBorders{};

class Block {
 public:
  Block() = default;
  Block& borders(std::uint8_t b) { borders_ = b; return *this; }
  Block& border_set(BorderSet s) { set_ = s; return *this; }
  // Drawn over the top border (or the first row when there is none), from
  // the left edge inside the corner; cut at the right corner.
  Block& title(Line t) { title_ = std::move(t); return *this; }
  Block& title_alignment(Alignment a) { title_alignment_ = a; return *this; }
  Block& border_style(Style s) { border_style_ = s; return *this; }
  // Laid over the whole area of the block before anything else is drawn.
  Block& style(Style s) { style_ = s; return *this; }

  const Style& block_style() const { return style_; }
  // The area inside the borders (a title without a top border takes the
  // first row).
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buf) const;

 private:
  std::uint8_t borders_ = kNoBorders;
  BorderSet set_{};
  std::optional<Line> title_;
  Alignment title_alignment_ = Alignment::Left;
  Style border_style_;
  Style style_;
};

struct Wrap {
  // Drop the blanks at the start of every row that a wrap produced (and of
  // the line's first row, as the wrapping rule of the toolkit does).
  bool trim = false;
};

class Paragraph {
 public:
  explicit Paragraph(Text text) : text_(std::move(text)) {}
  Paragraph& block(Block b) { block_ = std::move(b); return *this; }
  // Laid over the whole area (the block's style then goes over it) and
  // under each line's and span's own style.
  Paragraph& style(Style s) { style_ = s; return *this; }
  Paragraph& alignment(Alignment a) { alignment_ = a; return *this; }
  Paragraph& wrap(Wrap w) { wrap_ = w; return *this; }
  // Rows scrolled off the top, then cells scrolled off the left (the latter
  // only without wrapping).
  Paragraph& scroll(std::uint16_t y, std::uint16_t x = 0) { scroll_y_ = y; scroll_x_ = x; return *this; }

  // Rows the text takes when drawn `width` cells wide (block not counted):
  // every line at least one row when wrapping; a character wider than the
  // width takes no row.
  std::size_t line_count(std::uint16_t width) const;
  void render(Rect area, Buffer& buf) const;

 private:
  Text text_;
  std::optional<Block> block_;
  Style style_;
  Alignment alignment_ = Alignment::Left;
  std::optional<Wrap> wrap_;
  std::uint16_t scroll_y_ = 0;
  std::uint16_t scroll_x_ = 0;
};

// The selection of a List and the first visible row; kept by the caller
// between frames and adjusted by drawing so the selection stays in view.
struct ListState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;

  void select(std::optional<std::size_t> index) {
    selected = index;
    if (!index) offset = 0;
  }
};

class List {
 public:
  // One item per row; each item is one line (longer lines are cut).
  explicit List(std::vector<Line> items) : items_(std::move(items)) {}
  List& block(Block b) { block_ = std::move(b); return *this; }
  List& style(Style s) { style_ = s; return *this; }
  // Laid over the whole selected row (symbol and text, to the inner edge).
  List& highlight_style(Style s) { highlight_style_ = s; return *this; }
  // Drawn before the selected row; while a row is selected every row is
  // shifted right by the symbol's width.
  List& highlight_symbol(std::string s) { highlight_symbol_ = std::move(s); return *this; }

  std::size_t size() const { return items_.size(); }
  // Draws with `state`: a selection past the end is lowered to the last row,
  // an empty list clears it and resets the offset; the offset moves just far
  // enough to show the selected row.
  void render(Rect area, Buffer& buf, ListState& state) const;
  // The same with the selection and offset kept elsewhere (another state
  // record with the same two fields); both are written back.
  void render(Rect area, Buffer& buf, std::optional<std::size_t>& selected, std::size_t& offset) const;
  void render(Rect area, Buffer& buf) const {
    ListState scratch;
    render(area, buf, scratch);
  }

 private:
  std::vector<Line> items_;
  std::optional<Block> block_;
  Style style_;
  Style highlight_style_;
  std::string highlight_symbol_;
};

// Word wrapping as Paragraph draws it: the rows of one line wrapped at
// `width` cells, each row a list of styled graphemes. Exposed for tests and
// for callers that must count rows the same way.
struct StyledGrapheme {
  std::string symbol;
  int width = 0;
  Style style;
};
std::vector<std::vector<StyledGrapheme>> wrap_line(const Line& line, std::uint16_t width, bool trim);

}  // namespace velmora::term
