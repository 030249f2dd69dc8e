// Hides the values of content properties whose keys look like secrets
// (passwords, tokens, keys) before the proof margin shows them.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace velmora::tui {

// ASCII letters and digits of the key, letters lowered; all else dropped.
std::string normalize_key(std::string_view key);

// The normalized key contains "password", "token", "apikey", ...
bool is_secret_key(std::string_view key);

// A copy in which every object member with a secret-looking key holds
// "[REDACTED]"; strings and array elements are never inspected.
nlohmann::json redact_json_value(const nlohmann::json& value);

// One member for the redacted object.
std::pair<std::string, nlohmann::json> redact_json_entry(const std::string& key, const nlohmann::json& value);

inline constexpr std::string_view kRedacted = "[REDACTED]";

}  // namespace velmora::tui
