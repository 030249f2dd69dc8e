// One complete frame of the proof desk: header, panes by width, footer with
// status and key hints, and the overlay of the current focus.
#pragma once

#include "tui/desk/state.h"
#include "tui/term/frame.h"
#include "tui/term/text.h"

#include <cstdint>

namespace velmora::tui {

inline constexpr std::uint16_t kMinDeskWidth = 52;
inline constexpr std::uint16_t kMinDeskHeight = 16;

// The key hints of the footer for the desk's focus and mode at `width`.
term::Line footer_hint_line(const ProofDesk& desk, std::uint16_t width, bool color_enabled);

// Paints the whole terminal from the desk. Writes back only scroll bounds
// and list offsets.
void draw_desk(ProofDesk& desk, term::Frame& frame);

}  // namespace velmora::tui
