/*
 * Turns command-line text into checked values and back. Three enumerations are paired by position
 * with static name lists, so one index serves both the name lookup and the search from text.
 * Numbers, dates and timestamps go through small character checks built on one another, and the
 * argument parsers wrap the outcome in Checked as either a value or a message.
 */
#include "cli/values.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace velmora {

namespace {

// Pairs names[i] with variants[i], so both must keep the same order; "fish" is found at index 2
// and yields the third variant. The comparison is case-sensitive, and the loop stops at the
// shorter of the two lists.
template <class E, std::size_t N>
std::optional<E> match_exact(std::string_view text, const std::vector<std::string>& names,
                             const std::array<E, N>& variants) {
  for (std::size_t i = 0; i < N && i < names.size(); ++i) {
    if (names[i] == text) return variants[i];
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Needs digits only and has no overflow check, so callers must limit the length first; here it
// gets two digits at most.
int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool is_leap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(long long year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  return kDays[month - 1];
}

bool valid_ymd(std::string_view year, std::string_view month, std::string_view day) {
  // Nine digits keep the year far below the long long limit; an empty part fails in all_digits.
  // With 2023-02-29, 2023 % 4 is 3, so February has 28 days and day 29 is refused; 2024-02-29
  // passes.
  if (!all_digits(year) || year.size() > 9) return false;
  if (!all_digits(month) || month.size() > 2) return false;
  if (!all_digits(day) || day.size() > 2) return false;
  long long y = 0;
  for (char c : year) y = y * 10 + (c - '0');
  int m = to_int(month);
  int d = to_int(day);
  if (m < 1 || m > 12) return false;
  return d >= 1 && d <= days_in_month(y, m);
}

// Strict date part of an RFC 3339 timestamp: four-digit year, two-digit
// month and day.
bool valid_full_date(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' &&
         valid_ymd(s.substr(0, 4), s.substr(5, 2), s.substr(8, 2)) && all_digits(s.substr(0, 4)) &&
         all_digits(s.substr(5, 2)) && all_digits(s.substr(8, 2));
}

bool two_digits_at_most(std::string_view s, int max) {
  return s.size() == 2 && all_digits(s) && to_int(s) <= max;
}

}  // namespace

// The index in this list is the enumerator's numeric value, as in the next two lists; reordering
// one means reordering the enum and the kVariants array with it.
const std::vector<std::string>& search_content_type_values() {
  static const std::vector<std::string> v{"page", "blog"};
  return v;
}
const std::vector<std::string>& body_format_values() {
  static const std::vector<std::string> v{"markdown", "storage"};
  return v;
}
const std::vector<std::string>& completion_shell_values() {
  static const std::vector<std::string> v{"bash", "elvish", "fish", "powershell", "zsh"};
  return v;
}
const std::vector<std::string>& provider_kind_values() {
  static const std::vector<std::string> v{"cloud", "data-center"};
  return v;
}
const std::vector<std::string>& output_format_values() {
  static const std::vector<std::string> v{"auto", "text", "json"};
  return v;
}
const std::vector<std::string>& content_status_values() {
  static const std::vector<std::string> v{"current", "draft"};
  return v;
}
const std::vector<std::string>& auth_type_values() {
  static const std::vector<std::string> v{"basic", "bearer"};
  return v;
}
const std::vector<std::string>& token_kind_values() {
  static const std::vector<std::string> v{"scoped", "classic"};
  return v;
}

// The enumerator is used as an unchecked index, so it must be a declared one. The view points into
// a static string and stays valid after the call.
std::string_view search_content_type_name(SearchContentType value) {
  return search_content_type_values()[static_cast<std::size_t>(value)];
}
std::string_view body_format_name(BodyFormat value) {
  return body_format_values()[static_cast<std::size_t>(value)];
}
std::string_view completion_shell_name(CompletionShell value) {
  return completion_shell_values()[static_cast<std::size_t>(value)];
}

std::optional<SearchContentType> search_content_type_from(std::string_view text) {
  static constexpr std::array kVariants{SearchContentType::Page, SearchContentType::Blog};
  return match_exact(text, search_content_type_values(), kVariants);
}
std::optional<BodyFormat> body_format_from(std::string_view text) {
  static constexpr std::array kVariants{BodyFormat::Markdown, BodyFormat::Storage};
  return match_exact(text, body_format_values(), kVariants);
}
std::optional<CompletionShell> completion_shell_from(std::string_view text) {
  static constexpr std::array kVariants{CompletionShell::Bash, CompletionShell::Elvish,
                                        CompletionShell::Fish, CompletionShell::Powershell,
                                        CompletionShell::Zsh};
  return match_exact(text, completion_shell_values(), kVariants);
}

Checked<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) return Checked<std::uint64_t>::fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Checked<std::uint64_t>::fail("invalid digit found in string");
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Digits are checked over the whole text before any arithmetic, so a long text ending in a
  // letter reports an invalid digit and not an overflow. A second "+" also stops here.
  for (char c : digits) {
    if (c < '0' || c > '9') return Checked<std::uint64_t>::fail("invalid digit found in string");
  }
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. At value
    // 1844674407370955161 a next digit of 5 gives exactly the 64-bit maximum and passes; with 6
    // the bound drops to 1844674407370955160 and the text is refused.
    if (value > (kMax - d) / 10) {
      return Checked<std::uint64_t>::fail("number too large to fit in target type");
    }
    value = value * 10 + d;
  }
  return Checked<std::uint64_t>::ok(value);
}

Checked<std::uint64_t> parse_page_size(std::string_view text) {
  auto n = parse_unsigned(text);
  if (!n.value || *n.value < 5 || *n.value > 500) {
    return Checked<std::uint64_t>::fail("expected an integer from 5 through 500");
  }
  return n;
}

bool is_calendar_date(std::string_view text) {
  // Splits at the first two dashes; a third one lands in the day part and fails the digit check.
  // Widths are not fixed here, so 2024-2-9 passes, while valid_full_date insists on ten
  // characters.
  const auto first = text.find('-');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  return valid_ymd(text.substr(0, first), text.substr(first + 1, second - first - 1),
                   text.substr(second + 1));
}

bool is_rfc3339_timestamp(std::string_view s) {
  // full-date T time-hour ":" time-minute ":" time-second [fraction] offset
  if (s.size() < 20) return false;
  // The shortest form, 2024-01-01T00:00:00Z, has 20 characters, so the fixed offsets below stay in
  // range.
  if (!valid_full_date(s.substr(0, 10))) return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  // Second 60 is let through for leap seconds, whatever the minute.
  if (!two_digits_at_most(s.substr(11, 2), 23) || s[13] != ':' ||
      !two_digits_at_most(s.substr(14, 2), 59) || s[16] != ':' ||
      !two_digits_at_most(s.substr(17, 2), 60)) {
    return false;
  }
  std::string_view rest = s.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return false;
    rest.remove_prefix(n);
  }
  if (rest == "Z" || rest == "z") return true;
  // Numeric offsets have exactly six characters, as in +05:30; the size test also refuses a text
  // that ends after its fraction, and it must come before the indexing.
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return false;
  return two_digits_at_most(rest.substr(1, 2), 23) && two_digits_at_most(rest.substr(4, 2), 59);
}

Checked<std::string> parse_since_arg(std::string_view text) {
  if (is_rfc3339_timestamp(text) || is_calendar_date(text)) {
    return Checked<std::string>::ok(std::string(text));
  }
  return Checked<std::string>::fail("expected YYYY-MM-DD or an RFC 3339 timestamp");
}

Checked<std::string> parse_date_arg(std::string_view text) {
  if (is_calendar_date(text)) return Checked<std::string>::ok(std::string(text));
  return Checked<std::string>::fail("expected a calendar date in YYYY-MM-DD format");
}

// CliDefaultValues holds references, so each string must be a static of its own, declared before
// values; a temporary would leave a dangling reference.
const CliDefaultValues& cli_default_values() {
  static const std::string zero = fmt::format("{}", 0);
  static const std::string twenty = fmt::format("{}", 20);
  static const std::string fifty = fmt::format("{}", 50);
  static const std::string hundred = fmt::format("{}", 100);
  static const std::string two_hundred = fmt::format("{}", 200);
  static const std::string true_text = "true";
  static const std::string markdown{body_format_name(BodyFormat::Markdown)};
  static const CliDefaultValues values{zero, twenty, fifty, hundred, two_hundred, true_text, markdown};
  return values;
}

}  // namespace velmora
