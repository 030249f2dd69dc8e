// Jaro similarity, used for the parser's "a similar ... exists" tips.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// Jaro similarity of two texts, compared by Unicode code point and case
// included: 1.0 for equal texts, 0.0 when nothing matches (also when one is
// empty and the other not).
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most similar to `typed` with a similarity above 0.7 (the
// first of equally similar ones); none when no candidate is that close.
std::optional<std::string> most_similar(std::string_view typed,
                                        const std::vector<std::string>& candidates);

}  // namespace velmora::cli
