// Splitting a rectangle into rows or columns by constraints. Lengths are
// given first, percentages of the whole area next, and any space still free
// grows the Min constraints; with no Min the free space stays at the end
// (Flex::Start) or is shared before and after (Flex::Center, the extra cell
// before). Percentage pieces are rounded at their cumulative edges so that
// percentages summing to 100 cover the area without gap or overlap.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tui/term/geometry.h"

namespace velmora::term {

struct Constraint {
  enum class Kind { Length, Min, Percentage };
  Kind kind = Kind::Length;
  std::uint16_t value = 0;

  static Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
  static Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
  static Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p}; }
};

enum class Direction { Vertical, Horizontal };
enum class Flex { Start, Center };

class Layout {
 public:
  Layout(Direction direction, std::vector<Constraint> constraints)
      : direction_(direction), constraints_(std::move(constraints)) {}
  static Layout vertical(std::initializer_list<Constraint> c) { return Layout(Direction::Vertical, c); }
  static Layout horizontal(std::initializer_list<Constraint> c) { return Layout(Direction::Horizontal, c); }
  static Layout vertical(std::vector<Constraint> c) { return Layout(Direction::Vertical, std::move(c)); }
  static Layout horizontal(std::vector<Constraint> c) { return Layout(Direction::Horizontal, std::move(c)); }

  Layout& flex(Flex f) { flex_ = f; return *this; }

  // One rectangle per constraint, in order, each spanning the area's full
  // extent in the other direction. When the constraints ask for more than
  // the area holds, the later pieces are cut (down to zero).
  std::vector<Rect> split(Rect area) const;

 private:
  Direction direction_;
  std::vector<Constraint> constraints_;
  Flex flex_ = Flex::Start;
};

}  // namespace velmora::term
