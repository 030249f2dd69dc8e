// The `tui` command's terminal session: prepares the terminal (raw mode,
// alternate screen), starts the event reader, builds the proof desk, runs the
// first load and then the event loop that redraws, hands key presses to the
// desk and runs the loads it asks for, until the user quits or an error ends
// it. The terminal is restored on every way out before the result returns.
#pragma once

#include "records/error.h"
#include "tui/desk/state.h"

namespace velmora {
class Provider;
}

namespace velmora::tui {

// Expects standard input and output to be terminals (the `tui` front end
// checks). Nothing is sent to Confluence before the first load.
Status run_tui(const Provider& provider, DeskOptions options);

}  // namespace velmora::tui
