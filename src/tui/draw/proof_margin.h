// The Browse workspace's side pane: the selected page's metadata, files,
// notes and (redacted) properties, one view at a time.
#pragma once

#include "tui/desk/state.h"
#include "tui/term/buffer.h"
#include "tui/term/geometry.h"
#include "tui/term/text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::tui {

// "1023 B", "1.5 KiB", "1.0 MiB", or "size unknown".
std::string file_size_text(std::optional<std::uint64_t> bytes);

// The line naming the four views, the current one marked.
term::Line margin_tab_line(MarginView current, bool color_enabled);

// The lines of the current view (without the tab line).
term::Text margin_view_lines(const ProofDesk& desk, bool color_enabled);

// Draws the margin; as an overlay it scrolls and keeps the desk's side
// scroll within its bound.
void draw_proof_margin(ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled, bool overlay);

}  // namespace velmora::tui
