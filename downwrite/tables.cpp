#include "downwrite/tables.h"

#include "downwrite/dummy.h"

#include <algorithm>

namespace downwrite {

namespace {

// Tables nested deeper than this are kept as HTML. A nested table's text
// fills its row and, as wide again, the separator below it, so every level
// doubles the width of the lines around it; each level also costs a level
// of the call stack.
constexpr int kMaxTableNesting = 6;
// Cells are padded to line the columns up only to this width: one long cell
// would otherwise widen every line of its column.
constexpr std::size_t kMaxPaddedWidth = 40;
thread_local int table_nesting = 0;

struct NestingGuard {
  NestingGuard() { ++table_nesting; }
  ~NestingGuard() { --table_nesting; }
};

bool is_named(const Node& node, std::string_view name) {
  return is_element(node) && node_name(node) == name;
}

}  // namespace

std::vector<const Node*> collect_table_rows(const Node& node) {
  std::vector<const Node*> rows;
  // Depth first in document order, without recursion.
  std::vector<std::pair<const GumboVector*, unsigned>> stack;
  if (const GumboVector* kids = node_children(node)) stack.push_back({kids, 0});
  while (!stack.empty()) {
    auto& [kids, index] = stack.back();
    if (index >= kids->length) {
      stack.pop_back();
      continue;
    }
    const Node& child = *static_cast<const Node*>(kids->data[index++]);
    if (!is_element(child)) continue;
    const std::string name = node_name(child);
    if (name == "tr") rows.push_back(&child);
    // A nested table is printed inside its cell, not as rows of this one.
    if (name == "table") continue;
    if (const GumboVector* grand = node_children(child)) stack.push_back({grand, 0});
  }
  return rows;
}

std::vector<const Node*> collect_row_cells(const Node& row) {
  std::vector<const Node*> cells;
  if (const GumboVector* kids = node_children(row)) {
    for (unsigned i = 0; i < kids->length; ++i) {
      const Node& child = *static_cast<const Node*>(kids->data[i]);
      if (is_named(child, "td") || is_named(child, "th")) cells.push_back(&child);
    }
  }
  return cells;
}

std::string render_table_cell(const Node& cell) {
  StructuredPrinter printer;
  walk(cell, printer, HandlerMap{});
  const std::string tidy = tidy_markdown(printer.markdown);
  std::string out;
  out.reserve(tidy.size() + 8);
  for (char c : tidy) {
    if (c == '\n') {
      out += "<br/>";
    } else if (c == '|') {
      out += "\\|";  // a bare pipe would split the cell
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string pad_table_cell(std::optional<std::string_view> text, std::size_t width) {
  if (!text) return std::string(width, ' ');
  const std::size_t chars = char_count(*text);
  const std::size_t d = width > chars ? width - chars : 0;
  std::string out;
  out.reserve(text->size() + d);
  if (d == 1) {
    out.append(*text);
    out.push_back(' ');
    return out;
  }
  out.append(d / 2, ' ');
  out.append(*text);
  out.append(d - d / 2, ' ');
  return out;
}

void TableHandler::handle(const Node& node, StructuredPrinter& printer) {
  if (table_nesting >= kMaxTableNesting) {
    IdentityHandler().handle(node, printer);
    return;
  }
  NestingGuard guard;
  const std::vector<const Node*> rows = collect_table_rows(node);
  if (rows.empty()) return;

  // Each cell is rendered once; the widths and the lines reuse the text.
  std::vector<std::vector<const Node*>> cells;
  std::vector<std::vector<std::string>> texts;
  cells.reserve(rows.size());
  texts.reserve(rows.size());
  std::size_t columns = 0;
  for (const Node* row : rows) {
    cells.push_back(collect_row_cells(*row));
    columns = std::max(columns, cells.back().size());
    std::vector<std::string> row_texts;
    row_texts.reserve(cells.back().size());
    for (const Node* cell : cells.back()) row_texts.push_back(render_table_cell(*cell));
    texts.push_back(std::move(row_texts));
  }

  std::vector<std::size_t> widths(columns, 3);
  for (const auto& row_texts : texts) {
    for (std::size_t i = 0; i < row_texts.size(); ++i) widths[i] = std::max(widths[i], char_count(row_texts[i]));
  }
  for (std::size_t& w : widths) w = std::min(w, kMaxPaddedWidth);

  std::string table;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    table += '|';
    // Below the header a short row ends with its last cell, as Markdown fills
    // the rest: padding it to the widest row could cost rows times columns.
    const std::size_t written = r == 0 ? columns : texts[r].size();
    for (std::size_t i = 0; i < written; ++i) {
      std::optional<std::string_view> text;
      if (i < texts[r].size()) text = texts[r][i];
      table += pad_table_cell(text, widths[i]);
      table += '|';
    }
    table += '\n';
    if (r != 0) continue;
    table += '|';
    for (std::size_t i = 0; i < columns; ++i) {
      const std::size_t w = widths[i];
      std::optional<std::string> align;
      if (i < cells[0].size()) align = get_tag_attr(*cells[0][i], "align");
      if (align == "left") {
        table += ':';
        table.append(w - 1, '-');
      } else if (align == "right") {
        table.append(w - 1, '-');
        table += ':';
      } else if (align == "center") {
        table += ':';
        table.append(w - 2, '-');
        table += ':';
      } else {
        table.append(w, '-');
      }
      table += '|';
    }
    table += '\n';
  }
  printer.append_str("\n\n");
  printer.append_str(table);
}

}  // namespace downwrite
