// Drawing routines shared by the desk's panes and overlays: centred boxes,
// the standard bordered panel, the margin's labelled lines, the input prompt
// and the scrollable text panel with its position line.
#pragma once

#include "tui/term/buffer.h"
#include "tui/term/frame.h"
#include "tui/term/geometry.h"
#include "tui/term/text.h"
#include "tui/term/widgets.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::tui {

// A box of at most `width` x `height` centred in `area`; an odd spare cell
// goes before the box (left, above).
term::Rect centered_rect(std::uint16_t width, std::uint16_t height, term::Rect area);

// All borders in the plain set, `title` as given, INK on PAPER inside; the
// border is ACCENT with `accent_border`, RULE otherwise.
term::Block panel_block(std::string title, bool color_enabled, bool accent_border);

// "LABEL    value": the label padded to 9 cells, dim MUTED; the value INK.
term::Line margin_field_line(std::string_view label, std::string value, bool color_enabled);

// The centred input box: description, then "> " and the tail of the input,
// with the frame's cursor just after the input.
void draw_prompt(term::Frame& frame, bool color_enabled, std::string_view title, std::string_view description,
                 std::string_view input);

// Draws `block` over `area` with `header` fixed at the top, `body` wrapped
// and scrolled under it, and a position line in the last row. Returns the
// largest scroll position that still shows something new.
std::uint16_t draw_scroll_panel(term::Buffer& buf, term::Rect area, term::Block block, term::Text header,
                                term::Text body, std::uint16_t scroll, bool color_enabled);

}  // namespace velmora::tui
