// Terminal input events and their decoding from the bytes a terminal in raw
// mode sends: keys (characters as UTF-8, arrows, Enter, Esc, Tab, BackTab,
// Backspace, PageUp/PageDown, Home/End, Insert/Delete, F1-F12, Ctrl with a
// letter, Alt as an ESC prefix), bracketed paste, focus changes, and resize
// (which the back end reports from the window size, not from input bytes).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>

#include "records/error.h"

namespace velmora::term {

enum class KeyCode {
  Char,  // `KeyEvent::ch` holds the character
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
  F,  // `KeyEvent::ch` holds the number 1-12
};

enum KeyModifiers : std::uint8_t {
  kModNone = 0,
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
};

enum class KeyEventKind { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  std::uint8_t modifiers = kModNone;
  KeyEventKind kind = KeyEventKind::Press;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;

  bool is_char(char32_t c) const { return code == KeyCode::Char && ch == c; }
  bool has_control() const { return (modifiers & kModControl) != 0; }
  bool is_press() const { return kind == KeyEventKind::Press; }

  static KeyEvent character(char32_t c, std::uint8_t mods = kModNone) {
    return KeyEvent{KeyCode::Char, c, mods, KeyEventKind::Press};
  }
  static KeyEvent named(KeyCode code, std::uint8_t mods = kModNone) {
    return KeyEvent{code, 0, mods, KeyEventKind::Press};
  }
};

struct ResizeEvent {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};
struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};
struct FocusEvent {
  bool gained = true;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};
// Any mouse report; the desk never enables mouse capture, so this only
// carries what arrived.
struct MouseEvent {
  std::string raw;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

using Event = std::variant<KeyEvent, ResizeEvent, PasteEvent, FocusEvent, MouseEvent>;

// Turns input bytes into events. Bytes may arrive split anywhere; an
// incomplete sequence is kept until more bytes come, and a lone ESC with
// nothing after it is an Esc key once `flush_pending` is called (the reader
// does so when no further byte arrives within a short wait).
class InputDecoder {
 public:
  void feed(std::string_view bytes);
  // The next complete event, if any.
  bool next(Event& out);
  // Gives up waiting for the rest of a sequence: a pending ESC becomes Esc
  // (or Alt with what follows), a partial sequence its keys.
  void flush_pending();
  bool has_pending() const { return !pending_.empty() || in_paste_; }
  bool has_ready() const { return !ready_.empty(); }

 private:
  void decode();
  // Tries to decode one event from the start of pending_; returns the bytes
  // used, 0 when more input is needed.
  std::size_t decode_one(bool final);

  std::string pending_;
  std::deque<Event> ready_;
  bool in_paste_ = false;
  std::string paste_;
};

// Input from the terminal (standard input). Both block at most `timeout`;
// failures come back as errors whose text names the system call.
class TerminalInput {
 public:
  TerminalInput();
  // True when an event is ready to `read`. Also reports a window size change
  // as a Resize event.
  Result<bool> poll(std::chrono::milliseconds timeout);
  // The next event; waits for one when none is ready.
  Result<Event> read();

 private:
  Status fill(std::chrono::milliseconds timeout);

  int fd_;
  InputDecoder decoder_;
  std::uint16_t last_cols_ = 0;
  std::uint16_t last_rows_ = 0;
  bool resized_ = false;
};

}  // namespace velmora::term
