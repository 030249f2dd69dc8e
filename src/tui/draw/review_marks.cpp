/*
 * Sums up the local plan and draws it beside the marks list. Each mark's action is folded into one
 * of six counters, the counters become fixed rows, and the selected mark and a note on drift
 * follow. review_marks_lines only reads the desk; draw_review_marks changes it, and only as an
 * overlay, where the scroll is brought within the bound the panel returns.
 */
#include "tui/draw/review_marks.h"

#include "tui/draw/palette.h"
#include "tui/draw/primitives.h"
#include "tui/term/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace velmora::tui {

namespace {

// The values index the counters and kCountRows is their number, so it has to stay last.
enum CountRow : std::size_t { kCreate, kUpload, kUpdate, kMove, kDelete, kClean, kCountRows };

// Folds the nine actions into six rows: content, label and property updates all count as UPDATE,
// and both kinds of deletion as DELETE. An action without a case would be counted as CLEAN.
CountRow count_row(PlanAction action) {
  switch (action) {
    case PlanAction::CreateContent: return kCreate;
    case PlanAction::UploadAttachment: return kUpload;
    case PlanAction::UpdateContent:
    case PlanAction::UpdateLabels:
    case PlanAction::UpdateProperties: return kUpdate;
    case PlanAction::MoveContent: return kMove;
    case PlanAction::DeleteAttachment:
    case PlanAction::DeleteRemote: return kDelete;
    case PlanAction::Noop: return kClean;
  }
  return kClean;
}

term::Block marks_block(bool c, bool overlay) {
  return panel_block(overlay ? " REVIEW MARKS  /  ESC BACK " : " REVIEW MARKS ", c, overlay);
}

}  // namespace

term::Text review_marks_lines(const ProofDesk& desk, bool c) {
  std::array<std::size_t, kCountRows> counts{};
  // A single pass over all marks on each call, so the counts always match the desk's present plan.
  for (const PlanItem& item : desk.marks) ++counts[count_row(item.action)];

  term::Text lines;
  lines.emplace_back("LOCAL PLAN ONLY", on_paper(kSuccess, c, term::kBold));
  lines.emplace_back("No remote calls or writes occur in this view.", on_paper(kInk, c));
  lines.emplace_back("");

  const auto count_line = [&](const char* label, term::Style style, std::string count) {
    lines.emplace_back(std::vector<term::Span>{term::Span(label, style), term::Span(std::move(count), on_paper(kInk, c))});
  };
  // Every label is padded to 10 characters so that the counts line up in one column.
  count_line("+ CREATE  ", on_paper(kSuccess, c, term::kBold), std::to_string(counts[kCreate]));
  count_line("+ UPLOAD  ", on_paper(kSuccess, c, term::kBold), std::to_string(counts[kUpload]));
  count_line("~ UPDATE  ", on_paper(kCaution, c, term::kBold), std::to_string(counts[kUpdate]));
  count_line("> MOVE    ", on_paper(kAccent, c, term::kBold), std::to_string(counts[kMove]));
  // OFF instead of a number tells a plan made without remote deletion from one that has nothing to
  // delete.
  if (desk.delete_remote) {
    count_line("- DELETE  ", on_paper(kAlert, c, term::kBold), std::to_string(counts[kDelete]));
  } else {
    count_line("- DELETE  ", on_paper(kMuted, c, term::kDim), "OFF");
  }
  count_line("= CLEAN   ", on_paper(kMuted, c), std::to_string(counts[kClean]));
  if (!desk.delete_remote) {
    lines.emplace_back("Use --delete-remote to plan removals.", on_paper(kMuted, c));
  }
  lines.emplace_back("");

  const auto& sel = desk.marks_state.selected;
  // Without a selection, or with an index past the end of the marks, the section is left out and
  // the drift note follows directly.
  if (sel && *sel < desk.marks.size()) {
    const PlanItem& item = desk.marks[*sel];
    lines.emplace_back("SELECTED MARK", on_paper(kMuted, c, term::kDim));
    lines.emplace_back(std::string(plan_action_look(item.action).label), plan_action_style(item.action, c));
    // The details and the content id are sanitized here; the label above comes from the fixed
    // table and needs no such step.
    lines.emplace_back(sanitize_for_terminal(item.details), on_paper(kInk, c));
    if (item.content_id) {
      lines.emplace_back(fmt::format("content  {}", sanitize_for_terminal(*item.content_id)), on_paper(kMuted, c));
    }
  }
  lines.emplace_back("");
  lines.emplace_back("REMOTE DRIFT", on_paper(kMuted, c, term::kDim));
  lines.emplace_back("Not checked here. `velmora apply` verifies remote versions and refuses drift.",
                     on_paper(kMuted, c));
  return lines;
}

void draw_review_marks(ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled, bool overlay) {
  term::Text lines = review_marks_lines(desk, color_enabled);
  if (!overlay) {
    term::Paragraph(std::move(lines))
        .wrap(term::Wrap{false})
        .block(marks_block(color_enabled, false))
        .render(area, buf);
    return;
  }
  // The empty header leaves all rows but the position line to the text, so the whole summary
  // scrolls.
  desk.side_scroll_max = draw_scroll_panel(buf, area, marks_block(color_enabled, true), term::Text{},
                                           std::move(lines), desk.side_scroll, color_enabled);
  // Clamped after drawing because the panel works out the bound from the wrapped lines; a position
  // past the end would otherwise stay stored.
  desk.side_scroll = std::min(desk.side_scroll, desk.side_scroll_max);
}

}  // namespace velmora::tui
