// Rectangles of terminal cells. Coordinates and sizes are 16-bit cell counts;
// sums saturate at 65535 and differences stop at 0, so no arithmetic on a
// rectangle can wrap around.
#pragma once

#include <algorithm>
#include <cstdint>

namespace velmora::term {

inline std::uint16_t sat_add(std::uint16_t a, std::uint16_t b) {
  const unsigned s = static_cast<unsigned>(a) + b;
  return static_cast<std::uint16_t>(std::min(s, 65535u));
}
inline std::uint16_t sat_sub(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(a > b ? a - b : 0);
}

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;

  std::uint32_t area() const { return static_cast<std::uint32_t>(width) * height; }
  bool is_empty() const { return width == 0 || height == 0; }
  std::uint16_t left() const { return x; }
  std::uint16_t top() const { return y; }
  // One past the last column / row (saturating).
  std::uint16_t right() const { return sat_add(x, width); }
  std::uint16_t bottom() const { return sat_add(y, height); }

  // Shrunk by `horizontal` cells on the left and right and `vertical` rows at
  // the top and bottom; never below zero size.
  Rect inner(std::uint16_t horizontal, std::uint16_t vertical) const {
    const unsigned dw = 2u * horizontal;
    const unsigned dh = 2u * vertical;
    if (width < dw || height < dh) return Rect{sat_add(x, horizontal), sat_add(y, vertical), 0, 0};
    return Rect{sat_add(x, horizontal), sat_add(y, vertical), static_cast<std::uint16_t>(width - dw),
                static_cast<std::uint16_t>(height - dh)};
  }

  Rect intersection(const Rect& o) const {
    const std::uint16_t x1 = std::max(x, o.x);
    const std::uint16_t y1 = std::max(y, o.y);
    const std::uint16_t x2 = std::min(right(), o.right());
    const std::uint16_t y2 = std::min(bottom(), o.bottom());
    return Rect{x1, y1, sat_sub(x2, x1), sat_sub(y2, y1)};
  }

  bool contains(Position p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
};

}  // namespace velmora::term
