/*
 * Renders results as pretty JSON, plain lines or bordered tables on standard output, and status
 * lines on standard error. Each printer builds its whole text first and hands it to the stream
 * writer in one call. JSON values pass through `pretty_json` before `print_json_text` writes them,
 * while plain text, table cells and status lines pass through `sanitize_terminal_text`. Tables
 * take two passes: every cell is split into lines and measured, then rules and rows are drawn with
 * the final column widths. `select_fields` and `list_envelope` only reshape JSON and print
 * nothing.
 */
#include "output/print.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "output/stream.h"
#include "output/terminal_text.h"

namespace velmora {

namespace {

// One border set for every table.
constexpr std::string_view kLeft = "│";
constexpr std::string_view kRight = "│";
constexpr std::string_view kTop = "─";
constexpr std::string_view kBottom = "─";
constexpr std::string_view kHeaderLeft = "╞";
constexpr std::string_view kHeaderLine = "═";
constexpr std::string_view kHeaderMiddle = "╪";
constexpr std::string_view kHeaderRight = "╡";
constexpr std::string_view kVertical = "┆";
constexpr std::string_view kRowLine = "╌";
constexpr std::string_view kMiddle = "┼";
constexpr std::string_view kLeftIntersection = "├";
constexpr std::string_view kRightIntersection = "┤";
constexpr std::string_view kTopIntersection = "┬";
constexpr std::string_view kBottomIntersection = "┴";
constexpr std::string_view kTopLeft = "┌";
constexpr std::string_view kTopRight = "┐";
constexpr std::string_view kBottomLeft = "└";
constexpr std::string_view kBottomRight = "┘";

using CellLines = std::vector<std::string>;

// A cell's lines, split the way text lines are: a final line break does not
// open another line; an empty cell is one empty line.
CellLines cell_lines(std::string_view raw) {
  // Sanitising comes before splitting and measuring, so the column widths are computed from the
  // text that is really printed. "a\n\nb" gives three lines, the middle one empty.
  const std::string text = sanitize_terminal_text(raw);
  CellLines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  // The border pieces take several bytes each in UTF-8, so the size is counted in bytes, not in
  // characters.
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Draws one horizontal line. The 2 added to each width covers the space `append_row` puts on
// either side of a cell, so the two must change together: widths 3 and 1 give runs of 5 and 3 fill
// pieces with one join between them.
std::string rule(const std::vector<std::size_t>& widths, std::string_view left,
                 std::string_view fill, std::string_view join, std::string_view right) {
  std::string out(left);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) out += join;
    out += repeat(fill, widths[c] + 2);
  }
  out += right;
  out += '\n';
  return out;
}

// Prints a row as many terminal lines high as its tallest cell, filling shorter cells with blanks.
// `row` must hold at least as many cells as `widths`, because `row[c]` is not checked; `split_row`
// in `render_table` ensures that.
void append_row(std::string& out, const std::vector<CellLines>& row,
                const std::vector<std::size_t>& widths) {
  std::size_t height = 1;
  for (const auto& cell : row) height = std::max(height, cell.size());
  for (std::size_t line = 0; line < height; ++line) {
    out += kLeft;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      if (c > 0) out += kVertical;
      // A named string lets `text` bind by reference in both cases, without copying the cell line.
      const std::string empty;
      const std::string& text = line < row[c].size() ? row[c][line] : empty;
      out += ' ';
      out += text;
      // Pads by display width, not by bytes. Width 5 and "abc" give 5 - 3 + 1 = 3 spaces: two of
      // fill and one of margin. The subtraction is unsigned, so a width must never be below that
      // of a line in its column.
      out.append(widths[c] - display_width(text) + 1, ' ');
    }
    out += kRight;
    out += '\n';
  }
}

// The result is a view into `s` and lives no longer than its text; input of white space alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

Result<std::string> pretty_json(const nlohmann::json& value) {
  try {
    // With `strict`, `dump` throws on invalid UTF-8, and the catch below turns that into an
    // `Error`.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return Error(fmt::format("failed to serialise JSON output: {}", e.what()));
  }
}

Status print_json_text(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + 1);
  out.append(json_text);
  out += '\n';
  return write_stdout(out);
}

Status print_json_value(const nlohmann::json& value) {
  VM_TRY(text, pretty_json(value));
  return print_json_text(text);
}

void print_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += sanitize_terminal_text(line);
    out += '\n';
  }
  (void)write_stdout(out);
}

std::string render_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows) {
  std::size_t columns = headers.size();
  // The widest row sets the column count, header or not: two headers and a row of three cells give
  // three columns, the third with an empty header. No columns at all gives an empty string.
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0) return {};

  auto split_row = [columns](const std::vector<std::string>& cells) {
    // Missing cells start as one empty line, so every row has exactly `columns` cells, as
    // `append_row` needs.
    std::vector<CellLines> out(columns, CellLines(1));
    for (std::size_t c = 0; c < cells.size(); ++c) out[c] = cell_lines(cells[c]);
    return out;
  };
  const std::vector<CellLines> header = split_row(headers);
  std::vector<std::vector<CellLines>> body;
  body.reserve(rows.size());
  for (const auto& row : rows) body.push_back(split_row(row));

  // Each width is that of the longest single line in the column, header included. All rows must be
  // measured before the first rule is drawn.
  std::vector<std::size_t> widths(columns, 0);
  auto widen = [&widths](const std::vector<CellLines>& row) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      for (const auto& line : row[c]) widths[c] = std::max(widths[c], display_width(line));
    }
  };
  widen(header);
  for (const auto& row : body) widen(row);

  std::string out = rule(widths, kTopLeft, kTop, kTopIntersection, kTopRight);
  append_row(out, header, widths);
  out += rule(widths, kHeaderLeft, kHeaderLine, kHeaderMiddle, kHeaderRight);
  for (std::size_t r = 0; r < body.size(); ++r) {
    // Rules go only between body rows, so three rows get two. With no rows the bottom border
    // follows the header rule directly.
    if (r > 0) out += rule(widths, kLeftIntersection, kRowLine, kMiddle, kRightIntersection);
    append_row(out, body[r], widths);
  }
  out += rule(widths, kBottomLeft, kBottom, kBottomIntersection, kBottomRight);
  return out;
}

void print_table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows) {
  (void)write_stdout(render_table(headers, rows));
}

void print_status(std::string_view text) {
  if (QUIET.get()) return;
  std::string out = sanitize_terminal_text(text);
  out += '\n';
  write_stderr(out);
}

Status emit_output(OutputFormat format, const nlohmann::json& value, std::string_view text,
                   bool is_terminal) {
  // Only one of `value` and `text` is used, depending on the mode.
  if (use_json_output(format, is_terminal)) return print_json_value(value);
  std::string out = sanitize_terminal_text(text);
  out += '\n';
  return write_stdout(out);
}

Status emit_output(OutputFormat format, const nlohmann::json& value, std::string_view text) {
  // The terminal is queried only for `Auto`; otherwise the format decides alone and the `true` has
  // no effect.
  return emit_output(format, value, text,
                     format == OutputFormat::Auto ? stdout_is_terminal() : true);
}

nlohmann::json project_fields(const nlohmann::json& item, const std::vector<std::string>& fields) {
  if (!item.is_object()) return item;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& field : fields) {
    const auto it = item.find(field);
    // A missing key is left out, not set to null: {"a":1,"b":2} with fields "a" and "c" gives
    // {"a":1}. A field named twice just writes the same value again.
    if (it != item.end()) out[field] = *it;
  }
  return out;
}

std::vector<nlohmann::json> select_fields(std::vector<nlohmann::json> items,
                                          const std::optional<std::string>& fields) {
  if (!fields) return items;
  std::vector<std::string> pieces;
  std::string_view rest = *fields;
  // Runs at least once and keeps empty pieces: "id, title" gives "id" and "title", and an empty
  // list gives one empty piece, which matches only a key that is itself empty.
  while (true) {
    const std::size_t comma = rest.find(',');
    // On the last piece `comma` is `npos`, and `substr` then takes all that remains.
    pieces.emplace_back(trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (auto& item : items) item = project_fields(item, pieces);
  return items;
}

nlohmann::json list_envelope(std::vector<nlohmann::json> items, std::uint64_t total,
                             std::uint64_t limit, std::uint64_t offset) {
  nlohmann::json envelope = nlohmann::json::object();
  // Created up front so that an empty list prints as [] and not as null.
  envelope["items"] = nlohmann::json::array();
  for (auto& item : items) envelope["items"].push_back(std::move(item));
  // `total` is stored as passed and not derived from `items`, so it can differ from the number of
  // items in the envelope.
  envelope["total"] = total;
  envelope["limit"] = limit;
  envelope["offset"] = offset;
  return envelope;
}

Status print_list_envelope(std::vector<nlohmann::json> items, std::uint64_t total,
                           std::uint64_t limit, std::uint64_t offset) {
  return print_json_value(list_envelope(std::move(items), total, limit, offset));
}

}  // namespace velmora
