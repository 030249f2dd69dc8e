/*
 * Turns a failure into a report on standard error and a matching process exit code, as a one-line
 * JSON envelope or as plain text. The reports meet in `report_error`, which picks the form and
 * returns the code; `error_category_report` feeds it from a classified `Error`, while
 * `exit_with_error` reaches it through `report_error_plain` and then ends the process. The output
 * mode can also be worked out from the raw command-line arguments. Those come from the copy kept
 * by `record_process_arguments`, or from /proc when nothing was recorded, and a mutex guards that
 * shared copy.
 */
#include "output/errors.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "output/format.h"
#include "output/stream.h"
#include "output/terminal_text.h"
#include "records/error_kinds.h"

namespace velmora {

namespace {

std::mutex g_args_mutex;
// Unset means nothing was recorded. A recorded but empty list is a valid answer and does not
// trigger the /proc fallback.
std::optional<std::vector<std::string>> g_process_args;

// The arguments are separated by NUL bytes: "prog\0-o\0json\0" is cut into "prog", "-o" and
// "json", and the first is dropped. Two NULs in a row give an empty argument, which is kept. A
// file that cannot be opened gives an empty list.
std::vector<std::string> read_proc_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    out.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  if (!out.empty()) out.erase(out.begin());
  return out;
}

}  // namespace

int exit_code_for_kind_name(std::string_view name) {
  if (name == "invalid_input" || name == "confirmation_required" || name == "read_only" ||
      name == "tty_required") {
    return 2;
  }
  if (name == "auth") return 3;
  if (name == "not_found") return 4;
  if (name == "api_error" || name == "network") return 5;
  if (name == "rate_limit") return 6;
  if (name == "conflict") return 7;
  return 1;
}

bool args_request_json(const std::vector<std::string>& args, bool is_terminal) {
  auto requests = [&args](std::string_view value) {
    const std::string joined = fmt::format("-o{}", value);
    const std::string long_form = fmt::format("--output={}", value);
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // The two-word form needs a following argument, so an "-o" in last place matches nothing.
      if ((a == "-o" || a == "--output") && i + 1 < args.size() && args[i + 1] == value) {
        return true;
      }
      if (a == joined || a == long_form) return true;
    }
    return false;
  };
  // Each call scans the whole list, so asking for "text" first makes it win wherever it stands:
  // {"--json", "-o", "text"} gives false.
  if (requests("text")) return false;
  if (requests("json")) return true;
  for (const auto& a : args) {
    if (a == "--json") return true;
  }
  return !is_terminal;
}

void record_process_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::lock_guard<std::mutex> lock(g_args_mutex);
  g_process_args = std::move(args);
}

std::vector<std::string> process_arguments() {
  {
    // The copy is made under the lock, and the inner scope releases it before /proc is read.
    std::lock_guard<std::mutex> lock(g_args_mutex);
    if (g_process_args) return *g_process_args;
  }
  return read_proc_cmdline();
}

bool args_request_json(bool is_terminal) {
  return args_request_json(process_arguments(), is_terminal);
}

std::string error_envelope_line(std::string_view kind_name, std::string_view message,
                                const std::optional<std::string_view>& hint,
                                const nlohmann::json* details) {
  try {
    nlohmann::json body = nlohmann::json::object();
    body["kind"] = std::string(kind_name);
    body["message"] = std::string(message);
    if (hint) body["hint"] = std::string(*hint);
    if (details) body["details"] = *details;
    // `report_error` takes its return value from the same function, so the code in the envelope
    // and the process exit code agree.
    body["exit_code"] = exit_code_for_kind_name(kind_name);
    nlohmann::json envelope = nlohmann::json::object();
    envelope["error"] = std::move(body);
    return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

std::string error_text_report(std::string_view message,
                              const std::optional<std::string_view>& hint) {
  std::string out = "error: ";
  out += sanitize_terminal_text(message);
  out += '\n';
  if (hint) {
    out += "\nTry: ";
    out += sanitize_terminal_text(*hint);
    out += '\n';
  }
  return out;
}

int report_error(std::string_view kind_name, std::string_view message,
                 const std::optional<std::string_view>& hint, const nlohmann::json* details,
                 bool json) {
  const int code = exit_code_for_kind_name(kind_name);
  if (json) {
    std::string line = error_envelope_line(kind_name, message, hint, details);
    line += '\n';
    write_stderr(line);
  } else {
    write_stderr(error_text_report(message, hint));
  }
  return code;
}

int report_error_plain(std::string_view kind_name, std::string_view message,
                       const std::optional<std::string_view>& hint, bool json) {
  return report_error(kind_name, message, hint, nullptr, json);
}

int error_category_report(const Error& error, bool json, const std::vector<std::string>& completed) {
  const ErrorClass c = classify_error_chain(error);
  std::optional<std::string_view> hint;
  if (c.hint) hint = *c.hint;
  const nlohmann::json* details = classified_details(error);
  // Declared out here because `details` may point to it until `report_error` has read it.
  nlohmann::json with_completed;
  if (!completed.empty()) {
    if (!json) {
      for (const std::string& done : completed) write_stderr(done + "\n");
    } else if (details == nullptr || details->is_object()) {
      // Works on a copy, since `details` points to const data: {"line":3} with one completed write
      // "a" becomes {"completed_writes":["a"],"line":3}.
      with_completed = details != nullptr ? *details : nlohmann::json::object();
      with_completed["completed_writes"] = completed;
      details = &with_completed;
    }
  }
  return report_error(cli_error_kind_wire_name(c.kind), error.display(), hint, details, json);
}

void exit_with_error(std::string_view kind_name, std::string_view message,
                     const std::optional<std::string_view>& hint) {
  // Whatever was already printed must reach its reader before the process
  // goes; the report itself is flushed by its writer.
  flush_standard_streams();
  // `JSON_OUTPUT` reads false until it is set, so a failure before that is reported as text.
  const int code = report_error_plain(kind_name, message, hint, JSON_OUTPUT.get());
  flush_standard_streams();
  // `_Exit` runs no static destructors or `atexit` handlers and need not flush stdio, hence the
  // explicit flushes before it.
  std::_Exit(code);
}

}  // namespace velmora
