#include "downwrite/tables.h"

#include "downwrite/dummy.h"

#include <algorithm>
#include <functional>

namespace downwrite {

namespace {

// Tables nested deeper than this are kept as HTML. A nested table's text
// fills its row and, as wide again, the separator below it, so every level
// doubles the width of the lines around it; each level also costs a level
// of the call stack.
constexpr int kMaxTableNesting = 6;
thread_local int table_nesting = 0;

struct NestingGuard {
  NestingGuard() { ++table_nesting; }
  ~NestingGuard() { --table_nesting; }
};

const HandlerMap& no_handlers() {
  static const HandlerMap none;
  return none;
}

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

namespace {

// The text of a cell without the backslashes a block inside it (a
// paragraph) put before markers at the start of its lines: a cell's lines
// stand in its row, where no marker opens anything. A literal backslash is
// written doubled, so a single one at a line's start is such an escape.
std::string without_line_start_escapes(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    std::size_t at = from;
    while (at < end && text[at] == ' ') ++at;
    std::size_t digits = at;
    while (digits < end && digits - at < 9 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const auto escapes = [&](std::size_t i, std::string_view markers) {
      return i + 1 < end && text[i] == '\\' && markers.find(text[i + 1]) != std::string_view::npos;
    };
    std::size_t skip = std::string::npos;
    if (escapes(at, "=>+-#")) skip = at;
    else if (digits > at && escapes(digits, ".)")) skip = digits;
    for (std::size_t i = from; i < end; ++i)
      if (i != skip) out.push_back(text[i]);
    from = end;
  }
  return out;
}

}  // namespace

std::string render_table_cell(const Node& cell, std::string_view opaque_marker, const HandlerMap* custom) {
  StructuredPrinter printer;
  printer.opaque_marker = opaque_marker;
  // A cell's text stands in its row: its start is no line start, where
  // markers would want escaping.
  printer.markdown = "|";
  walk(cell, printer, custom != nullptr ? *custom : no_handlers());
  const std::string tidy = without_line_start_escapes(tidy_markdown(std::string_view(printer.markdown).substr(1)));
  std::string out;
  out.reserve(tidy.size() + 8);
  for (char c : tidy) {
    if (c == '\n') {
      // As the storage converter writes a line break in a cell: spaces
      // before it show nothing.
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += "<br />";
    } else if (c == '|') {
      out += "\\|";  // a bare pipe would split the cell
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool TableHandler::carried(std::string_view element, std::string_view name, std::string_view,
                           bool first_row) const {
  return first_row && name == "align" && (element == "td" || element == "th");
}

namespace {

bool carries_all(const Node& element, const std::string& name, bool first_row,
                 const std::function<bool(std::string_view, std::string_view, std::string_view, bool)>& carried) {
  const GumboVector& attrs = element.v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (!carried(name, a->name ? a->name : "", a->value ? a->value : "", first_row)) return false;
  }
  return true;
}

// Whether a table stands below `node`.
bool holds_table(const Node& node) {
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node& n = *stack.back();
    stack.pop_back();
    if (&n != &node && is_element(n) && n.v.element.tag == GUMBO_TAG_TABLE) return true;
    if (const GumboVector* kids = node_children(n)) {
      for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const Node*>(kids->data[i]));
    }
  }
  return false;
}

// Whether a pipe table says all the table says.
bool pipe_table_carries(const Node& table, const std::vector<const Node*>& rows,
                        const std::function<bool(std::string_view, std::string_view, std::string_view, bool)>& carried) {
  if (!carries_all(table, "table", false, carried)) return false;
  std::vector<const Node*> stack;
  if (const GumboVector* kids = node_children(table)) {
    for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const Node*>(kids->data[i]));
  }
  while (!stack.empty()) {
    const Node& n = *stack.back();
    stack.pop_back();
    if (!is_element(n)) continue;
    const std::string name = node_name(n);
    if (name == "caption" || name == "colgroup" || name == "col") return false;
    if (name == "tbody" || name == "thead" || name == "tfoot") {
      if (!carries_all(n, name, false, carried)) return false;
      if (const GumboVector* kids = node_children(n)) {
        for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const Node*>(kids->data[i]));
      }
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!carries_all(*rows[r], "tr", r == 0, carried)) return false;
    const std::vector<const Node*> cells = collect_row_cells(*rows[r]);
    bool header = false, data = false;
    for (const Node* cell : cells) {
      const std::string name = node_name(*cell);
      (name == "th" ? header : data) = true;
      if (!carries_all(*cell, name, r == 0, carried)) return false;
      // A pipe table holds no table in a cell.
      if (holds_table(*cell)) return false;
    }
    if (header && (data || r > 0)) return false;
  }
  return true;
}

// The table's tags on lines of their own, each cell's content as Markdown
// between them: the form of a table no pipe table carries whose cells hold
// what raw HTML cannot (the printer's opaque marker).
void write_table_as_tags(const Node& node, StructuredPrinter& printer) {
  const std::string name = node_name(node);
  if (name == "colgroup" || name == "col") {
    write_block_html(node, printer);
    return;
  }
  HtmlCherryPickHandler tags(true);
  tags.handle(node, printer);
  if (name == "td" || name == "th" || name == "caption") {
    StructuredPrinter cell;
    cell.opaque_marker = printer.opaque_marker;
    walk(node, cell, printer.custom != nullptr ? *printer.custom : no_handlers());
    printer.append_str(tidy_markdown(cell.markdown));
  } else if (const GumboVector* kids = node_children(node)) {
    for (unsigned i = 0; i < kids->length; ++i) {
      const Node& kid = *static_cast<const Node*>(kids->data[i]);
      if (is_element(kid)) write_table_as_tags(kid, printer);
    }
  }
  tags.after_handle(printer);
}

}  // namespace

void TableHandler::handle(const Node& node, StructuredPrinter& printer) {
  if (table_nesting >= kMaxTableNesting) {
    IdentityHandler().handle(node, printer);
    return;
  }
  NestingGuard guard;
  const std::vector<const Node*> rows = collect_table_rows(node);
  if (rows.empty()) return;
  if (!pipe_table_carries(node, rows, [this](std::string_view e, std::string_view n, std::string_view v, bool f) {
        return carried(e, n, v, f);
      })) {
    if (holds_text(node, printer.opaque_marker)) {
      write_table_as_tags(node, printer);
    } else {
      write_block_html(node, printer);
    }
    return;
  }

  // Each cell is rendered once.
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
    for (const Node* cell : cells.back()) {
      row_texts.push_back(render_table_cell(*cell, printer.opaque_marker, printer.custom));
    }
    texts.push_back(std::move(row_texts));
  }

  // Rows without a cell have no pipe table.
  if (columns == 0) {
    if (!holds_text(node, printer.opaque_marker)) write_block_html(node, printer);
    return;
  }

  // Rows below the header are filled up to its width, as Markdown reads
  // them, unless that would cost more than the table's own text: padding
  // a long column of short rows to a wide header grows as rows times columns.
  std::size_t text_size = 0, missing = 0;
  for (const auto& row_texts : texts) {
    for (const std::string& t : row_texts) text_size += t.size() + 3;
    missing += columns - row_texts.size();
  }
  const bool fill = missing * 3 <= text_size + 64;

  // Written as the storage converter writes its tables: one space inside
  // each pipe, no padding, "---" under each header cell.
  std::string table;
  table.reserve(text_size + missing * 3 + 8 * columns + 2 * texts.size());
  for (std::size_t r = 0; r < texts.size(); ++r) {
    table += '|';
    const std::size_t written = r == 0 || fill ? columns : texts[r].size();
    for (std::size_t i = 0; i < written; ++i) {
      table += ' ';
      if (i < texts[r].size()) table += texts[r][i];
      table += " |";
    }
    table += '\n';
    if (r != 0) continue;
    table += '|';
    for (std::size_t i = 0; i < columns; ++i) {
      std::optional<std::string> align;
      if (i < cells[0].size()) align = get_tag_attr(*cells[0][i], "align");
      if (align == "left") table += " :--- |";
      else if (align == "right") table += " ---: |";
      else if (align == "center") table += " :---: |";
      else table += " --- |";
    }
    table += '\n';
  }
  printer.append_str("\n\n");
  printer.append_str(table);
  // Text right under the table would be read as one more row.
  printer.append_str("\n");
}

}  // namespace downwrite
