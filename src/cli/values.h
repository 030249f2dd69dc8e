// Value enumerations of the command line and the program's own value checks.
// Every check takes the text as typed and either yields the typed value or
// a plain message that the parser wraps into its invalid-value error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class SearchContentType { Page, Blog };
enum class BodyFormat { Markdown, Storage };
enum class CompletionShell { Bash, Elvish, Fish, Powershell, Zsh };

// Possible value texts, in declared order (the order of help and errors).
const std::vector<std::string>& search_content_type_values();
const std::vector<std::string>& body_format_values();
const std::vector<std::string>& completion_shell_values();
const std::vector<std::string>& provider_kind_values();
const std::vector<std::string>& output_format_values();
const std::vector<std::string>& content_status_values();  // current, draft
const std::vector<std::string>& auth_type_values();       // basic, bearer
const std::vector<std::string>& token_kind_values();      // scoped, classic

std::string_view search_content_type_name(SearchContentType value);
std::string_view body_format_name(BodyFormat value);
std::string_view completion_shell_name(CompletionShell value);

std::optional<SearchContentType> search_content_type_from(std::string_view text);
std::optional<BodyFormat> body_format_from(std::string_view text);
std::optional<CompletionShell> completion_shell_from(std::string_view text);

// Outcome of a value check: the value, or the message explaining the refusal.
template <class T>
struct Checked {
  std::optional<T> value;
  std::string message;  // set when `value` is empty
  static Checked ok(T v) { return Checked{std::move(v), {}}; }
  static Checked fail(std::string m) { return Checked{std::nullopt, std::move(m)}; }
};

// Unsigned decimal integer: an optional single "+", then digits, fitting 64
// bits. Messages: "cannot parse integer from empty string", "invalid digit
// found in string", "number too large to fit in target type".
Checked<std::uint64_t> parse_unsigned(std::string_view text);
// 5 through 500; "expected an integer from 5 through 500".
Checked<std::uint64_t> parse_page_size(std::string_view text);
// RFC 3339 date-time or YYYY-MM-DD; yields the text unchanged.
Checked<std::string> parse_since_arg(std::string_view text);
// YYYY-MM-DD only; yields the text unchanged.
Checked<std::string> parse_date_arg(std::string_view text);

// The whole text is a date of the proleptic Gregorian calendar in the form
// "%Y-%m-%d".
bool is_calendar_date(std::string_view text);
bool is_rfc3339_timestamp(std::string_view text);

// Default texts, each built on first use and kept for the process.
struct CliDefaultValues {
  const std::string& zero;      // "0"
  const std::string& twenty;    // "20"
  const std::string& fifty;     // "50"
  const std::string& hundred;   // "100"
  const std::string& two_hundred;  // "200"
  const std::string& true_text;    // "true"
  const std::string& markdown;     // "markdown"
};
const CliDefaultValues& cli_default_values();

}  // namespace velmora
