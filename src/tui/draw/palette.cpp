/*
 * Turns the desk's colours into terminal styles and finds the look of a plan action. The style
 * helpers all end in desk_style, so dropping colours is decided there alone. An action's position
 * in its enumeration is its row in a fixed table, which plan_action_style reads too.
 */
#include "tui/draw/palette.h"

#include <array>
#include <cstddef>

namespace velmora::tui {

namespace {

// Indexed by the position of the action in its enumeration.
constexpr std::array<PlanActionLook, 9> kPlanActionLooks{{
    {"+", "CREATE PAGE", kSuccess, true},
    {"~", "UPDATE PAGE", kCaution, true},
    {">", "MOVE PAGE", kAccent, true},
    {"+", "UPLOAD FILE", kSuccess, true},
    {"-", "DELETE FILE", kAlert, true},
    {"~", "UPDATE LABELS", kCaution, true},
    {"~", "UPDATE PROPERTIES", kCaution, true},
    {"-", "DELETE REMOTE", kAlert, true},
    {"=", "CLEAN", kMuted, false},
}};

// Holds only while Noop is the last action. It checks the number of rows, not their order, so an
// action added in the middle needs its row at the same position.
static_assert(static_cast<std::size_t>(PlanAction::Noop) + 1 == kPlanActionLooks.size(),
              "one look per plan action");

}  // namespace

term::Style desk_style(term::Rgb fg, term::Rgb bg, bool color_enabled, std::uint8_t modifiers) {
  term::Style style;
  if (color_enabled) {
    style.fg = fg;
    style.bg = bg;
  }
  style.add(modifiers);
  return style;
}

term::Style on_paper(term::Rgb fg, bool color_enabled, std::uint8_t modifiers) {
  return desk_style(fg, kPaper, color_enabled, modifiers);
}

term::Style key_style(bool color_enabled) {
  return on_paper(kAccent, color_enabled, term::kBold | term::kUnderlined);
}

term::Style hint_style(bool color_enabled) { return on_paper(kMuted, color_enabled); }

const PlanActionLook& plan_action_look(PlanAction action) {
  const auto index = static_cast<std::size_t>(action);
  // A value outside the enumeration gets the last row, CLEAN, instead of reading past the table.
  return kPlanActionLooks[index < kPlanActionLooks.size() ? index : kPlanActionLooks.size() - 1];
}

term::Style plan_action_style(PlanAction action, bool color_enabled) {
  const PlanActionLook& look = plan_action_look(action);
  return on_paper(look.colour, color_enabled, look.bold ? term::kBold : term::kNoModifier);
}

}  // namespace velmora::tui
