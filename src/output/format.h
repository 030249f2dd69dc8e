// The output format a command prints in, and the process-wide output flags.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

namespace velmora {

// The value of `--output`/`-o`. `Auto` is resolved only when printing:
// JSON exactly when standard output is not a terminal.
enum class OutputFormat { Auto, Text, Json };

std::string_view output_format_name(OutputFormat format);  // "auto", "text", "json"
std::optional<OutputFormat> parse_output_format(std::string_view text);

// A process-wide flag that the dispatcher settles once before a command runs.
// Only the first write takes effect, so no command can change it under
// another reader.
class ProcessFlag {
 public:
  bool get() const { return value_.load(std::memory_order_acquire); }
  explicit operator bool() const { return get(); }
  // Returns false (and changes nothing) when the flag was already written.
  bool set(bool value) {
    bool expected = false;
    if (!written_.compare_exchange_strong(expected, true)) return false;
    value_.store(value, std::memory_order_release);
    return true;
  }
  bool written() const { return written_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> value_{false};
  std::atomic<bool> written_{false};
};

// True when errors outside a format-aware printer should be JSON
// (`exit_with_error`).
inline ProcessFlag JSON_OUTPUT;
// `--quiet`: status lines are left out.
inline ProcessFlag QUIET;
// `--no-color`.
inline ProcessFlag COLOR_DISABLED;

// Whether descriptor 1 is a terminal.
bool stdout_is_terminal();

// `Json` true, `Text` false, `Auto` true exactly when standard output is not
// a terminal. The second form takes the terminal test as given.
bool use_json_output(OutputFormat format);
bool use_json_output(OutputFormat format, bool stdout_is_terminal);

// Writes the three flags from the effective format and the global options.
void settle_output_flags(OutputFormat effective_format, bool quiet, bool no_color);

// ANSI colour only when `--no-color` is absent, standard output is a
// terminal and NO_COLOR is unset (set to anything, the empty text included,
// turns colour off). The second form takes its inputs as given.
bool use_color();
bool use_color(bool color_disabled, bool stdout_is_terminal, const char* no_color_env);

}  // namespace velmora
