// Small text helpers shared by the parser, help and completion writers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// Display width in code points (no East Asian width tables).
std::size_t display_width(std::string_view s);
// Splits on '\n'.
std::vector<std::string> split_lines(std::string_view s);
// Greedy word wrap of one paragraph line to `width` columns; never breaks a word.
std::vector<std::string> wrap_line(std::string_view line, std::size_t width);

}  // namespace velmora::cli
