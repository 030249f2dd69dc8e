#include "sync/line_diff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstddef>
#include <unordered_set>

namespace velmora {

namespace {

using LineViews = std::vector<std::string_view>;
using LineVisit = std::function<void(LineOp, std::string_view)>;

// dtl's script from before[from, before_end) to after[from, after_end).
void walk_dtl(const LineViews& before, std::size_t from, std::size_t before_end, const LineViews& after,
              std::size_t after_end, const LineVisit& visit) {
  const LineViews a(before.begin() + static_cast<std::ptrdiff_t>(from),
                before.begin() + static_cast<std::ptrdiff_t>(before_end));
  const LineViews b(after.begin() + static_cast<std::ptrdiff_t>(from),
                after.begin() + static_cast<std::ptrdiff_t>(after_end));
  dtl::Diff<std::string_view, LineViews> diff(a, b);
  diff.compose();
  for (const auto& [line, info] : diff.getSes().getSequence())
    visit(info.type == dtl::SES_COMMON ? LineOp::Kept
                                       : info.type == dtl::SES_DELETE ? LineOp::Deleted : LineOp::Inserted,
          line);
}

}  // namespace

// Why the walk is the script of every line. dtl searches from the top for
// the furthest point each diagonal reaches with so many edits, following
// equal lines as far as they go. Its first step follows the lines both
// texts begin with, and every later point comes from that one: so the
// script of every line is those lines kept, then the script of the rest.
// At the end, the lines both texts end with are cut below the first of
// them (`stop`) that equals no line between: a search over the lines above
// the cut then takes each step the search over every line takes, up to
// the end. A point it finds within the cut reads no line below it, but
// where it stops at the cut's edge (one text's lines above the cut used
// up), where the search over every line would read `stop` against a line
// between, which differs: it stops there too. Each point within the cut
// comes from points before it, so both searches find the same ones, the
// same way, and the same path; only the last reads on below the cut,
// through the lines the texts end with, kept.
void walk_line_diff(const LineViews& before, const LineViews& after, const LineVisit& visit) {
  const std::size_t least = std::min(before.size(), after.size());
  std::size_t lead = 0;
  while (lead < least && before[lead] == after[lead]) ++lead;
  std::size_t tail = 0;
  while (tail < least - lead && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  const std::size_t before_end = before.size() - tail, after_end = after.size() - tail;
  std::size_t cut = tail;  // the lines left below the cut
  if (before_end > lead || after_end > lead) {
    std::unordered_set<std::string_view> between(before.begin() + static_cast<std::ptrdiff_t>(lead),
                                                 before.begin() + static_cast<std::ptrdiff_t>(before_end));
    between.insert(after.begin() + static_cast<std::ptrdiff_t>(lead),
                   after.begin() + static_cast<std::ptrdiff_t>(after_end));
    // Each line passed on the way down equals a line between already.
    while (cut > 0 && between.contains(before[before.size() - cut])) --cut;
  }
  for (std::size_t k = 0; k < lead; ++k) visit(LineOp::Kept, before[k]);
  if (before.size() - cut > lead || after.size() - cut > lead)
    walk_dtl(before, lead, before.size() - cut, after, after.size() - cut, visit);
  for (std::size_t k = before.size() - cut; k < before.size(); ++k) visit(LineOp::Kept, before[k]);
}

void walk_whole_line_diff(const LineViews& before, const LineViews& after, const LineVisit& visit) {
  walk_dtl(before, 0, before.size(), after, after.size(), visit);
}

}  // namespace velmora
