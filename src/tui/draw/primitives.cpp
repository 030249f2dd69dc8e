/*
 * Lays out and draws the framed boxes that the panes and overlays have in common. Both draw_prompt
 * and draw_scroll_panel draw a block first, then work only inside its inner rectangle and give up
 * when that is empty. Coordinates are 16-bit, so sums and differences that could leave the range
 * go through sat_add and sat_sub. The scroll panel keeps no state: it takes the wanted position
 * and returns the bound, which the caller has to store.
 */
#include "tui/draw/primitives.h"

#include "tui/desk/state.h"
#include "tui/draw/palette.h"
#include "tui/draw/widths.h"
#include "tui/term/width.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmora::tui {

using term::sat_add;
using term::sat_sub;

term::Rect centered_rect(std::uint16_t width, std::uint16_t height, term::Rect area) {
  // Cutting the size to the area first keeps the two subtractions below from going negative.
  const std::uint16_t w = std::min(width, area.width);
  const std::uint16_t h = std::min(height, area.height);
  const std::uint16_t free_x = static_cast<std::uint16_t>(area.width - w);
  const std::uint16_t free_y = static_cast<std::uint16_t>(area.height - h);
  // The larger half goes before the box: 5 free cells give 5 - 2 = 3 before and 2 after.
  const auto before = [](std::uint16_t free) { return static_cast<std::uint16_t>(free - free / 2); };
  return term::Rect{sat_add(area.x, before(free_x)), sat_add(area.y, before(free_y)), w, h};
}

term::Block panel_block(std::string title, bool color_enabled, bool accent_border) {
  term::Block block;
  block.borders(term::kAllBorders)
      .border_set(term::kPlainBorders)
      .title(term::Line(std::move(title)))
      .border_style(on_paper(accent_border ? kAccent : kRule, color_enabled))
      .style(on_paper(kInk, color_enabled));
  return block;
}

term::Line margin_field_line(std::string_view label, std::string value, bool color_enabled) {
  return term::Line({term::Span(fmt::format("{:<9}", label), on_paper(kMuted, color_enabled, term::kDim)),
                     term::Span(std::move(value), on_paper(kInk, color_enabled))});
}

namespace {

// The end of `input` that fits in `limit` cells, starting on a character
// that takes room.
std::string_view visible_tail(std::string_view input, std::size_t limit) {
  // Drops whole characters from the front and measures the rest again until it fits, so the cut
  // never falls inside a UTF-8 sequence.
  std::size_t start = 0;
  while (start < input.size() && text_width(input.substr(start)) > limit) {
    start += term::decode_utf8(input, start).bytes;
  }
  // The cut can leave characters of no width in front, such as a combining mark whose base was
  // dropped; these go too.
  while (start < input.size()) {
    const term::DecodedChar c = term::decode_utf8(input, start);
    if (text_width(input.substr(start, c.bytes)) != 0) break;
    start += c.bytes;
  }
  return input.substr(start);
}

}  // namespace

void draw_prompt(term::Frame& frame, bool color_enabled, std::string_view title, std::string_view description,
                 std::string_view input) {
  const term::Rect area = frame.area();
  // Leaves 4 columns of the area free but never grows past 78: an area 60 wide gives a box of 56,
  // one 100 wide gives 78.
  const term::Rect box = centered_rect(std::min<std::uint16_t>(sat_sub(area.width, 4), 78), 7, area);
  term::Buffer& buf = frame.buffer();
  term::Clear{}.render(box, buf);

  const term::Block block =
      panel_block(fmt::format(" {}  /  ENTER OPEN  /  ESC CANCEL ", title), color_enabled, true);
  block.render(box, buf);
  const term::Rect inner = block.inner(box);
  // Returning here leaves the frame's cursor unset.
  if (inner.is_empty()) return;

  buf.set_stringn(inner.x, inner.y, sanitize_for_terminal(description), inner.width,
                  on_paper(kMuted, color_enabled));
  if (inner.height < 3) return;

  const std::uint16_t row = sat_add(inner.y, 2);
  buf.set_stringn(inner.x, row, "> ", std::min<std::size_t>(2, inner.width), key_style(color_enabled));
  const std::uint16_t field_x = sat_add(inner.x, 2);
  const std::uint16_t field_width = sat_sub(inner.width, 2);

  const std::string clean = sanitize_for_terminal(input);
  // One cell less than the field, so the cursor has a place after the text even when the input is
  // longer than the field.
  const std::string_view shown = visible_tail(clean, field_width > 0 ? field_width - 1u : 0u);
  if (field_width > 0) {
    buf.set_stringn(field_x, row, shown, field_width, on_paper(kInk, color_enabled, term::kBold));
  }

  // Last cell the cursor may take. In a field of 20 cells the shown tail is at most 19 wide, so
  // the cursor stops at field_x + 19.
  const std::size_t last = field_width > 0 ? field_x + field_width - 1u : field_x;
  const std::size_t cursor_x = std::min<std::size_t>(field_x + text_width(shown), last);
  frame.set_cursor_position(term::Position{static_cast<std::uint16_t>(cursor_x), row});
}

std::uint16_t draw_scroll_panel(term::Buffer& buf, term::Rect area, term::Block block, term::Text header,
                                term::Text body, std::uint16_t scroll, bool color_enabled) {
  block.render(area, buf);
  const term::Rect inner = block.inner(area);
  if (inner.is_empty()) return 0;

  // The last inner row is kept for the position line, so a header too tall for the panel loses its
  // lower lines.
  const std::uint16_t header_rows =
      static_cast<std::uint16_t>(std::min<std::size_t>(header.size(), inner.height - 1u));
  if (header_rows > 0) {
    term::Paragraph(std::move(header))
        .style(on_paper(kInk, color_enabled))
        .render(term::Rect{inner.x, inner.y, inner.width, header_rows}, buf);
  }
  const std::uint16_t view = sat_sub(sat_sub(inner.height, header_rows), 1);

  term::Paragraph paragraph(std::move(body));
  paragraph.wrap(term::Wrap{false});
  // Counts lines after wrapping at this width, so the scroll bound changes with the panel's size.
  // An empty body counts as one line.
  const std::size_t total = std::max<std::size_t>(1, paragraph.line_count(inner.width));
  // With 30 lines and a view of 10 the largest scroll is 20. The cap keeps the value within 16
  // bits for the cast below.
  const std::size_t largest = std::min<std::size_t>(total > view ? total - view : 0, 65535);
  const auto max_scroll = static_cast<std::uint16_t>(largest);
  const std::uint16_t shown = std::min(scroll, max_scroll);

  if (view > 0) {
    paragraph.scroll(shown).render(
        term::Rect{inner.x, sat_add(inner.y, header_rows), inner.width, view}, buf);
  }

  // Lines are numbered from 1: 30 lines, a view of 10 and scroll 5 give "MORE ABOVE  /  6-15 OF 30
  // /  MORE BELOW"; at scroll 20 it reads 21-30 and END.
  const std::string position =
      fmt::format("{}  /  {}-{} OF {}  /  {}", shown == 0 ? "TOP" : "MORE ABOVE", shown + 1u,
                  std::min<std::size_t>(total, shown + static_cast<std::size_t>(view)), total,
                  scroll < max_scroll ? "MORE BELOW" : "END");
  term::Paragraph(term::Text{term::Line(truncate_to_width(position, inner.width))})
      .style(on_paper(kMuted, color_enabled, term::kDim))
      .alignment(term::Alignment::Right)
      .render(term::Rect{inner.x, static_cast<std::uint16_t>(inner.bottom() - 1), inner.width, 1}, buf);
  return max_scroll;
}

}  // namespace velmora::tui
