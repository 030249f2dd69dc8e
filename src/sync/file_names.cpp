#include "sync/file_names.h"

#include <string>

namespace velmora {

namespace {

// The rest of a COM/LPT stem read as an unsigned decimal of at most 255,
// with an optional leading "+" and leading zeros allowed.
bool device_number_1_to_9(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return false;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return value >= 1 && value <= 9;
}

bool reserved_device_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  std::string_view view = upper;
  if (view.starts_with("COM") || view.starts_with("LPT")) return device_number_1_to_9(view.substr(3));
  return false;
}

}  // namespace

bool fits_file_name_limit(std::string_view name) { return name.size() <= kMaxFileNameBytes; }

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case '"': case '*': case ':': case '<': case '>': case '?': case '|':
        return false;
      default:
        break;
    }
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !reserved_device_stem(name);
}

}  // namespace velmora
