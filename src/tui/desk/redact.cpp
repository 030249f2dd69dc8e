#include "tui/desk/redact.h"

#include <array>

namespace velmora::tui {

namespace {

constexpr std::array<std::string_view, 12> kSecretFragments = {
    "password", "passwd", "secret", "privatekey", "accesskey", "signingkey",
    "apikey",   "token",  "cookie", "credential", "authorization", "bearer",
};

}  // namespace

std::string normalize_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (const char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

bool is_secret_key(std::string_view key) {
  const std::string normalized = normalize_key(key);
  for (const auto fragment : kSecretFragments) {
    if (normalized.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::pair<std::string, nlohmann::json> redact_json_entry(const std::string& key, const nlohmann::json& value) {
  if (is_secret_key(key)) return {key, nlohmann::json(std::string(kRedacted))};
  return {key, redact_json_value(value)};
}

nlohmann::json redact_json_value(const nlohmann::json& value) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(redact_json_value(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      auto [k, v] = redact_json_entry(key, member);
      out[k] = std::move(v);
    }
    return out;
  }
  return value;
}

}  // namespace velmora::tui
