// Cell widths of desk text and cutting text to a width with an ellipsis.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::tui {

// Cells the text takes when drawn; line breaks count nothing.
std::size_t text_width(std::string_view text);

// The text when it fits in `max` cells; otherwise as many leading characters
// as fit in `max - 3` cells followed by "..." (only dots below 4 cells).
std::string truncate_to_width(std::string_view text, std::size_t max);

}  // namespace velmora::tui
