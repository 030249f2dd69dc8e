// A three-way merge of lines: two texts that both started from one base
// become one text holding the changes of each, unless they change the same
// lines differently.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Lines of `ours` (from 1) where both sides changed the base differently.
// A change of `ours` that only removes lines stands at the line after it.
struct LineConflict {
  std::size_t first_line = 0;
  std::size_t last_line = 0;

  bool operator==(const LineConflict&) const = default;
};

struct LineMerge {
  // The merged text; where the sides conflict it holds `ours`.
  std::string text;
  std::vector<LineConflict> conflicts;
};

// Lines end at "\n". Changes of both sides that touch without sharing a
// base line are both taken, the one at the earlier base line first; the
// same change on both sides is taken once; two insertions at one place
// conflict unless they are the same.
LineMerge merge_lines(std::string_view base, std::string_view ours, std::string_view theirs);

// The lines of `text`, split at "\n" (a final "\n" ends with an empty line).
std::vector<std::string> lines_of_text(std::string_view text);
// The same lines as views into `text`, which must outlive them.
std::vector<std::string_view> line_views(std::string_view text);

}  // namespace velmora
