// The Review workspace's side pane: the local plan summed up by kind, the
// selected mark, and the reminder that remote drift is checked by apply.
#pragma once

#include "tui/desk/state.h"
#include "tui/term/buffer.h"
#include "tui/term/geometry.h"
#include "tui/term/text.h"

namespace velmora::tui {

// The pane's lines for the desk's plan and selection.
term::Text review_marks_lines(const ProofDesk& desk, bool color_enabled);

// Draws the pane; as an overlay it scrolls and keeps the desk's side scroll
// within its bound.
void draw_review_marks(ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled, bool overlay);

}  // namespace velmora::tui
