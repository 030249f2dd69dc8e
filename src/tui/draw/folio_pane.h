// The left pane: the contents folio in Browse, the sync proof marks in
// Review, or a panel saying why there is nothing to list.
#pragma once

#include "records/plan.h"
#include "tui/desk/folio.h"
#include "tui/desk/state.h"
#include "tui/term/buffer.h"
#include "tui/term/geometry.h"
#include "tui/term/text.h"

#include <vector>

namespace velmora::tui {

// One line per folio row: number, indentation by depth, title and a marker
// for pages that are not current.
std::vector<term::Line> folio_list_items(const std::vector<FolioRow>& rows, bool color_enabled);

// One line per plan item: number, action symbol and title.
std::vector<term::Line> mark_list_items(const std::vector<PlanItem>& items, bool color_enabled);

// Draws the pane; drawing the list keeps the desk's list state in view (the
// only change it makes to the desk).
void draw_folio_pane(ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled);

}  // namespace velmora::tui
