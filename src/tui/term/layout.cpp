/*
 * Gives each constraint a size along one axis, fits those sizes to the area, then places the
 * pieces with a running position. Spare space goes to the Min pieces or, when there are none and
 * the layout is centred, partly before the first piece. Sizes are summed as unsigned, so a total
 * above 65535 still compares correctly with the area.
 */
#include "tui/term/layout.h"

#include <algorithm>
#include <cmath>

namespace velmora::term {

std::vector<Rect> Layout::split(Rect area) const {
  const bool vertical = direction_ == Direction::Vertical;
  const unsigned total = vertical ? area.height : area.width;
  const std::size_t n = constraints_.size();
  std::vector<unsigned> sizes(n, 0);

  // Percentages are rounded at their cumulative edges, so a set summing to
  // 100 % covers the area exactly.
  unsigned cumulative = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Constraint& c = constraints_[i];
    switch (c.kind) {
      case Constraint::Kind::Length:
      case Constraint::Kind::Min:
        sizes[i] = c.value;
        break;
      case Constraint::Kind::Percentage: {
        const unsigned before = cumulative;
        cumulative = std::min(100u, cumulative + c.value);
        const auto edge = [total](unsigned pct) {
          return static_cast<unsigned>(std::lround(static_cast<double>(total) * pct / 100.0));
        };
        // With a total of 5, two 50 % pieces have edges at 0, 3 and 5 and so get 3 and 2 cells.
        // Once the sum has reached 100, further percentages get 0.
        sizes[i] = edge(cumulative) - edge(before);
        break;
      }
    }
  }

  unsigned wanted = 0;
  for (unsigned s : sizes) wanted += s;
  unsigned lead = 0;
  if (wanted <= total) {
    unsigned extra = total - wanted;
    std::vector<std::size_t> growers;
    for (std::size_t i = 0; i < n; ++i) {
      if (constraints_[i].kind == Constraint::Kind::Min) growers.push_back(i);
    }
    if (!growers.empty()) {
      // The remainder goes out one cell at a time from the front: 5 spare cells for two Min pieces
      // become 3 and 2.
      const unsigned each = extra / static_cast<unsigned>(growers.size());
      unsigned rest = extra % static_cast<unsigned>(growers.size());
      for (std::size_t g : growers) {
        sizes[g] += each + (rest > 0 ? 1 : 0);
        if (rest > 0) --rest;
      }
    } else if (flex_ == Flex::Center) {
      lead = (extra + 1) / 2;
    }
  } else {
    // Not enough room: the pieces keep their order and the later ones are cut.
    unsigned left = total;
    // With a total of 10, sizes 6, 6 and 3 become 6, 4 and 0.
    for (unsigned& s : sizes) {
      s = std::min(s, left);
      left -= s;
    }
  }

  std::vector<Rect> out;
  out.reserve(n);
  unsigned pos = lead;
  for (std::size_t i = 0; i < n; ++i) {
    const auto start = static_cast<std::uint16_t>(std::min(pos, total));
    const auto size = static_cast<std::uint16_t>(std::min(sizes[i], total - start));
    if (vertical) {
      out.push_back(Rect{area.x, sat_add(area.y, start), area.width, size});
    } else {
      out.push_back(Rect{sat_add(area.x, start), area.y, size, area.height});
    }
    pos += sizes[i];
  }
  return out;
}

}  // namespace velmora::term
