/*
 * Paints blocks, paragraphs and lists into a cell buffer, clipping each area to the buffer first.
 * Paragraphs and lists share one opening step that fills the background, draws the optional block
 * and returns the area left for content. Text is broken into styled graphemes, which are wrapped
 * into rows or scrolled sideways before they are drawn. Rendering a list also writes the corrected
 * selection and scroll offset back to the caller, so the same state should be passed to the next
 * render.
 */
#include "tui/term/widgets.h"

#include <algorithm>

#include "tui/term/width.h"

namespace velmora::term {

void Clear::render(Rect area, Buffer& buf) const {
  // Clipping comes first so that the loops visit only cells the buffer has.
  const Rect r = area.intersection(buf.area());
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) buf.at(x, y).reset();
  }
}

// ---- Block ----

Rect Block::inner(Rect area) const {
  Rect r = area;
  if (borders_ & kBorderLeft) {
    // The clamp keeps the origin within the area even when it has no width. With all four borders,
    // a 10 by 5 area at (0, 0) becomes 8 by 3 at (1, 1).
    r.x = std::min(sat_add(r.x, 1), area.right());
    r.width = sat_sub(r.width, 1);
  }
  if (borders_ & kBorderRight) r.width = sat_sub(r.width, 1);
  // A title takes up the top row even without a top border, but the two together still cost only
  // one row.
  if ((borders_ & kBorderTop) || title_) {
    r.y = std::min(sat_add(r.y, 1), area.bottom());
    r.height = sat_sub(r.height, 1);
  }
  if (borders_ & kBorderBottom) r.height = sat_sub(r.height, 1);
  return r;
}

namespace {

void put_symbol(Buffer& buf, std::uint16_t x, std::uint16_t y, const char* symbol, const Style& style) {
  if (Cell* c = buf.cell(x, y)) {
    c->symbol = symbol;
    c->set_style(style);
  }
}

// Columns to leave free before a line. When centring, both widths are halved separately: 5 columns
// in 10 give 5 - 2 = 3 before and 2 after. A line wider than the area gets 0, and its width is
// capped at 65535 before the cast so that it cannot wrap to a small number.
std::uint16_t align_offset(Alignment a, std::size_t line_width, std::uint16_t area_width) {
  switch (a) {
    case Alignment::Left:
      return 0;
    case Alignment::Center:
      return sat_sub(static_cast<std::uint16_t>(area_width / 2),
                     static_cast<std::uint16_t>(std::min<std::size_t>(line_width, 65535) / 2));
    case Alignment::Right:
      return sat_sub(area_width, static_cast<std::uint16_t>(std::min<std::size_t>(line_width, 65535)));
  }
  return 0;
}

bool is_blank(const std::string& symbol) {
  if (symbol == " ") return true;
  const DecodedChar d = decode_utf8(symbol, 0);
  // The symbol must be a single code point; a blank with something attached to it counts as part
  // of a word.
  if (d.bytes != symbol.size()) return false;
  // Breaking blanks only: no-break spaces (U+00A0, U+2007, U+202F) hold
  // words together.
  return d.cp == 0x1680 || (d.cp >= 0x2000 && d.cp <= 0x200a && d.cp != 0x2007) || d.cp == 0x205f ||
         d.cp == 0x3000;
}

// What every bordered widget draws first: `area` clipped to the buffer and
// filled with `style`, then `block` over it. The area left inside the block,
// or nothing when the clipped area is empty and nothing was drawn.
std::optional<Rect> draw_frame(Rect area, Buffer& buf, const Style& style, const std::optional<Block>& block) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return std::nullopt;
  buf.set_style(area, style);
  if (!block) return area;
  block->render(area, buf);
  // This uses the clipped area, as the block's own render does, so the content always lines up
  // with the border that was drawn.
  return block->inner(area);
}

}  // namespace

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);
  const std::uint16_t x0 = area.x;
  const std::uint16_t y0 = area.y;
  // These are the last column and row, inclusive. The area is not empty, so the subtraction cannot
  // go below zero, and right() is at most 65535, so x1 is at most 65534 and the loops up to it end
  // without wrapping.
  const auto x1 = static_cast<std::uint16_t>(area.right() - 1);
  const auto y1 = static_cast<std::uint16_t>(area.bottom() - 1);
  if (borders_ & kBorderTop) {
    for (std::uint16_t x = x0; x <= x1; ++x) put_symbol(buf, x, y0, set_.horizontal, border_style_);
  }
  if (borders_ & kBorderBottom) {
    for (std::uint16_t x = x0; x <= x1; ++x) put_symbol(buf, x, y1, set_.horizontal, border_style_);
  }
  if (borders_ & kBorderLeft) {
    for (std::uint16_t y = y0; y <= y1; ++y) put_symbol(buf, x0, y, set_.vertical, border_style_);
  }
  if (borders_ & kBorderRight) {
    for (std::uint16_t y = y0; y <= y1; ++y) put_symbol(buf, x1, y, set_.vertical, border_style_);
  }
  const auto both = [this](std::uint8_t a, std::uint8_t b) { return (borders_ & a) && (borders_ & b); };
  // Corners come after the edges because they replace the edge symbols already put in those cells;
  // where only one of the two borders exists, its line runs to the end.
  if (both(kBorderTop, kBorderLeft)) put_symbol(buf, x0, y0, set_.top_left, border_style_);
  if (both(kBorderTop, kBorderRight)) put_symbol(buf, x1, y0, set_.top_right, border_style_);
  if (both(kBorderBottom, kBorderLeft)) put_symbol(buf, x0, y1, set_.bottom_left, border_style_);
  if (both(kBorderBottom, kBorderRight)) put_symbol(buf, x1, y1, set_.bottom_right, border_style_);

  if (title_) {
    const std::uint16_t left = (borders_ & kBorderLeft) ? 1 : 0;
    const std::uint16_t right = (borders_ & kBorderRight) ? 1 : 0;
    // The title stays between the corners. In a block 20 wide with both side borders the room is
    // 18, so a centred title of 6 columns gets offset 6 and starts at x0 + 7, with at most 12
    // columns to fill.
    const std::uint16_t room = sat_sub(area.width, static_cast<std::uint16_t>(left + right));
    if (room > 0) {
      const std::uint16_t offset = align_offset(title_alignment_, title_->width(), room);
      buf.set_line(static_cast<std::uint16_t>(x0 + left + offset), y0, *title_,
                   static_cast<std::size_t>(room - offset));
    }
  }
}

// ---- Wrapping ----

namespace {

std::vector<StyledGrapheme> styled_graphemes(const Line& line) {
  std::vector<StyledGrapheme> out;
  for (const Span& span : line.spans) {
    const Style style = line.style.patch(span.style);
    for (Grapheme& g : graphemes(span.content)) {
      // Graphemes without width are dropped, as they would take no column of their own in a row.
      if (g.width == 0) continue;
      out.push_back(StyledGrapheme{std::move(g.text), g.width, style});
    }
  }
  return out;
}

using Row = std::vector<StyledGrapheme>;

// The caller's running width is lowered together with the row, so the two stay in step.
void strip_trailing_blanks(Row& row, unsigned& width) {
  while (!row.empty() && is_blank(row.back().symbol)) {
    width -= static_cast<unsigned>(row.back().width);
    row.pop_back();
  }
}

}  // namespace

// Breaks a line into rows by taking runs of blanks and runs of other characters in turn. For width
// 4, "ab cde" gives "ab" and "cde": the word would need 6 columns, so it moves to a new row and
// the blank before it is removed. Width 0 gives no rows, while an empty line gives one empty row.
std::vector<std::vector<StyledGrapheme>> wrap_line(const Line& line, std::uint16_t width, bool trim) {
  std::vector<Row> rows;
  if (width == 0) return rows;
  std::vector<StyledGrapheme> all = styled_graphemes(line);
  // A character wider than the whole row can never be shown.
  std::erase_if(all, [width](const StyledGrapheme& g) { return g.width > width; });

  Row cur;
  unsigned cur_w = 0;
  std::size_t i = 0;
  while (i < all.size()) {
    const bool blank = is_blank(all[i].symbol);
    std::size_t j = i;
    unsigned run_w = 0;
    while (j < all.size() && is_blank(all[j].symbol) == blank) run_w += static_cast<unsigned>(all[j++].width);
    if (blank) {
      for (std::size_t k = i; k < j; ++k) {
        // When trimming, a row never starts with blanks, neither at the start of the line nor
        // after a break. For width 3, "ab" and "cd" with three blanks between them give "ab " and
        // "cd"; without trimming the third blank opens the second row.
        if (cur.empty() && trim) break;
        if (cur_w + static_cast<unsigned>(all[k].width) > width) {
          // The break takes the place of this blank.
          rows.push_back(std::move(cur));
          cur.clear();
          cur_w = 0;
          continue;
        }
        cur_w += static_cast<unsigned>(all[k].width);
        cur.push_back(std::move(all[k]));
      }
    } else if (cur_w + run_w <= width) {
      for (std::size_t k = i; k < j; ++k) cur.push_back(std::move(all[k]));
      cur_w += run_w;
    } else if (run_w <= width) {
      strip_trailing_blanks(cur, cur_w);
      rows.push_back(std::move(cur));
      cur.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(i)),
                 std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(j)));
      cur_w = run_w;
    } else {
      // A word longer than a row is broken wherever the row is full.
      const bool has_word = std::any_of(cur.begin(), cur.end(), [](const auto& g) { return !is_blank(g.symbol); });
      // An overlong word starts on a fresh row only if the current one already holds a word;
      // leading blanks alone stay in front of it as an indent.
      if (has_word) {
        strip_trailing_blanks(cur, cur_w);
        rows.push_back(std::move(cur));
        cur.clear();
        cur_w = 0;
      }
      for (std::size_t k = i; k < j; ++k) {
        // Characters wider than a row were removed above, so each one fits after a break. For
        // width 3, "abcdefg" becomes "abc", "def" and "g", and the last piece stays open for what
        // follows.
        if (cur_w + static_cast<unsigned>(all[k].width) > width) {
          rows.push_back(std::move(cur));
          cur.clear();
          cur_w = 0;
        }
        cur_w += static_cast<unsigned>(all[k].width);
        cur.push_back(std::move(all[k]));
      }
    }
    i = j;
  }
  // The last row is added even when empty, so a blank line keeps its height.
  rows.push_back(std::move(cur));
  return rows;
}

// ---- Paragraph ----

std::size_t Paragraph::line_count(std::uint16_t width) const {
  // The width is that of the text itself: nothing is taken off for a block, so callers pass the
  // inner width. Wrapping uses the same function as render, which keeps the count in line with
  // what is drawn.
  if (width == 0) return 0;
  if (!wrap_) return text_.size();
  std::size_t n = 0;
  for (const Line& line : text_) n += wrap_line(line, width, wrap_->trim).size();
  return n;
}

void Paragraph::render(Rect area, Buffer& buf) const {
  const std::optional<Rect> frame = draw_frame(area, buf, style_, block_);
  if (!frame) return;
  const Rect inner = *frame;
  if (inner.is_empty()) return;

  // Vertical scrolling counts rows after wrapping, and the count carries over from one line to the
  // next.
  std::size_t skip = scroll_y_;
  std::uint16_t y = inner.y;
  const auto draw_row = [&](const Row& row, Alignment align) {
    std::size_t row_w = 0;
    for (const auto& g : row) row_w += static_cast<std::size_t>(g.width);
    std::uint16_t x = static_cast<std::uint16_t>(inner.x + align_offset(align, row_w, inner.width));
    for (const auto& g : row) {
      // A wide character that would cross the right edge is left out rather than halved.
      if (x + g.width > inner.right()) break;
      if (buf.cell(x, y) != nullptr) {
        buf.set_stringn(x, y, g.symbol, static_cast<std::size_t>(g.width), style_.patch(g.style));
      }
      x = static_cast<std::uint16_t>(x + g.width);
    }
  };

  for (const Line& line : text_) {
    if (y >= inner.bottom()) break;
    const Alignment align = line.alignment.value_or(alignment_);
    if (wrap_) {
      for (const Row& row : wrap_line(line, inner.width, wrap_->trim)) {
        if (skip > 0) {
          --skip;
          continue;
        }
        if (y >= inner.bottom()) break;
        draw_row(row, align);
        ++y;
      }
      continue;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    Row row = styled_graphemes(line);
    // Horizontal scroll drops whole characters from the left.
    std::size_t dropped = 0;
    // With a scroll of 3 and characters two columns wide, two characters go, which is 4 columns.
    std::size_t first = 0;
    while (first < row.size() && dropped < scroll_x_) dropped += static_cast<std::size_t>(row[first++].width);
    row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(first));
    std::size_t row_w = 0;
    for (const auto& g : row) row_w += static_cast<std::size_t>(g.width);
    // A line too wide for the area is cut at the right edge, whatever its
    // alignment.
    draw_row(row, row_w > inner.width ? Alignment::Left : align);
    ++y;
  }
}

// ---- List ----

void List::render(Rect area, Buffer& buf, ListState& state) const {
  render(area, buf, state.selected, state.offset);
}

void List::render(Rect area, Buffer& buf, std::optional<std::size_t>& selected, std::size_t& offset) const {
  const std::optional<Rect> frame = draw_frame(area, buf, style_, block_);
  if (!frame) return;
  const Rect inner = *frame;
  if (items_.empty()) {
    selected.reset();
    offset = 0;
    return;
  }
  // The selection is corrected before the check for an empty inner area, so it stays valid even
  // when the block leaves no room for items.
  if (selected && *selected >= items_.size()) selected = items_.size() - 1;
  if (inner.is_empty()) return;

  const std::size_t height = inner.height;
  offset = std::min(offset, items_.size() - 1);
  if (selected) {
    if (*selected < offset) offset = *selected;
    // Scrolls just far enough to make the selected item the last visible one: with height 5,
    // offset 0 and item 7 selected, the offset becomes 3 and items 3 to 7 show.
    if (*selected >= offset + height) offset = *selected + 1 - height;
  }

  const std::size_t symbol_width = display_width(highlight_symbol_);
  const std::string blank(symbol_width, ' ');
  for (std::size_t i = offset; i < items_.size() && i - offset < height; ++i) {
    const auto y = static_cast<std::uint16_t>(inner.y + (i - offset));
    const bool is_selected = selected && *selected == i;
    std::uint16_t x = inner.x;
    std::size_t room = inner.width;
    // While something is selected, the other rows get blanks as wide as the symbol, so the item
    // texts line up; without a selection the items use the full width.
    if (selected) {
      const Position end = buf.set_stringn(x, y, is_selected ? highlight_symbol_ : blank, room, Style{});
      room -= std::min<std::size_t>(room, end.x - x);
      x = end.x;
    }
    if (room > 0) buf.set_line(x, y, items_[i], room);
    // Applied after the text and over the full inner width, so the highlight also covers the
    // symbol and the empty cells behind a short item.
    if (is_selected) buf.set_style(Rect{inner.x, y, inner.width, 1}, highlight_style_);
  }
}

}  // namespace velmora::term
