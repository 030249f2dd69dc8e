#include "config/token_expiry.h"

#include <date/date.h>
#include <fmt/format.h>

namespace velmora {

bool parse_expiry_date(const std::string& text, std::chrono::sys_days& out) {
  // Four-digit year, one- or two-digit month and day; nothing else.
  int y = 0, m = 0, d = 0;
  std::size_t i = 0;
  auto digits = [&](int min_len, int max_len, int& value) {
    std::size_t start = i;
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' &&
           static_cast<int>(i - start) < max_len) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    return static_cast<int>(i - start) >= min_len;
  };
  if (!digits(4, 4, y) || i >= text.size() || text[i++] != '-') return false;
  if (!digits(1, 2, m) || i >= text.size() || text[i++] != '-') return false;
  if (!digits(1, 2, d) || i != text.size()) return false;
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                           date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return false;
  out = std::chrono::sys_days{date::sys_days{ymd}.time_since_epoch()};
  return true;
}

std::string token_expiry_date(std::uint64_t days, std::chrono::system_clock::time_point now) {
  auto later = now + std::chrono::seconds(static_cast<std::int64_t>(days) * 86400);
  date::year_month_day ymd{date::floor<date::days>(later)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string token_expiry_status(const std::optional<std::string>& expires_at,
                                std::chrono::system_clock::time_point now) {
  if (!expires_at) return "unknown";
  std::chrono::sys_days expiry;
  if (!parse_expiry_date(*expires_at, expiry)) return "invalid";
  auto today = date::floor<date::days>(now);
  auto diff = std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch() -
                                                               today.time_since_epoch())
                  .count();
  if (diff < -86399) return "expired";
  if (diff < 2678400) return "expiring-soon";
  return "valid";
}

}  // namespace velmora
