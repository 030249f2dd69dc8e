/*
 * Maps format names both ways, decides between JSON and text and whether to use colour, and stores
 * the settled choices in the process-wide flags.
 */
#include "output/format.h"

#include <unistd.h>

#include <cstdlib>

namespace velmora {

std::string_view output_format_name(OutputFormat format) {
  switch (format) {
    case OutputFormat::Auto: return "auto";
    case OutputFormat::Text: return "text";
    case OutputFormat::Json: return "json";
  }
  // Reached only by a value outside the enumerators.
  return "auto";
}

std::optional<OutputFormat> parse_output_format(std::string_view text) {
  if (text == "auto") return OutputFormat::Auto;
  if (text == "text") return OutputFormat::Text;
  if (text == "json") return OutputFormat::Json;
  return std::nullopt;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool use_json_output(OutputFormat format, bool is_terminal) {
  switch (format) {
    case OutputFormat::Json: return true;
    case OutputFormat::Text: return false;
    case OutputFormat::Auto: return !is_terminal;
  }
  return !is_terminal;
}

bool use_json_output(OutputFormat format) {
  // An explicit format ignores the terminal argument, so the `true` is a filler and the terminal
  // is queried for `Auto` alone.
  if (format != OutputFormat::Auto) return use_json_output(format, true);
  return use_json_output(format, stdout_is_terminal());
}

void settle_output_flags(OutputFormat effective_format, bool quiet, bool no_color) {
  // Each flag keeps its first value, so a second call changes nothing.
  JSON_OUTPUT.set(use_json_output(effective_format));
  QUIET.set(quiet);
  COLOR_DISABLED.set(no_color);
}

bool use_color(bool color_disabled, bool is_terminal, const char* no_color_env) {
  return !color_disabled && is_terminal && no_color_env == nullptr;
}

bool use_color() {
  // `getenv` returns null only when the variable is unset, so an empty NO_COLOR still counts.
  return use_color(COLOR_DISABLED.get(), stdout_is_terminal(), std::getenv("NO_COLOR"));
}

}  // namespace velmora
