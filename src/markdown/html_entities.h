// HTML5 named character references, for storage bodies that use them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

// The UTF-8 text of the HTML5 named reference `name` (without "&" and ";"),
// or nothing when HTML5 has no such name. Names are case-sensitive.
std::optional<std::string_view> html_entity_text(std::string_view name);
std::size_t html_entity_count();

}  // namespace velmora
