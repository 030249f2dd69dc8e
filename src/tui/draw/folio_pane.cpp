/*
 * Draws the left pane either as a numbered list or as a bordered panel that explains why no list
 * can be shown. Browse tests for a failed load first, then for rows, and otherwise reports an
 * empty folio. Review can show both at once, with the error panel on top and the marks that were
 * built below it. The item builders only turn records into styled lines; draw_list then renders
 * them and copies the selection and offset back into the desk, so the next frame continues from
 * the same position.
 */
#include "tui/draw/folio_pane.h"

#include "tui/draw/palette.h"
#include "tui/term/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace velmora::tui {

namespace {

// Caps the indentation at 16 columns so that deep pages keep room for their titles.
constexpr std::size_t kMaxIndentLevels = 8;

// Pads to three digits, so 7 becomes "007 ". From 1000 on the number simply grows wider and shifts
// its row by a column.
term::Span number_span(std::size_t number, bool color_enabled) {
  return term::Span(fmt::format("{:03} ", number), on_paper(kMuted, color_enabled, term::kDim));
}

// Line breaks in a status or error text would split the panel's line; the
// pieces are shown one after the other instead.
std::string one_line(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (char c : text) {
    // Breaks are dropped without a space in their place, so "a\r\nb" becomes "ab".
    if (c != '\n' && c != '\r') joined += c;
  }
  return sanitize_for_terminal(joined);
}

// Renders a bordered list and keeps the caller's state current. The items must be in the order of
// the records behind them, because the selection is an index that is also used on those records.
void draw_list(std::vector<term::Line> items, std::string title, ListState& state, term::Buffer& buf,
               term::Rect area, bool color_enabled) {
  term::Block block;
  block.borders(term::kAllBorders)
      .border_set(term::kPlainBorders)
      .title(term::Line(std::move(title)))
      .border_style(on_paper(kRule, color_enabled));
  term::List list(std::move(items));
  list.block(std::move(block))
      .highlight_style(desk_style(kPaper, kAccent, color_enabled, term::kBold))
      .highlight_symbol("> ");
  // The widget works on its own state type, so the values are copied in and, after rendering, out
  // again. Without the copy back, an offset adjusted to keep the selection visible would be lost
  // and each frame would start from the old one.
  term::ListState drawn{state.selected, state.offset};
  list.render(area, buf, drawn);
  state.selected = drawn.selected;
  state.offset = drawn.offset;
}

// Centres its lines by default; a line that sets its own alignment, like the refusal message in
// draw_folio_pane, asks to be treated differently. Wrapping is left to the caller, since only text
// of unknown length needs it.
void draw_panel(std::string title, term::Style border, term::Text lines, bool wrap, term::Buffer& buf,
                term::Rect area) {
  term::Block block;
  block.borders(term::kAllBorders)
      .border_set(term::kPlainBorders)
      .title(term::Line(std::move(title)))
      .border_style(border);
  term::Paragraph paragraph(std::move(lines));
  paragraph.block(std::move(block)).alignment(term::Alignment::Center);
  if (wrap) paragraph.wrap(term::Wrap{true});
  paragraph.render(area, buf);
}

term::Line hint_line(std::initializer_list<std::pair<const char*, const char*>> pairs, bool color_enabled) {
  std::vector<term::Span> spans;
  for (const auto& [key, words] : pairs) {
    spans.emplace_back(key, key_style(color_enabled));
    spans.emplace_back(words, hint_style(color_enabled));
  }
  return term::Line(std::move(spans));
}

}  // namespace

// Returns exactly one line per row, in order. The selected index is applied both to these lines
// and to folio_rows, so filtering or grouping here would make the galley open the wrong page.
std::vector<term::Line> folio_list_items(const std::vector<FolioRow>& rows, bool color_enabled) {
  std::vector<term::Line> items;
  items.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FolioRow& row = rows[i];
    // Two spaces per level up to the cap: depth 3 gives 6 spaces, depth 12 gives 16. The minimum
    // is taken in 64 bits before the cast, so a huge depth cannot be cut to a small one.
    const std::size_t levels = static_cast<std::size_t>(std::min<std::uint64_t>(row.depth, kMaxIndentLevels));
    // A missing status counts as current, so only a status that is present and different, such as
    // "draft", earns the marker.
    const bool marked = !row.record.status.empty() && row.record.status != "current";
    items.emplace_back(std::vector<term::Span>{
        number_span(i + 1, color_enabled),
        term::Span(std::string(levels * 2, ' ')),
        term::Span(sanitize_for_terminal(row.record.title), on_paper(kInk, color_enabled)),
        term::Span(marked ? " *" : "", on_paper(kCaution, color_enabled, term::kBold)),
    });
  }
  return items;
}

// Keeps one line per item in the given order, for the same reason as folio_list_items: the
// selection indexes both.
std::vector<term::Line> mark_list_items(const std::vector<PlanItem>& items, bool color_enabled) {
  std::vector<term::Line> lines;
  lines.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PlanItem& item = items[i];
    lines.emplace_back(std::vector<term::Span>{
        number_span(i + 1, color_enabled),
        term::Span(fmt::format("{} ", plan_action_look(item.action).symbol),
                   plan_action_style(item.action, color_enabled)),
        term::Span(sanitize_for_terminal(item.title), on_paper(kInk, color_enabled)),
    });
  }
  return lines;
}

void draw_folio_pane(ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled) {
  const bool c = color_enabled;
  if (desk.mode == DeskMode::Browse) {
    // Neither loaded nor loading means that there is nothing to wait for, so the status text is
    // shown as the reason together with the keys that try again.
    if (!desk.browse_loaded && !desk.browse_loading) {
      draw_panel(" CONTENTS FOLIO ", on_paper(kAlert, c, term::kBold),
                 term::Text{
                     term::Line("CONFLUENCE IS NOT ON THE DESK", on_paper(kInk, c, term::kBold)),
                     term::Line(one_line(desk.status.text), on_paper(kInk, c)),
                     term::Line(""),
                     hint_line({{"r", " retry   "}, {"s", " choose space"}}, c),
                 },
                 true, buf, area);
      return;
    }
    if (!desk.folio_rows.empty()) {
      const std::string title =
          desk.selected_space
              ? fmt::format(" CONTENTS  {}  /  {} ", desk.selected_space->key, desk.folio_rows.size())
              : std::string(" CONTENTS FOLIO ");
      // The whole title is sanitized because it contains the space key, which is data and not
      // fixed text.
      draw_list(folio_list_items(desk.folio_rows, c), sanitize_for_terminal(title), desk.folio_state, buf,
                area, c);
      return;
    }
    draw_panel(" CONTENTS FOLIO ", on_paper(kRule, c),
               term::Text{
                   term::Line("NO PAGES IN THIS FOLIO", on_paper(kInk, c, term::kBold)),
                   term::Line("Choose another space or reload this one.", on_paper(kMuted, c)),
                   hint_line({{"s", " choose space   "}, {"r", " reload"}}, c),
               },
               false, buf, area);
    return;
  }

  if (desk.review_error) {
    // The refusal reads as a paragraph, wrapped at words.
    term::Line message(one_line(*desk.review_error), on_paper(kInk, c));
    message.alignment = term::Alignment::Left;
    term::Text refusal{
        term::Line("LOCAL PROOF COULD NOT BE SET", on_paper(kAlert, c, term::kBold)),
        std::move(message),
        term::Line(""),
        hint_line({{"p", " choose directory   "}, {"r", " retry"}}, c),
    };
    // With no marks to list, the refusal takes the whole pane.
    if (desk.marks.empty()) {
      draw_panel(" SYNC PROOF ", on_paper(kAlert, c, term::kBold), std::move(refusal), true, buf, area);
      return;
    }
    // The marks that could be built stay below it, the list keeping at
    // least a few rows.
    const std::uint16_t inner_width = area.width > 2 ? static_cast<std::uint16_t>(area.width - 2) : 0;
    // Counts the rows after wrapping at the inner width, plus two for the border. This has to
    // happen before the text is moved into the panel.
    const std::size_t wanted = term::Paragraph(refusal).wrap(term::Wrap{true}).line_count(inner_width) + 2;
    // Five rows are held back for the list: its two border rows and three marks. In a pane of 14
    // rows a refusal that wants 8 gets 8 and leaves 6, while one that wants 12 is cut to 9. At
    // five rows or fewer the panel gets none.
    const std::uint16_t most = area.height > 5 ? static_cast<std::uint16_t>(area.height - 5) : 0;
    const auto top = static_cast<std::uint16_t>(std::min<std::size_t>(wanted, most));
    draw_panel(" SYNC PROOF ", on_paper(kAlert, c, term::kBold), std::move(refusal), true, buf,
               term::Rect{area.x, area.y, area.width, top});
    area = term::Rect{area.x, static_cast<std::uint16_t>(area.y + top), area.width,
                      static_cast<std::uint16_t>(area.height - top)};
  }
  const std::size_t count = desk.marks.size();
  // Also reached without an error and with no marks, where it draws an empty list titled with 0
  // MARKS.
  draw_list(mark_list_items(desk.marks, c),
            fmt::format(" SYNC PROOF  /  {} {} ", count, count == 1 ? "MARK" : "MARKS"), desk.marks_state, buf,
            area, c);
}

}  // namespace velmora::tui
