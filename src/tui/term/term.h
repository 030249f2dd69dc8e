// The terminal toolkit in one include: styles, text, rectangles, layouts,
// buffer, widgets, frame, input events and the terminal back end.
#pragma once

#include "tui/term/buffer.h"
#include "tui/term/events.h"
#include "tui/term/frame.h"
#include "tui/term/geometry.h"
#include "tui/term/layout.h"
#include "tui/term/style.h"
#include "tui/term/terminal.h"
#include "tui/term/text.h"
#include "tui/term/widgets.h"
#include "tui/term/width.h"
