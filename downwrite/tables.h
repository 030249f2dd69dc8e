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

// The cell's Markdown on one line, its "|" escaped; `custom` handlers, as
// in the walk the table stands in.
std::string render_table_cell(const Node& cell, std::string_view opaque_marker = {},
                              const HandlerMap* custom = nullptr);

// A pipe table; the table whole as HTML where a pipe table would lose
// something: an attribute on the table or its parts (but what `carried`
// accepts), a caption or column group, header cells beside data cells or
// below the first row, a table in a cell.
class TableHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override;
  void after_handle(StructuredPrinter&) override {}
  bool skip_descendants() const override { return true; }

 protected:
  // Whether the pipe table keeps (or may drop) this attribute of `element`;
  // only "align" on a cell of the first row here.
  virtual bool carried(std::string_view element, std::string_view name, std::string_view value,
                       bool first_row) const;
};

}  // namespace downwrite
