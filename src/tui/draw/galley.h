// The centre pane: the unfolded page's Markdown in Browse (page galley), the
// selected mark's change and diff in Review (change galley).
#pragma once

#include "tui/desk/state.h"
#include "tui/term/buffer.h"
#include "tui/term/geometry.h"
#include "tui/term/text.h"

namespace velmora::tui {

// The lines the galley shows for the desk's current selection (without the
// block); empty when nothing is selected.
term::Text galley_lines(const ProofDesk& desk, bool color_enabled);

// Draws the galley; `overlay` changes only the block's title and border.
void draw_galley(const ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled, bool overlay);

}  // namespace velmora::tui
