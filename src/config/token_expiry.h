// Token expiry dates ("YYYY-MM-DD", UTC) and how close they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The UTC date `days` days after `now`.
std::string token_expiry_date(std::uint64_t days,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "unknown", "invalid", "expired", "expiring-soon" or "valid".
std::string token_expiry_status(const std::optional<std::string>& expires_at,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A strict "%Y-%m-%d" calendar date; false for anything else.
bool parse_expiry_date(const std::string& text, std::chrono::sys_days& out);

}  // namespace velmora
