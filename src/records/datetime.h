// UTC date-times as the records hold them, and their RFC 3339 text.
#pragma once

#include "records/error.h"

#include <chrono>
#include <string>
#include <string_view>

namespace velmora {

// A point in time, always UTC, with nanosecond resolution.
using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2024-05-01T10:20:30Z"; a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero (the shortest of the three that is exact).
std::string format_utc_datetime(UtcDateTime t);

// RFC 3339 with any offset ("Z", "z" or "+HH:MM"), converted to UTC. The whole
// text must be consumed. Errors carry the parser's short message
// ("input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range").
Result<UtcDateTime> parse_rfc3339(std::string_view text);

}  // namespace velmora
