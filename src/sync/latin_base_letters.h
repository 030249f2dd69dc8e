#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// The ASCII base letters of a Latin letter with diacritics ("ế" -> "e",
// "Ș" -> "S", "Æ" -> "AE"), for U+00C0..U+024F and U+1E00..U+1EFF: empty for
// a character of those blocks without one, absent outside them.
std::optional<std::string_view> latin_base_letters(char32_t cp);

}  // namespace velmora
