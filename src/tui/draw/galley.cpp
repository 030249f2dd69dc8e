/*
 * Builds and draws the reading pane, which shows page Markdown in Browse and the selected change
 * in Review. The selection stored with the folio or mark list is resolved to a record first, and
 * the record is then turned into styled lines. galley_lines and draw_galley share the same line
 * builders, so a caller that measures the text sees the same lines that are drawn. Nothing here
 * alters the desk, so galley_scroll has to be kept in range elsewhere.
 */
#include "tui/draw/galley.h"

#include "markdown/text_util.h"
#include "tui/draw/markdown_lines.h"
#include "tui/draw/palette.h"
#include "tui/draw/primitives.h"
#include "tui/draw/widths.h"
#include "tui/term/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace velmora::tui {

namespace {

// Maps the roles chosen by the Markdown and diff code to colours, which keeps that code free of
// the palette. Unstyled yields a default style with no colours of its own.
term::Style role_style(LineRole role, bool c) {
  switch (role) {
    case LineRole::Unstyled: return term::Style{};
    case LineRole::Ink: return on_paper(kInk, c);
    case LineRole::Muted: return on_paper(kMuted, c);
    case LineRole::MutedDim: return on_paper(kMuted, c, term::kDim);
    case LineRole::AccentBold: return on_paper(kAccent, c, term::kBold);
    case LineRole::InkBold: return on_paper(kInk, c, term::kBold);
    case LineRole::SuccessBold: return on_paper(kSuccess, c, term::kBold);
    case LineRole::AlertBold: return on_paper(kAlert, c, term::kBold);
  }
  return term::Style{};
}

// Resolves the selection to a row, or to null when nothing is selected or the index lies past the
// end, as can happen after the list shrinks. The index is written only on success and counts from
// zero. The pointer refers into folio_rows and is valid only until that vector changes.
const FolioRow* selected_row(const ProofDesk& desk, std::size_t* index) {
  const auto& sel = desk.folio_state.selected;
  if (!sel || *sel >= desk.folio_rows.size()) return nullptr;
  *index = *sel;
  return &desk.folio_rows[*sel];
}

// The Review counterpart of selected_row, with the same bounds check and the same limit on how
// long the pointer may be kept.
const PlanItem* selected_mark(const ProofDesk& desk) {
  const auto& sel = desk.marks_state.selected;
  if (!sel || *sel >= desk.marks.size()) return nullptr;
  return &desk.marks[*sel];
}

term::Text page_lines(const ProofDesk& desk, const FolioRow& row, bool c) {
  term::Text lines;
  // Tested before the page itself, so a page still held from earlier is not shown while another
  // one is being read.
  if (desk.page_loading) {
    lines.emplace_back("UNFOLDING PAGE PROOF", on_paper(kInk, c, term::kBold));
    lines.emplace_back("Reading the complete page and its margin evidence...", on_paper(kMuted, c));
    return lines;
  }
  // The held page may belong to a row selected earlier. Comparing ids keeps its text from
  // appearing under another title; on a mismatch the row is shown as not yet unfolded.
  if (desk.page && desk.page->id == row.record.id) {
    // White space alone counts as blank, since it would otherwise leave an empty pane without
    // explanation.
    if (text::trim(desk.page_markdown).empty()) {
      lines.emplace_back("THIS PAGE IS BLANK", on_paper(kInk, c, term::kBold));
      lines.emplace_back("Confluence returned no readable body content.", on_paper(kMuted, c));
      return lines;
    }
    for (RoleLine& line : markdown_galley_lines(desk.page_markdown)) {
      lines.emplace_back(std::move(line.text), role_style(line.role, c));
    }
    return lines;
  }
  lines.emplace_back(sanitize_for_terminal(row.record.title), on_paper(kAccent, c, term::kBold));
  lines.emplace_back("");
  lines.emplace_back("This folio entry is indexed but not unfolded.", on_paper(kInk, c));
  lines.emplace_back(std::vector<term::Span>{
      term::Span("enter", on_paper(kAccent, c, term::kBold | term::kUnderlined)),
      term::Span(" read the complete page proof", on_paper(kMuted, c)),
  });
  return lines;
}

// Starts with the action and its details, then the path and a blank line. What follows is the diff
// if there is one, or else a note that depends on whether the action is Noop.
term::Text change_lines(const PlanItem& item, bool c) {
  term::Text lines;
  lines.emplace_back(std::vector<term::Span>{
      term::Span(std::string(plan_action_look(item.action).label), plan_action_style(item.action, c)),
      term::Span(fmt::format("  {}", sanitize_for_terminal(item.details)), on_paper(kInk, c)),
  });
  // u8string gives UTF-8 on every platform, but its char8_t elements do not convert to a
  // string_view, hence the cast. The named local keeps the bytes alive while the view is in use.
  const std::u8string path = item.path.u8string();
  lines.emplace_back(sanitize_for_terminal(std::string_view(reinterpret_cast<const char*>(path.data()), path.size())),
                     on_paper(kMuted, c));
  lines.emplace_back("");
  // Tests for presence, not content: a diff that is present but empty adds no lines and no note.
  if (item.diff) {
    for (std::string_view raw : split_text_lines(*item.diff)) {
      std::string line = sanitize_for_terminal(raw);
      // The role is read from the sanitized line, so the colour matches the text on screen. It
      // must also be taken before the line is moved away.
      const LineRole role = diff_line_role(line);
      lines.emplace_back(std::move(line), role_style(role, c));
    }
  } else if (item.action == PlanAction::Noop) {
    lines.emplace_back("NO CORRECTIONS ON THIS PROOF", on_paper(kSuccess, c, term::kBold));
    lines.emplace_back("The local Markdown body and tracked sync state agree.", on_paper(kInk, c));
  } else {
    lines.emplace_back("NO BODY DIFF FOR THIS MARK", on_paper(kInk, c, term::kBold));
    lines.emplace_back("This action concerns hierarchy, metadata, or an attachment.", on_paper(kInk, c));
  }
  return lines;
}

// Width left for a title once the fixed words around it are counted, but never less than 12: 64
// columns with 24 reserved give 40, and 30 columns give 12 instead of 6.
std::size_t title_room(term::Rect area, std::uint16_t reserved) {
  return std::max<std::size_t>(term::sat_sub(area.width, reserved), 12);
}

}  // namespace

// Without a valid selection the result is empty; the placeholder sentence is added only by
// draw_galley and is not part of these lines.
term::Text galley_lines(const ProofDesk& desk, bool color_enabled) {
  if (desk.mode == DeskMode::Browse) {
    std::size_t index = 0;
    const FolioRow* row = selected_row(desk, &index);
    return row ? page_lines(desk, *row, color_enabled) : term::Text{};
  }
  const PlanItem* mark = selected_mark(desk);
  return mark ? change_lines(*mark, color_enabled) : term::Text{};
}

void draw_galley(const ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled, bool overlay) {
  const bool browse = desk.mode == DeskMode::Browse;
  const std::string_view suffix = overlay ? "  /  ESC BACK" : "";
  std::size_t index = 0;
  // At most one of the two pointers is set, depending on the mode. The code below relies on this:
  // once both-null is ruled out, a null row means that mark is valid.
  const FolioRow* row = browse ? selected_row(desk, &index) : nullptr;
  const PlanItem* mark = browse ? nullptr : selected_mark(desk);

  if (row == nullptr && mark == nullptr) {
    // The block's INK would cover the paragraph's style, so the line carries
    // the MUTED style too.
    const term::Style muted = on_paper(kMuted, color_enabled);
    term::Paragraph(term::Text{term::Line(browse ? "Select a page from the contents folio."
                                                 : "Choose a local sync mark to inspect its proof.",
                                          muted)})
        .style(muted)
        .block(panel_block(browse ? " PAGE GALLEY " : " CHANGE GALLEY ", color_enabled, overlay))
        .render(area, buf);
    return;
  }

  std::string title;
  term::Text lines;
  if (row != nullptr) {
    // Adding one turns the index into the number that the folio list prints, so index 6 reads 007
    // in both panes.
    title = fmt::format(" GALLEY  {:03}  /  {}{} ", index + 1,
                        truncate_to_width(sanitize_for_terminal(row->record.title), title_room(area, 24)), suffix);
    // The title and the body come from the same row pointer, so they cannot name different pages
    // within a frame.
    lines = page_lines(desk, *row, color_enabled);
  } else {
    title = fmt::format(" CHANGE GALLEY  /  {}{} ",
                        truncate_to_width(sanitize_for_terminal(mark->title), title_room(area, 26)), suffix);
    lines = change_lines(*mark, color_enabled);
  }
  term::Paragraph(std::move(lines))
      .wrap(term::Wrap{false})
      .scroll(desk.galley_scroll)
      .block(panel_block(std::move(title), color_enabled, overlay))
      .render(area, buf);
}

}  // namespace velmora::tui
