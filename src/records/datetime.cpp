#include "records/datetime.h"

#include <date/date.h>
#include <fmt/format.h>

namespace velmora {

std::string format_utc_datetime(UtcDateTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  date::year_month_day ymd{day};
  date::hh_mm_ss<nanoseconds> tod{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  auto ns = tod.subseconds().count();
  if (ns != 0) {
    if (ns % 1000000 == 0) out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0) out += fmt::format(".{:06}", ns / 1000);
    else out += fmt::format(".{:09}", ns);
  }
  out.push_back('Z');
  return out;
}

namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kShort = "premature end of input";
constexpr const char* kTrailing = "trailing input";
constexpr const char* kRange = "input is out of range";

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  const char* error = nullptr;

  bool fail(const char* e) {
    if (!error) error = e;
    return false;
  }
  bool digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (i >= s.size()) return fail(kShort);
      char c = s[i];
      if (c < '0' || c > '9') return fail(kInvalid);
      out = out * 10 + (c - '0');
      ++i;
    }
    return true;
  }
  bool lit(char a, char b = 0) {
    if (i >= s.size()) return fail(kShort);
    char c = s[i];
    if (c != a && (b == 0 || c != b)) return fail(kInvalid);
    ++i;
    return true;
  }
};

}  // namespace

Result<UtcDateTime> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  int y, mo, d, h, mi, sec;
  if (!(c.digits(4, y) && c.lit('-') && c.digits(2, mo) && c.lit('-') && c.digits(2, d)))
    return Error(c.error);
  if (c.i >= text.size()) return Error(kShort);
  if (text[c.i] != 'T' && text[c.i] != 't' && text[c.i] != ' ') return Error(kInvalid);
  ++c.i;
  if (!(c.digits(2, h) && c.lit(':') && c.digits(2, mi) && c.lit(':') && c.digits(2, sec)))
    return Error(c.error);
  std::int64_t frac_ns = 0;
  if (c.i < text.size() && text[c.i] == '.') {
    ++c.i;
    int n = 0;
    std::int64_t scale = 100000000;
    while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
      if (n < 9) frac_ns += (text[c.i] - '0') * scale;
      scale /= 10;
      ++n;
      ++c.i;
    }
    if (n == 0) return Error(c.i >= text.size() ? kShort : kInvalid);
  }
  if (c.i >= text.size()) return Error(kShort);
  int offset_min = 0;
  char z = text[c.i];
  if (z == 'Z' || z == 'z') {
    ++c.i;
  } else if (z == '+' || z == '-') {
    ++c.i;
    int oh, om;
    if (!(c.digits(2, oh) && c.lit(':') && c.digits(2, om))) return Error(c.error);
    if (oh > 23 || om > 59) return Error(kRange);
    offset_min = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    return Error(kInvalid);
  }
  if (c.i != text.size()) return Error(kTrailing);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return Error(kRange);
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                           date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return Error(kRange);
  UtcDateTime t = date::sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} +
                  nanoseconds{frac_ns} - minutes{offset_min};
  return t;
}

}  // namespace velmora
