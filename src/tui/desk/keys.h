// The proof desk's key map: one key press changes the desk and returns the
// action the event loop carries out next. Nothing here talks to Confluence,
// touches files or draws.
//
// Key presses are the toolkit's `term::KeyEvent` (src/tui/term/events.h);
// the event loop drops repeats and releases before calling `handle_key`.
#pragma once

#include "tui/desk/state.h"
#include "tui/term/events.h"

#include <string_view>

namespace velmora::tui {

using KeyPress = term::KeyEvent;
using term::KeyCode;

// Changes the desk for one key press and says what to do next. Never fails.
DeskAction handle_key(const KeyPress& key, ProofDesk& desk);

// Opens the selected folio row's browser URL (or the unfolded page's when
// the row has none) with the system's URL opener, started directly with the
// URL as its one argument and waited for. Every outcome is a status message.
void open_selected_page(ProofDesk& desk);

// The opener program, looked up on PATH ("xdg-open" on Linux, "open" on
// macOS).
std::string_view url_opener_program();

}  // namespace velmora::tui
