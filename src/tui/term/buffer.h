// The cell buffer every widget draws into: one cell per terminal position,
// each holding one grapheme (or nothing, for the second half of a wide
// character) and its style. The back end draws a frame by comparing the
// previous buffer with the next one (`diff`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/geometry.h"
#include "tui/term/style.h"
#include "tui/term/text.h"

namespace velmora::term {

struct Cell {
  // The grapheme shown; " " for an empty cell, "" for the cell covered by the
  // right half of a wide character to its left.
  std::string symbol = " ";
  std::optional<Rgb> fg;
  std::optional<Rgb> bg;
  std::uint8_t modifier = kNoModifier;

  friend bool operator==(const Cell&, const Cell&) = default;

  void reset() { *this = Cell{}; }
  // Lays `style` over the cell: set colours replace, modifiers add/remove.
  void set_style(const Style& style);
  Style style() const { return Style{fg, bg, modifier, kNoModifier}; }
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);
  static Buffer filled(Rect area, const Cell& cell);

  const Rect& area() const { return area_; }
  const std::vector<Cell>& content() const { return content_; }

  // Cells outside the area are not addressable; `at` on them is undefined,
  // `cell` returns nullptr.
  Cell& at(std::uint16_t x, std::uint16_t y) { return content_[index_of(x, y)]; }
  const Cell& at(std::uint16_t x, std::uint16_t y) const { return content_[index_of(x, y)]; }
  Cell* cell(std::uint16_t x, std::uint16_t y);
  const Cell* cell(std::uint16_t x, std::uint16_t y) const;

  // Writes `text` from (x, y) in `style`, at most `max_width` cells and never
  // past the buffer's right edge; a wide character that would not fit whole
  // is left out. Returns the position after the last written cell.
  Position set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                       const Style& style);
  Position set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, SIZE_MAX, style);
  }
  // Writes the spans of `line` (each span's style laid over the line's).
  Position set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width);
  Position set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width);

  // Lays `style` over every cell of `area` (clipped to the buffer).
  void set_style(Rect area, const Style& style);
  // Resets every cell.
  void reset();
  void resize(Rect area);

  // The cells that differ from `previous` to this buffer, in row order, as
  // updates to send to the terminal. A wide character's covered cell is never
  // sent on its own; a cell that stops being covered is.
  struct Update {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    const Cell* cell = nullptr;
  };
  std::vector<Update> diff(const Buffer& previous) const;

  // One string per row: the symbols only, without styles (tests and debugging).
  std::vector<std::string> lines() const;

 private:
  std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
    return static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x);
  }

  Rect area_;
  std::vector<Cell> content_;
};

}  // namespace velmora::term
