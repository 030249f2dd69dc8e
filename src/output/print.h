// Result printers: pretty JSON, plain lines, bordered text tables, status
// lines, the list envelope and the `--fields` projection.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/format.h"
#include "records/error.h"
#include "records/json.h"

namespace velmora {

// Pretty JSON of a dynamic value: two spaces per level, ": " between key and
// value, object keys in ascending order. Text that is not valid UTF-8 is
// refused (returned as an error) rather than altered.
Result<std::string> pretty_json(const nlohmann::json& value);

// Writes an already serialised JSON document followed by "\n" on standard
// output in one piece.
Status print_json_text(std::string_view json_text);

// Writes one typed record (or list of records) as pretty JSON in its
// declaration order, followed by "\n", on standard output; nothing is
// written when it cannot be serialised.
template <class T>
Status print_json(const T& record) {
  VM_TRY(text, json::to_pretty_json(record));
  return print_json_text(text);
}

// Writes a dynamic JSON value as pretty JSON followed by "\n" on standard
// output; nothing is written when it cannot be serialised.
Status print_json_value(const nlohmann::json& value);

// Writes each text followed by "\n" on standard output, in order.
void print_lines(const std::vector<std::string>& lines);

// The bordered table with a line break after its last line.
std::string render_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows);

// Writes `render_table` on standard output.
void print_table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows);

// An informational line on standard error; nothing with `--quiet`.
void print_status(std::string_view text);

// Text (and "\n") when `use_json_output(format)` is false, else the value
// as pretty JSON. The second form takes the terminal test as given.
Status emit_output(OutputFormat format, const nlohmann::json& value, std::string_view text);
Status emit_output(OutputFormat format, const nlohmann::json& value, std::string_view text,
                   bool stdout_is_terminal);

// The `--fields` projection: without a field list the items come back
// unchanged; otherwise each object item keeps only the keys named in the
// comma-separated list (pieces trimmed, matched exactly), and other items
// pass unchanged.
std::vector<nlohmann::json> select_fields(std::vector<nlohmann::json> items,
                                          const std::optional<std::string>& fields);
nlohmann::json project_fields(const nlohmann::json& item, const std::vector<std::string>& fields);

// {"items": [...], "limit": L, "offset": O, "total": T} as pretty JSON.
nlohmann::json list_envelope(std::vector<nlohmann::json> items, std::uint64_t total,
                             std::uint64_t limit, std::uint64_t offset);
Status print_list_envelope(std::vector<nlohmann::json> items, std::uint64_t total,
                           std::uint64_t limit, std::uint64_t offset);

}  // namespace velmora
