// A line diff of two texts, walked in order, without holding a script of
// every line: the lines both texts begin and end with are walked as kept,
// and only those between are diffed.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace velmora {

enum class LineOp { Kept, Deleted, Inserted };

// Calls `visit(op, line)` for each line of dtl's shortest edit script from
// `before` to `after`, in order: the very script a diff of every line gives,
// line for line. Inserted lines come from `after`, the others from `before`.
void walk_line_diff(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                    const std::function<void(LineOp, std::string_view)>& visit);

// The same script from a diff of every line: what `walk_line_diff` must give.
void walk_whole_line_diff(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                          const std::function<void(LineOp, std::string_view)>& visit);

}  // namespace velmora
