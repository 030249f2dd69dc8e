// Cell styles for the terminal toolkit: an optional 24-bit foreground and
// background and the three modifiers the desk uses. A style that leaves a
// colour unset keeps whatever is beneath it when patched over another style.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::term {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Modifier bits; combine with |.
enum Modifier : std::uint8_t {
  kNoModifier = 0,
  kBold = 1u << 0,
  kDim = 1u << 1,
  kUnderlined = 1u << 2,
};

struct Style {
  std::optional<Rgb> fg;
  std::optional<Rgb> bg;
  std::uint8_t add_modifier = kNoModifier;
  std::uint8_t sub_modifier = kNoModifier;

  friend bool operator==(const Style&, const Style&) = default;

  Style& set_fg(Rgb c) { fg = c; return *this; }
  Style& set_bg(Rgb c) { bg = c; return *this; }
  Style& add(std::uint8_t mods) {
    add_modifier = static_cast<std::uint8_t>(add_modifier | mods);
    sub_modifier = static_cast<std::uint8_t>(sub_modifier & ~mods);
    return *this;
  }
  Style& remove(std::uint8_t mods) {
    sub_modifier = static_cast<std::uint8_t>(sub_modifier | mods);
    add_modifier = static_cast<std::uint8_t>(add_modifier & ~mods);
    return *this;
  }

  // `other` laid over this style: its colours win where set, its modifiers
  // are added and removed on top of ours.
  Style patch(const Style& other) const {
    Style out = *this;
    if (other.fg) out.fg = other.fg;
    if (other.bg) out.bg = other.bg;
    out.add_modifier = static_cast<std::uint8_t>((out.add_modifier & ~other.sub_modifier) | other.add_modifier);
    out.sub_modifier = static_cast<std::uint8_t>((out.sub_modifier & ~other.add_modifier) | other.sub_modifier);
    return out;
  }
};

inline Style fg_bg(Rgb fg, Rgb bg) { return Style{fg, bg, kNoModifier, kNoModifier}; }

}  // namespace velmora::term
