/*
 * Builds the text of the side pane from the desk's selection and draws it as a fixed pane or a
 * scrolling overlay. margin_view_lines picks the view and checks whether the selected row is the
 * page the desk has loaded; only then does it hand over that page's evidence. evidence_lines
 * treats files, notes and properties alike and leaves the wording of one record to the entry_text
 * overloads. Those return raw text, which is sanitized where the line is added. Drawing as an
 * overlay also writes the scroll position and its bound back to the desk.
 */
#include "tui/draw/proof_margin.h"

#include "markdown/pull/storage_to_markdown.h"
#include "records/kinds.h"
#include "tui/desk/redact.h"
#include "tui/draw/palette.h"
#include "tui/draw/primitives.h"
#include "tui/draw/widths.h"
#include "tui/term/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>
#include <variant>

namespace velmora::tui {

namespace {

// Limits in cells for the note body and the property value alone; the author or key before them is
// not counted.
constexpr std::size_t kNoteWidth = 96;
constexpr std::size_t kPropertyWidth = 72;

std::string minute_text(UtcDateTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays positive for moments before 1970 as
  // well. Seconds are cut, not rounded: 10:59:59 shows as 10:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<minutes> time{floor<minutes>(t - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count());
}

std::string optional_text(const std::optional<std::string>& value, std::string_view absent) {
  return value ? sanitize_for_terminal(*value) : std::string(absent);
}

void meta_lines(const ContentRecord& record, term::Text& lines, bool c) {
  lines.emplace_back(sanitize_for_terminal(record.title), on_paper(kAccent, c, term::kBold));
  lines.emplace_back("");
  lines.push_back(margin_field_line("TYPE", record.kind == ContentKind::BlogPost ? "blogpost" : "page", c));
  lines.push_back(margin_field_line("STATUS", sanitize_for_terminal(record.status), c));
  lines.push_back(margin_field_line("CONTENT", sanitize_for_terminal(record.id), c));
  lines.push_back(margin_field_line("SPACE", optional_text(record.space_key, "-"), c));
  lines.push_back(margin_field_line("PARENT", optional_text(record.parent_id, "root"), c));
  // An absent optional shows as a dash, except the parent, where absence is shown as "root".
  lines.push_back(margin_field_line("VERSION", record.version ? std::to_string(*record.version) : "-", c));
  if (!record.labels.empty()) {
    lines.emplace_back("");
    lines.emplace_back("LABELS", on_paper(kMuted, c, term::kDim));
    for (const std::string& label : record.labels) {
      lines.emplace_back(sanitize_for_terminal(label), on_paper(kInk, c));
    }
  }
  if (record.updated_at) {
    lines.emplace_back("");
    lines.push_back(margin_field_line("UPDATED", minute_text(*record.updated_at), c));
  }
}

std::string entry_text(const AttachmentRecord& file) {
  return fmt::format("{}  {}", file.title, file_size_text(file.file_size));
}

std::string entry_text(const CommentRecord& note) {
  std::string body = storage_to_markdown(note.body_storage);
  // Line feeds become spaces before the cut, so a comment of several lines stays one entry and its
  // width is measured as it will be shown.
  std::replace(body.begin(), body.end(), '\n', ' ');
  return fmt::format("{}  {}", note.author ? *note.author : std::string("unknown author"),
                     truncate_to_width(body, kNoteWidth));
}

std::string entry_text(const PropertyRecord& property) {
  // A secret key hides its whole value, which is then not even turned into text.
  if (is_secret_key(property.key)) return fmt::format("{}  {}", property.key, kRedacted);
  // Redaction runs on the JSON value before it becomes text, so the cut below works on the
  // redacted form. The replace handler matters: by default dump throws on invalid UTF-8, which
  // would break the drawing of the pane.
  const std::string value =
      redact_json_value(property.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return fmt::format("{}  {}", property.key, truncate_to_width(value, kPropertyWidth));
}

// Adds the lines for one kind of evidence. A null pointer means the selected page is not the
// loaded one and reads the same as evidence not loaded yet. Failed and empty each get their own
// message, so an error is never shown as "no items".
template <class T>
void evidence_lines(const MarginEvidence<T>* evidence, std::string_view section, term::Text& lines, bool c) {
  if (evidence == nullptr || std::holds_alternative<EvidenceNotLoaded>(*evidence)) {
    lines.emplace_back(fmt::format("{} NOT LOADED", section), on_paper(kInk, c, term::kBold));
    lines.emplace_back("Unfold this page to read its margin evidence.", on_paper(kMuted, c));
    return;
  }
  if (const auto* failed = std::get_if<EvidenceFailed>(evidence)) {
    lines.emplace_back(fmt::format("{} UNAVAILABLE", section), on_paper(kAlert, c, term::kBold));
    lines.emplace_back(sanitize_for_terminal(failed->text), on_paper(kInk, c));
    lines.emplace_back("The page proof remains available.", on_paper(kMuted, c));
    return;
  }
  // std::get throws when the variant holds something else, so the other states must have returned
  // before this point.
  const auto& records = std::get<EvidenceLoaded<T>>(*evidence).records;
  if (records.empty()) {
    lines.emplace_back(fmt::format("NO {}", section), on_paper(kInk, c, term::kBold));
    lines.emplace_back("Confluence returned no items for this page.", on_paper(kMuted, c));
    return;
  }
  lines.emplace_back(fmt::format("{} {}", records.size(), section), on_paper(kMuted, c, term::kDim));
  lines.emplace_back("");
  for (const T& record : records) {
    // The one place where entries are sanitized; a new entry_text overload can return its text as
    // it is.
    lines.emplace_back(sanitize_for_terminal(entry_text(record)), on_paper(kInk, c));
    lines.emplace_back("");
  }
}

term::Block margin_block(bool c, bool overlay) {
  return panel_block(overlay ? " PROOF MARGIN  /  1-4 VIEWS  /  ESC BACK " : " PROOF MARGIN  /  1-4 VIEWS ", c,
                     overlay);
}

}  // namespace

std::string file_size_text(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "size unknown";
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Each limit belongs to the next unit: 1023 is "1023 B", 1024 is "1.0 KiB" and 1536 is "1.5
  // KiB". MiB is the largest unit, so 5 GiB reads "5120.0 MiB".
  if (*bytes < kKiB) return fmt::format("{} B", *bytes);
  if (*bytes < kMiB) return fmt::format("{:.1f} KiB", static_cast<double>(*bytes) / kKiB);
  return fmt::format("{:.1f} MiB", static_cast<double>(*bytes) / kMiB);
}

term::Line margin_tab_line(MarginView current, bool c) {
  // The order here gives the numbers shown, which the pane's title announces as 1-4.
  static constexpr std::array<std::pair<MarginView, std::string_view>, 4> kViews{{
      {MarginView::Meta, "META"},
      {MarginView::File, "FILE"},
      {MarginView::Note, "NOTE"},
      {MarginView::Prop, "PROP"},
  }};
  std::vector<term::Span> spans;
  for (std::size_t i = 0; i < kViews.size(); ++i) {
    const bool on = kViews[i].first == current;
    // The ">" marks the current view even with colours off. With NOTE current the third tab reads
    // ">3 NOTE ".
    spans.emplace_back(fmt::format("{}{} {} ", on ? ">" : "", i + 1, kViews[i].second),
                       on ? desk_style(kPaper, kAccent, c, term::kBold) : on_paper(kMuted, c));
  }
  return term::Line(std::move(spans));
}

term::Text margin_view_lines(const ProofDesk& desk, bool c) {
  const auto& sel = desk.folio_state.selected;
  // The index is checked against the rows, so a selection left over from a longer list counts as
  // none.
  const FolioRow* row = sel && *sel < desk.folio_rows.size() ? &desk.folio_rows[*sel] : nullptr;
  // The desk holds evidence for one page only. Comparing ids keeps it from appearing under another
  // row once the selection moves.
  const bool unfolded = row != nullptr && desk.page && desk.page->id == row->record.id;

  term::Text lines;
  switch (desk.margin_view) {
    case MarginView::Meta:
      if (row == nullptr) {
        lines.emplace_back("No page selected.", on_paper(kMuted, c));
      } else {
        // The loaded page is preferred to the record in the row.
        meta_lines(unfolded ? *desk.page : row->record, lines, c);
      }
      break;
    case MarginView::File:
      evidence_lines(unfolded ? &desk.page_attachments : nullptr, "FILES", lines, c);
      break;
    case MarginView::Note:
      evidence_lines(unfolded ? &desk.page_comments : nullptr, "NOTES", lines, c);
      break;
    case MarginView::Prop:
      evidence_lines(unfolded ? &desk.page_properties : nullptr, "PROPERTIES", lines, c);
      break;
  }
  return lines;
}

void draw_proof_margin(ProofDesk& desk, term::Buffer& buf, term::Rect area, bool color_enabled, bool overlay) {
  term::Text body = margin_view_lines(desk, color_enabled);
  term::Line tabs = margin_tab_line(desk.margin_view, color_enabled);
  // In the fixed pane the tabs are the first lines of the text itself; the overlay passes them as
  // a header, so they stay put while the body scrolls.
  if (!overlay) {
    term::Text lines;
    lines.reserve(body.size() + 2);
    lines.push_back(std::move(tabs));
    lines.emplace_back("");
    for (term::Line& line : body) lines.push_back(std::move(line));
    term::Paragraph(std::move(lines))
        .wrap(term::Wrap{false})
        .block(margin_block(color_enabled, false))
        .render(area, buf);
    return;
  }
  desk.side_scroll_max = draw_scroll_panel(buf, area, margin_block(color_enabled, true), term::Text{std::move(tabs)},
                                           std::move(body), desk.side_scroll, color_enabled);
  // The bound depends on the wrapped text and the panel's size, so it is known only after drawing.
  // A panel with no inner room returns 0, which also resets the scroll.
  desk.side_scroll = std::min(desk.side_scroll, desk.side_scroll_max);
}

}  // namespace velmora::tui
