/*
 * Keeps a grid of styled cells in row order and works out which of them changed between two
 * frames. Text enters through set_line and set_span, which both go through set_stringn; that
 * splits it into graphemes, clips it and lets put store each one. The rule shared by put, diff and
 * lines is that an empty symbol marks a cell covered by the wide character to its left.
 */
#include "tui/term/buffer.h"

#include <algorithm>

#include "tui/term/width.h"

namespace velmora::term {

// Removal comes before addition, so a modifier named in both ends up set. With bits 011 in the
// cell, 001 to remove and 100 to add, the result is 110. A colour the style leaves unset keeps the
// cell's own.
void Cell::set_style(const Style& style) {
  if (style.fg) fg = style.fg;
  if (style.bg) bg = style.bg;
  modifier = static_cast<std::uint8_t>((modifier & ~style.sub_modifier) | style.add_modifier);
}

Buffer::Buffer(Rect area) : area_(area), content_(area.area()) {}

Buffer Buffer::filled(Rect area, const Cell& cell) {
  Buffer b(area);
  std::fill(b.content_.begin(), b.content_.end(), cell);
  return b;
}

Cell* Buffer::cell(std::uint16_t x, std::uint16_t y) {
  if (!area_.contains(Position{x, y})) return nullptr;
  return &content_[index_of(x, y)];
}

const Cell* Buffer::cell(std::uint16_t x, std::uint16_t y) const {
  if (!area_.contains(Position{x, y})) return nullptr;
  return &content_[index_of(x, y)];
}

namespace {

// Puts one grapheme of `width` cells at (x, y), keeping wide characters
// whole: a wide character partly overwritten is blanked, and the cells a new
// wide character covers are marked as covered.
void put(Buffer& buf, std::uint16_t x, std::uint16_t y, const std::string& symbol, int width, const Style& style) {
  // Uses the unchecked at, so the caller must make sure that x + width stays within the right
  // edge; set_stringn does this through its room count.
  Cell& c = buf.at(x, y);
  // Overwriting the covered half of a wide character: blank its left half.
  if (c.symbol.empty() && x > buf.area().x) {
    Cell& left = buf.at(static_cast<std::uint16_t>(x - 1), y);
    if (display_width(left.symbol) >= 2) left.symbol = " ";
  }
  // Overwriting a wide character with something narrower: uncover the rest.
  const std::size_t old_width = display_width(c.symbol);
  // With an old width of 2 and a new width of 1, this turns the covered cell at x + 1 into a
  // space; at equal widths it does nothing.
  for (std::size_t i = static_cast<std::size_t>(std::max(width, 1)); i < old_width; ++i) {
    if (Cell* next = buf.cell(static_cast<std::uint16_t>(x + i), y); next && next->symbol.empty()) next->symbol = " ";
  }
  c.symbol = symbol;
  c.set_style(style);
  for (int i = 1; i < width; ++i) {
    Cell& covered = buf.at(static_cast<std::uint16_t>(x + i), y);
    // A wide character whose left half this covers loses its right half.
    const std::size_t covered_width = display_width(covered.symbol);
    // Example: a wide character written at 4 covers cell 5. If another wide one started at 5, its
    // covered cell 6 becomes a space here before 5 is cleared.
    for (std::size_t j = 1; j < covered_width; ++j) {
      if (Cell* next = buf.cell(static_cast<std::uint16_t>(x + i + j), y); next && next->symbol.empty()) {
        next->symbol = " ";
      }
    }
    covered.symbol.clear();
    covered.set_style(style);
  }
}

}  // namespace

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
  // Outside the rows or left of the area nothing is written and the start position comes back
  // unchanged.
  if (y < area_.y || y >= area_.bottom() || x < area_.x) return Position{x, y};
  std::size_t room = x >= area_.right() ? 0 : static_cast<std::size_t>(area_.right() - x);
  room = std::min(room, max_width);
  std::uint16_t cx = x;
  for (const Grapheme& g : graphemes(text)) {
    if (g.width == 0) continue;
    const auto w = static_cast<std::size_t>(g.width);
    // Stops at the first grapheme that does not fit instead of skipping it, so later text never
    // closes up over the gap. With 2 cells of room, "a" and then a wide character write only the
    // "a".
    if (w > room) break;
    put(*this, cx, y, g.text, g.width, style);
    cx = static_cast<std::uint16_t>(cx + w);
    room -= w;
  }
  return Position{cx, y};
}

Position Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width) {
  return set_stringn(x, y, span.content, max_width, span.style);
}

Position Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width) {
  std::size_t remaining = max_width;
  Position at{x, y};
  for (const Span& span : line.spans) {
    if (remaining == 0) break;
    const Position end = set_stringn(at.x, y, span.content, remaining, line.style.patch(span.style));
    // Counts the cells really written, and the minimum keeps the unsigned count from wrapping
    // below zero.
    remaining -= std::min<std::size_t>(remaining, end.x - at.x);
    at = end;
  }
  return at;
}

void Buffer::set_style(Rect area, const Style& style) {
  // Clipping first keeps the unchecked at inside the buffer.
  const Rect r = area.intersection(area_);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) at(x, y).set_style(style);
  }
}

void Buffer::reset() {
  for (Cell& c : content_) c.reset();
}

// Old content is dropped, not moved: every cell becomes a blank with default style.
void Buffer::resize(Rect area) {
  area_ = area;
  content_.assign(area.area(), Cell{});
}

std::vector<Buffer::Update> Buffer::diff(const Buffer& previous) const {
  std::vector<Update> out;
  const bool same_area = previous.area_ == area_;
  for (std::size_t i = 0; i < content_.size(); ++i) {
    const Cell& next = content_[i];
    // Covered cells are painted by the wide character to their left.
    if (next.symbol.empty()) continue;
    // Indexes match only when both areas are equal; otherwise previous is not read and every
    // uncovered cell is sent.
    if (same_area && previous.content_[i] == next) continue;
    // In an area 80 wide that starts at 0, 0, index 165 is column 5 of row 2.
    const auto x = static_cast<std::uint16_t>(area_.x + i % area_.width);
    const auto y = static_cast<std::uint16_t>(area_.y + i / area_.width);
    // Updates point into this buffer, so they must be used before it is resized or destroyed.
    out.push_back(Update{x, y, &next});
  }
  return out;
}

std::vector<std::string> Buffer::lines() const {
  std::vector<std::string> out;
  for (std::uint16_t row = 0; row < area_.height; ++row) {
    std::string line;
    // Covered cells add an empty string, so a wide character appears once in the row.
    for (std::uint16_t col = 0; col < area_.width; ++col) line += content_[row * area_.width + col].symbol;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace velmora::term
