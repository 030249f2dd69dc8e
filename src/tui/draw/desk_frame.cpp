/*
 * Paints the whole desk anew on each call, working from the state held in ProofDesk. A terminal
 * below the minimum size gets a resize notice and nothing else; otherwise the area is cut into
 * header, body and footer rows, which are drawn in that order. The overlay for the current focus
 * comes last because it shares the same buffer and has to cover what lies under it. Mode and focus
 * decide what is shown, while width decides how many panes fit and how long the key hints may be.
 * Drawing also writes to the desk: the too-small flag, and the scroll bound and offset of the key
 * map.
 */
#include "tui/draw/desk_frame.h"

#include "tui/draw/folio_pane.h"
#include "tui/draw/galley.h"
#include "tui/draw/palette.h"
#include "tui/draw/primitives.h"
#include "tui/draw/proof_margin.h"
#include "tui/draw/review_marks.h"
#include "tui/draw/widths.h"
#include "tui/term/layout.h"
#include "tui/term/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tui {

namespace {

using term::Constraint;
using term::sat_sub;

using Pairs = std::vector<std::pair<const char*, const char*>>;

// Adds two spans per pair, one in the key style and one in the hint style. No separator is
// inserted, so the words carry their own leading space and, except in the last pair of a row, two
// trailing spaces as the gap to the next key.
void append_pairs(std::vector<term::Span>& spans, const Pairs& pairs, bool c) {
  for (const auto& [key, words] : pairs) {
    spans.emplace_back(key, key_style(c));
    spans.emplace_back(words, hint_style(c));
  }
}

// Stands in for the entire frame, so it draws into the full frame area rather than a layout row.
// The sizes it names come from the same constants draw_desk tests, which keeps the advice and the
// condition in step.
void draw_too_small(term::Frame& frame, bool c) {
  term::Text lines;
  lines.emplace_back("THE PROOF DESK NEEDS MORE ROOM", on_paper(kInk, c, term::kBold));
  lines.emplace_back(fmt::format("Resize to at least {} columns x {} rows.", kMinDeskWidth, kMinDeskHeight),
                     on_paper(kMuted, c));
  lines.emplace_back(std::vector<term::Span>{term::Span("q", key_style(c)),
                                             term::Span(" or Ctrl-C to return to the shell", hint_style(c))});
  term::Paragraph(std::move(lines))
      .alignment(term::Alignment::Center)
      .wrap(term::Wrap{true})
      .render(frame.area(), frame.buffer());
}

// Fills the three rows draw_desk reserves: two lines of text and the bottom rule. Another line
// here would need a larger header constraint there.
void draw_header(const ProofDesk& desk, term::Buffer& buf, term::Rect area, bool c) {
  // The space name falls back in steps: the key of the resolved space, then the space as it was
  // requested, then this fixed text.
  std::string space = "NO SPACE";
  if (desk.selected_space) {
    space = desk.selected_space->key;
  } else if (desk.requested_space) {
    space = *desk.requested_space;
  }
  term::Text lines;
  lines.emplace_back(std::vector<term::Span>{
      term::Span(" CONFLUENCE ", desk_style(kPaper, kAccent, c, term::kBold)),
      term::Span(" PROOF DESK ", desk_style(kInk, kPaper, c, term::kBold)),
      term::Span(desk.mode == DeskMode::Browse ? " BROWSE " : " REVIEW ", desk_style(kPaper, kInk, c, term::kBold)),
  });
  lines.emplace_back(
      fmt::format("{}  /  {}  /  {}", desk.profile_name, desk.site, sanitize_for_terminal(space)),
      on_paper(kMuted, c));
  term::Block block;
  block.borders(term::kBorderBottom).border_set(term::kPlainBorders).border_style(on_paper(kRule, c));
  term::Paragraph(std::move(lines)).block(std::move(block)).render(area, buf);
}

// Replaces all panes while Browse loads. The inner margin of two cells keeps the box clear of the
// header and footer rules.
void draw_loading_panel(term::Buffer& buf, term::Rect body, bool c) {
  const term::Rect area = body.inner(2, 2);
  term::Block block;
  block.borders(term::kAllBorders)
      .border_set(term::kPlainBorders)
      .title(term::Line(" LIVE CONFLUENCE "))
      .border_style(on_paper(kAccent, c));
  term::Paragraph(term::Text{
                      term::Line("SETTING THE GALLEY", on_paper(kInk, c, term::kBold)),
                      term::Line("Reading spaces and arranging the page folio...", on_paper(kMuted, c)),
                  })
      .alignment(term::Alignment::Center)
      .block(std::move(block))
      .render(area, buf);
}

// Chooses the panes by the width of the body. From 118 columns there are three, from 82 two, and
// below that only the folio, so a pane left out is reached through the overlay that draw_overlay
// opens for its focus.
void draw_body(ProofDesk& desk, term::Buffer& buf, term::Rect body, bool c) {
  // Only Browse gives way to the loading panel. Review keeps its panes even when browse_loading is
  // set.
  if (desk.mode == DeskMode::Browse && desk.browse_loading) {
    draw_loading_panel(buf, body, c);
    return;
  }
  if (body.width >= 118) {
    const auto cols = term::Layout::horizontal({Constraint::percentage(23), Constraint::percentage(54),
                                                Constraint::percentage(23)})
                          .split(body);
    draw_folio_pane(desk, buf, cols[0], c);
    draw_galley(desk, buf, cols[1], c, false);
    // The right column follows the mode, as the Margin overlay does in draw_overlay. Both places
    // have to agree, or the docked and the enlarged margin would show different things.
    if (desk.mode == DeskMode::Review) {
      draw_review_marks(desk, buf, cols[2], c, false);
    } else {
      draw_proof_margin(desk, buf, cols[2], c, false);
    }
  } else if (body.width >= 82) {
    const auto cols =
        term::Layout::horizontal({Constraint::percentage(34), Constraint::percentage(66)}).split(body);
    draw_folio_pane(desk, buf, cols[0], c);
    draw_galley(desk, buf, cols[1], c, false);
  } else {
    draw_folio_pane(desk, buf, body, c);
  }
}

void draw_footer(const ProofDesk& desk, term::Buffer& buf, term::Rect area, bool c) {
  term::Text lines;
  // One row goes to the top rule, so a footer of three rows has room for status and hints, while a
  // footer of two keeps only the hints.
  if (area.height >= 3) {
    const term::Style tone = [&] {
      switch (desk.status.tone) {
        case StatusTone::Info: return on_paper(kMuted, c);
        case StatusTone::Success: return on_paper(kSuccess, c, term::kBold);
        case StatusTone::Warning: return on_paper(kCaution, c, term::kBold);
        case StatusTone::Error: return on_paper(kAlert, c, term::kBold);
      }
      // Reached only if the tone holds a value outside the listed cases; it then reads like Info.
      return on_paper(kMuted, c);
    }();
    // The limit is two less than the width, which leaves room for the leading space and one spare
    // column: at 80 columns the text gets 78.
    lines.emplace_back(fmt::format(" {}", truncate_to_width(desk.status.text, sat_sub(area.width, 2))), tone);
  }
  lines.push_back(footer_hint_line(desk, area.width, c));
  term::Block block;
  block.borders(term::kBorderTop).border_set(term::kPlainBorders).border_style(on_paper(kRule, c));
  term::Paragraph(std::move(lines)).block(std::move(block)).render(area, buf);
}

// One row of the key map, with a wording for each mode. The browse text must be set, because
// draw_key_map skips a row whose text for the current mode is null.
struct MapEntry {
  const char* keys;
  const char* browse;
  const char* review;  // nullptr: not in the Review map
};

// The map's texts are separate from the short hints in footer_hint_line, so a changed key has to
// be edited in both places. Thirteen rows appear in Browse and eleven in Review, where two have no
// text.
constexpr MapEntry kMapEntries[] = {
    {"up/k, down/j", "Move through the current folio", "Move through the current folio"},
    {"tab", "Switch between Browse and Review", "Switch between Browse and Review"},
    {"p", "Choose a pulled Markdown directory", "Choose a pulled Markdown directory"},
    {"enter/right", "Unfold the selected page proof", "Inspect the selected local diff"},
    {"s", "Choose a Confluence space", "Choose a space and return to Browse"},
    {"1 / 2 / 3 / 4", "Show metadata, files, notes, or properties", nullptr},
    {"o", "Open the selected page in Confluence", nullptr},
    {"m", "Open the current proof margin", "Open the current proof margin"},
    {"r", "Reload the current workspace", "Rebuild the local sync plan"},
    {"PgUp / PgDn", "Scroll the visible galley", "Scroll the visible galley"},
    {"g / G", "Jump to the first or last mark", "Jump to the first or last mark"},
    {"esc", "Fold the current proof or margin", "Fold the current proof or margin"},
    {"q / Ctrl-C", "Return to the shell", "Return to the shell"},
};

// Lists the keys for the current mode in a centred box. With two lines above the entries and two
// below, the body is 17 lines in Browse and 15 in Review, before any wrapping.
void draw_key_map(ProofDesk& desk, term::Frame& frame, bool c) {
  const term::Rect box = centered_rect(74, 25, frame.area());
  term::Clear{}.render(box, frame.buffer());
  term::Text body;
  body.emplace_back("The Proof Desk is keyboard-first and read-only.", on_paper(kMuted, c));
  body.emplace_back("");
  const bool browse = desk.mode == DeskMode::Browse;
  for (const MapEntry& entry : kMapEntries) {
    const char* description = browse ? entry.browse : entry.review;
    if (description == nullptr) continue;
    // Keys are padded to 18 columns so that the descriptions line up. Padding never cuts, so a
    // longer key would push its own description to the right.
    body.emplace_back(std::vector<term::Span>{term::Span(fmt::format("{:<18}", entry.keys), key_style(c)),
                                              term::Span(description, on_paper(kInk, c))});
  }
  body.emplace_back("");
  body.emplace_back("Review never contacts or changes Confluence; apply remains a separate CLI command.",
                    on_paper(kSuccess, c, term::kBold));
  // The panel reports how far its content can scroll, which depends on the size just drawn.
  // Clamping afterwards stops a stale offset from lingering: with a bound of 4, a stored 9 becomes
  // 4 for the next frame.
  desk.side_scroll_max =
      draw_scroll_panel(frame.buffer(), box, panel_block(" PROOF DESK MAP  /  ? OR ESC TO CLOSE ", c, true),
                        term::Text{}, std::move(body), desk.side_scroll, c);
  desk.side_scroll = std::min(desk.side_scroll, desk.side_scroll_max);
}

// Draws the focused part over the finished frame, centred on the whole terminal and not on the
// body. Folio focus has no overlay, because that pane is already part of the body at every width.
void draw_overlay(ProofDesk& desk, term::Frame& frame, bool c) {
  const term::Rect area = frame.area();
  switch (desk.focus.kind) {
    case DeskFocus::Folio:
      return;
    case DeskFocus::Galley: {
      // The box keeps four cells free in each direction up to a cap: an 80 x 24 terminal gives 76
      // x 20, a 200 x 60 one gives 112 x 40. The explicit template argument is needed because the
      // cap is a plain int.
      const term::Rect box = centered_rect(std::min<std::uint16_t>(sat_sub(area.width, 4), 112),
                                           std::min<std::uint16_t>(sat_sub(area.height, 4), 40), area);
      // Clearing first keeps the panes underneath from showing through cells that the galley
      // leaves unwritten.
      term::Clear{}.render(box, frame.buffer());
      draw_galley(desk, frame.buffer(), box, c, true);
      return;
    }
    case DeskFocus::Margin: {
      // Sized like the galley box but with lower caps, so a 200 x 60 terminal gives 82 x 34.
      const term::Rect box = centered_rect(std::min<std::uint16_t>(sat_sub(area.width, 4), 82),
                                           std::min<std::uint16_t>(sat_sub(area.height, 4), 34), area);
      term::Clear{}.render(box, frame.buffer());
      if (desk.mode == DeskMode::Review) {
        draw_review_marks(desk, frame.buffer(), box, c, true);
      } else {
        draw_proof_margin(desk, frame.buffer(), box, c, true);
      }
      return;
    }
    case DeskFocus::Map:
      draw_key_map(desk, frame, c);
      return;
    case DeskFocus::SpacePrompt:
      draw_prompt(frame, c, "CHOOSE A SPACE", "Confluence space key or ID", desk.focus.input);
      return;
    case DeskFocus::PathPrompt:
      draw_prompt(frame, c, "OPEN A LOCAL PROOF", "Markdown sync directory created by pull", desk.focus.input);
      return;
  }
}

}  // namespace

term::Line footer_hint_line(const ProofDesk& desk, std::uint16_t width, bool c) {
  const bool review = desk.mode == DeskMode::Review;
  std::vector<term::Span> spans;
  switch (desk.focus.kind) {
    case DeskFocus::Folio:
      // The Review row takes 77 columns, which is why it needs a width of 80. A narrower Review
      // cannot meet the 92 of the next test either and ends at the short row.
      if (review && width >= 80) {
        append_pairs(spans,
                     {{"up/down", " move  "}, {"enter", " inspect diff  "}, {"tab", " browse  "}, {"p", " path  "},
                      {"r", " replan  "}, {"?", " map  "}, {"q", " quit"}},
                     c);
      } else if (width >= 92) {
        // This row takes 87 columns. Adding a hint means checking its sum against the threshold
        // above.
        append_pairs(spans,
                     {{"up/down", " move  "}, {"enter", " unfold  "}, {"tab", " browse/review  "}, {"s", " space  "},
                      {"p", " path  "}, {"m", " margin  "}, {"?", " map  "}, {"q", " quit"}},
                     c);
      } else {
        // The short row takes 51 columns, one less than kMinDeskWidth, so it fits any terminal
        // that gets a footer at all.
        append_pairs(spans, {{"up/down", " move  "}, {"enter", " unfold  "}, {"tab", " mode  "}, {"?", " map  "},
                             {"q", " quit"}},
                     c);
      }
      break;
    case DeskFocus::Galley:
      append_pairs(spans, {{"j/k", " scroll  "}, {"PgUp/PgDn", " page  "}, {"m", " margin  "}}, c);
      // These two hints belong to Browse only. With them the row grows from 46 to 64 columns,
      // hence the width test.
      if (!review && width >= 72) append_pairs(spans, {{"o", " open  "}, {"r", " reload  "}}, c);
      append_pairs(spans, {{"esc", " back"}}, c);
      break;
    case DeskFocus::Margin:
      if (review) {
        append_pairs(spans, {{"j/k", " scroll  "}, {"m/esc", " back to local plan"}}, c);
      } else {
        append_pairs(spans, {{"j/k", " scroll  "}, {"1-4", " margin view  "}, {"m/esc", " back"}}, c);
      }
      break;
    case DeskFocus::Map:
      append_pairs(spans, {{"j/k", " scroll  "}, {"?/esc/q", " close map"}}, c);
      break;
    case DeskFocus::SpacePrompt:
    case DeskFocus::PathPrompt:
      append_pairs(spans, {{"enter", " open  "}, {"esc", " cancel"}}, c);
      break;
  }
  return term::Line(std::move(spans));
}

void draw_desk(ProofDesk& desk, term::Frame& frame) {
  const bool c = desk.color_enabled;
  const term::Rect area = frame.area();
  // Lays the paper and ink colours under everything, so cells that no widget touches still match
  // the desk.
  frame.buffer().set_style(area, desk_style(kInk, kPaper, c));

  // Stored on the desk as well as tested here, so that other code can tell that the panes are not
  // on screen. It is set on every frame and therefore clears itself once the terminal has grown.
  desk.too_small = area.width < kMinDeskWidth || area.height < kMinDeskHeight;
  if (desk.too_small) {
    draw_too_small(frame, c);
    return;
  }

  // The status line is given up below 20 rows to spare the body: 19 rows leave it 19 - 3 - 2 = 14,
  // and 20 rows leave it 20 - 3 - 3 = 14 as well.
  const std::uint16_t footer_rows = area.height >= 20 ? 3 : 2;
  const auto rows =
      term::Layout::vertical({Constraint::length(3), Constraint::min(10), Constraint::length(footer_rows)})
          .split(area);
  draw_header(desk, frame.buffer(), rows[0], c);
  draw_body(desk, frame.buffer(), rows[1], c);
  draw_footer(desk, frame.buffer(), rows[2], c);
  draw_overlay(desk, frame, c);
}

}  // namespace velmora::tui
