// Pipe tables.
#pragma once

#include "downwrite/lib.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace downwrite {

// Every "tr" below `node` in document order, through "thead", "tbody" and
// other wrappers, but not the rows of tables nested in cells.
std::vector<const Node*> collect_table_rows(const Node& node);

// The "td" and "th" children of a row.
std::vector<const Node*> collect_row_cells(const Node& row);

// The cell's Markdown on one line, its "|" escaped.
std::string render_table_cell(const Node& cell);

class TableHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter&) override {}
  bool skip_descendants() const override { return true; }
};

}  // namespace downwrite
