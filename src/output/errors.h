// The error model's constructors and context helpers, the classification
// of an error chain, and the error report the process ends with.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace velmora {

// Hint given to every failure of the HTTP client.
inline constexpr std::string_view kConnectivityHint = "run `velmora doctor` to check connectivity";

// --- Constructors: each returns an error holding a fresh `CliError`
// without details.
Error cli_error(CliErrorKind kind, std::string_view message);
Error cli_error_with_hint(CliErrorKind kind, std::string_view message, std::string_view hint);
Error cli_error_with_hint(CliErrorKind kind, std::string&& message, std::string_view hint);
inline Error cli_error_with_hint(CliErrorKind kind, const char* message, std::string_view hint) {
  return cli_error_with_hint(kind, std::string_view(message), hint);
}
// 401/403 Auth, 404 NotFound, 409 Conflict, 429 RateLimit, else Api.
CliErrorKind kind_for_http_status(int status);
Error api_status_error(int status, std::string message);

// --- Context around file-system and parse failures; the cause stays in the
// chain.
template <class T>
Result<T> with_read_context(Result<T> result, const std::filesystem::path& path) {
  return std::move(result).context(fmt::format("failed to read {}", path.string()));
}
template <class T>
Result<T> with_parse_context(Result<T> result, const std::filesystem::path& path) {
  return std::move(result).context(fmt::format("failed to parse {}", path.string()));
}

// --- Classification.
struct ErrorClass {
  CliErrorKind kind = CliErrorKind::Unexpected;
  std::optional<std::string> hint;
};

// The kind and hint of the first cause, outermost first, that tells one: a
// `CliError`, an HTTP-client failure (Network for connection failures and
// time-outs, Api otherwise, both with `kConnectivityHint`) or a file-system
// "not found"; Unexpected when none does.
ErrorClass classify_error_chain(const Error& error);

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

// The final report of a failed command; returns its exit code.
int error_category_report(const Error& error, bool json);

// Reports in the mode of `JSON_OUTPUT`, flushes everything already printed
// and ends the process with the report's exit code.
[[noreturn]] void exit_with_error(std::string_view kind_name, std::string_view message,
                                  const std::optional<std::string_view>& hint);

}  // namespace velmora
