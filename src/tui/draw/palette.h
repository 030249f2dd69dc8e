// The proof desk's colours, the rule that drops them with --no-color, and the
// look of each plan action, shared by every pane.
#pragma once

#include "records/plan.h"
#include "tui/term/style.h"

#include <cstdint>
#include <string_view>

namespace velmora::tui {

inline constexpr term::Rgb kPaper{241, 243, 239};
inline constexpr term::Rgb kInk{24, 32, 29};
inline constexpr term::Rgb kAccent{46, 79, 155};
inline constexpr term::Rgb kMuted{80, 91, 86};
inline constexpr term::Rgb kRule{150, 158, 152};
inline constexpr term::Rgb kAlert{169, 42, 67};
inline constexpr term::Rgb kCaution{133, 83, 0};
inline constexpr term::Rgb kSuccess{31, 104, 72};

// `fg` on `bg` with the given modifiers; with colours off only the modifiers
// stay, so the terminal's own colours show.
term::Style desk_style(term::Rgb fg, term::Rgb bg, bool color_enabled,
                       std::uint8_t modifiers = term::kNoModifier);

// `fg` on PAPER, the common case.
term::Style on_paper(term::Rgb fg, bool color_enabled, std::uint8_t modifiers = term::kNoModifier);

// The key of a hint: ACCENT on PAPER, bold and underlined.
term::Style key_style(bool color_enabled);
// The words after a key: MUTED on PAPER.
term::Style hint_style(bool color_enabled);

// How a plan action appears in the marks list, the change galley and the
// review pane.
struct PlanActionLook {
  std::string_view symbol;
  std::string_view label;
  term::Rgb colour;
  bool bold = true;
};

const PlanActionLook& plan_action_look(PlanAction action);

// The action's colour on PAPER, bold unless the action is a no-op.
term::Style plan_action_style(PlanAction action, bool color_enabled);

}  // namespace velmora::tui
