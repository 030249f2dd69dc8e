// Small fixtures for drawing tests: a desk with folio rows or marks, and a
// frame rendered into a buffer read back as text rows.
#pragma once

#include "tui/desk/state.h"
#include "tui/draw/desk_frame.h"
#include "tui/term/buffer.h"
#include "tui/term/frame.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tui::testing {

inline ContentRecord page_record(std::string id, std::string title, std::string status = "current") {
  ContentRecord r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.status = std::move(status);
  return r;
}

// The path is built from item.title because title has already been moved from: "Home" gives
// docs/Home/index.md, which the galley's change lines print.
inline PlanItem plan_item(PlanAction action, std::string title, std::string details = "details") {
  PlanItem item;
  item.action = action;
  item.title = std::move(title);
  item.details = std::move(details);
  item.path = "docs/" + item.title + "/index.md";
  return item;
}

// Sets no path, unlike review_desk, and leaves browse_loaded as new_proof_desk made it.
inline ProofDesk browse_desk() {
  DeskOptions options;
  options.profile_name = "work";
  options.base_url = "https://example.test/wiki/";
  ProofDesk desk = new_proof_desk(options);
  desk.status = status_message(StatusTone::Info, "Indexing visible spaces...");
  return desk;
}

// Ids count from 100 and titles from 1, so row 0 is id 100, "Page 1". With zero rows the folio
// counts as loaded but nothing is selected here.
inline ProofDesk loaded_browse_desk(std::size_t rows = 3) {
  ProofDesk desk = browse_desk();
  desk.browse_loaded = true;
  SpaceRecord space;
  space.id = "1";
  space.key = "DOC";
  space.name = "Docs";
  desk.selected_space = space;
  for (std::size_t i = 0; i < rows; ++i) {
    desk.folio_rows.push_back(FolioRow{page_record(std::to_string(100 + i), "Page " + std::to_string(i + 1)), 0});
  }
  if (rows > 0) desk.folio_state.select(0);
  return desk;
}

inline ProofDesk review_desk(std::vector<PlanItem> marks) {
  DeskOptions options;
  options.profile_name = "work";
  options.base_url = "https://example.test";
  options.path = "/tmp/proof";
  ProofDesk desk = new_proof_desk(options);
  desk.marks = std::move(marks);
  // Tests desk.marks, since the parameter was moved from on the line above.
  if (!desk.marks.empty()) desk.marks_state.select(0);
  return desk;
}

// Owns its buffer, so the rows stay readable after the frame is gone.
struct Drawn {
  term::Buffer buffer;
  std::optional<term::Position> cursor;

  std::vector<std::string> rows() const { return buffer.lines(); }
  std::string row(std::uint16_t y) const { return buffer.lines().at(y); }
  std::string all() const {
    std::string out;
    for (const std::string& r : buffer.lines()) out += r + "\n";
    return out;
  }
  // Rows are joined with newlines, so a phrase wrapped over two rows is not found.
  bool contains(std::string_view text) const { return all().find(text) != std::string::npos; }
};

// The desk is not const because panes write back to it, as draw_folio_pane does with the
// selection. The cursor is copied out before the frame ends.
inline Drawn draw(ProofDesk& desk, std::uint16_t width, std::uint16_t height) {
  Drawn out{term::Buffer(term::Rect{0, 0, width, height}), std::nullopt};
  term::Frame frame(out.buffer);
  draw_desk(desk, frame);
  out.cursor = frame.cursor_position();
  return out;
}

// Every cell without a colour.
inline bool colourless(const term::Buffer& buf) {
  // Bold and dim do not count: a cell with a modifier but no fg or bg passes.
  for (const term::Cell& cell : buf.content()) {
    if (cell.fg || cell.bg) return false;
  }
  return true;
}

}  // namespace velmora::tui::testing
