// The error report the process ends with and the exit code of each error
// kind; building and classifying errors is `records/error_kinds.h`.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace velmora {

// Exit code of a wire name: 2, 3, 4, 5, 6, 7, or 1 for anything else.
int exit_code_for_kind_name(std::string_view kind_name);
inline int exit_code_for_kind(CliErrorKind kind) {
  return exit_code_for_kind_name(cli_error_kind_wire_name(kind));
}

// --- Error output mode: true = JSON. "-o"/"--output" followed by "text" or
// "json", "-otext", "-ojson", "--output=text", "--output=json" and "--json"
// count; a text request wins; without one, JSON exactly when standard output
// is not a terminal. `arguments` excludes the program name; the second form
// reads the process's own arguments.
bool args_request_json(const std::vector<std::string>& arguments, bool stdout_is_terminal);
bool args_request_json(bool stdout_is_terminal);

// Keeps argv for `process_arguments` (called once by `main`).
void record_process_arguments(int argc, const char* const* argv);
// The process arguments without the program name.
std::vector<std::string> process_arguments();

// --- Reports on standard error.

// The envelope line without its line break:
// {"error":{"details":...,"exit_code":N,"hint":"...","kind":"...","message":"..."}}.
// Invalid UTF-8 is replaced with U+FFFD so the report is never lost.
std::string error_envelope_line(std::string_view kind_name, std::string_view message,
                                const std::optional<std::string_view>& hint,
                                const nlohmann::json* details);
// "error: M\n", plus "\nTry: H\n" with a hint; outside text is sanitised.
std::string error_text_report(std::string_view message,
                              const std::optional<std::string_view>& hint);

int report_error(std::string_view kind_name, std::string_view message,
                 const std::optional<std::string_view>& hint, const nlohmann::json* details,
                 bool json);
int report_error_plain(std::string_view kind_name, std::string_view message,
                       const std::optional<std::string_view>& hint, bool json);

// The final report of a failed command; returns its exit code. What the
// command changed before it failed (`completed`, see note_completed_write)
// stays reported: in text, one line each ahead of the error; in JSON,
// under "completed_writes" in the details, so the report stays one line.
int error_category_report(const Error& error, bool json, const std::vector<std::string>& completed = {});

// Reports in the mode of `JSON_OUTPUT`, flushes everything already printed
// and ends the process with the report's exit code.
[[noreturn]] void exit_with_error(std::string_view kind_name, std::string_view message,
                                  const std::optional<std::string_view>& hint);

}  // namespace velmora
