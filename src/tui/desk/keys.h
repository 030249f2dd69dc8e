// The proof desk's key map: one key press changes the desk and returns the
// action the event loop carries out next. Nothing here talks to Confluence,
// touches files or draws.
//
// The terminal event code (src/tui/term) maps each decoded key *press* to a
// `KeyPress` and drops repeats and releases before calling `handle_key`:
// a printable or control character is `KeyCode::Char` with its code point
// (Ctrl-C arrives as Char U'c' with `control` set; a raw 0x03 byte should be
// mapped to that too), the named keys to their `KeyCode`, anything else to
// `KeyCode::Other`.
#pragma once

#include "tui/desk/state.h"

namespace velmora::tui {

enum class KeyCode {
  Char,
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Function,  // F1..F12; `ch` holds the number
  Other,
};

struct KeyModifiers {
  bool control = false;
  bool alt = false;    // not examined by the desk
  bool shift = false;  // not examined by the desk
  bool operator==(const KeyModifiers&) const = default;
};

struct KeyPress {
  KeyCode code = KeyCode::Other;
  char32_t ch = 0;  // the character of `KeyCode::Char`
  KeyModifiers modifiers;

  static KeyPress character(char32_t c, KeyModifiers m = {}) { return {KeyCode::Char, c, m}; }
  static KeyPress named(KeyCode code, KeyModifiers m = {}) { return {code, 0, m}; }
  static KeyPress ctrl(char32_t c) { return {KeyCode::Char, c, KeyModifiers{.control = true}}; }

  bool is_char(char32_t c) const { return code == KeyCode::Char && ch == c; }
  bool operator==(const KeyPress&) const = default;
};

// Changes the desk for one key press and says what to do next. Never fails.
DeskAction handle_key(const KeyPress& key, ProofDesk& desk);

// Opens the selected folio row's browser URL (or the unfolded page's when
// the row has none) with the system's URL opener, started directly with the
// URL as its one argument and waited for. Every outcome is a status message.
void open_selected_page(ProofDesk& desk);

// The opener program, looked up on PATH ("xdg-open" on Linux, "open" on
// macOS).
std::string_view url_opener_program();

}  // namespace velmora::tui
