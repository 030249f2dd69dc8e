/*
 * Turns the raw bytes of standard input into key, mouse, paste and focus events, and changes of
 * the terminal size into resize events. TerminalInput::poll waits in fill, which reads what has
 * arrived and feeds it to InputDecoder. The decoder holds undecoded bytes in pending_ and finished
 * events in ready_, and takes one item at a time off the front with decode_one. A sequence may be
 * split over several reads, so incomplete bytes stay pending until more arrive or poll gives up on
 * them and flushes. TerminalInput::read then hands out a waiting resize first and decoded events
 * after it.
 */
#include "tui/term/events.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tui/term/terminal.h"
#include "tui/term/width.h"

namespace velmora::term {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

// A parameter of 5 gives bits 4, Control; 6 gives bits 5, Shift and Control. A missing parameter
// arrives as 0 and means no modifier.
std::uint8_t modifiers_from_param(int p) {
  // xterm encodes modifiers as 1 + (shift | alt << 1 | control << 2).
  if (p < 2) return kModNone;
  const int bits = p - 1;
  std::uint8_t m = kModNone;
  if (bits & 1) m |= kModShift;
  if (bits & 2) m |= kModAlt;
  if (bits & 4) m |= kModControl;
  return m;
}

KeyEvent key(KeyCode code, std::uint8_t mods = kModNone) { return KeyEvent::named(code, mods); }

KeyEvent char_key(char32_t c, std::uint8_t mods = kModNone) {
  // The terminal sends just the capital letter, so Shift is derived from it. This covers ASCII
  // letters only.
  if (c >= 'A' && c <= 'Z') mods |= kModShift;
  return KeyEvent::character(c, mods);
}

// A single byte below 0x80 outside any escape sequence.
KeyEvent byte_key(unsigned char b, std::uint8_t mods) {
  switch (b) {
    case '\r':
    case '\n':
      return key(KeyCode::Enter, mods);
    case '\t':
      return key(KeyCode::Tab, mods);
    case 0x7f:
    case 0x08:
      return key(KeyCode::Backspace, mods);
    case 0x1b:
      return key(KeyCode::Esc, mods);
    case 0x00:
      return KeyEvent::character(' ', mods | kModControl);
    default:
      break;
  }
  // Control bytes map back to letters: 0x03 becomes "c" with Control. Tab, Enter and Backspace
  // share this range and were already taken by the switch above, so they are not reported as
  // Control with i, j, m or h.
  if (b >= 0x01 && b <= 0x1a) return KeyEvent::character(static_cast<char32_t>('a' + b - 1), mods | kModControl);
  // 0x1c becomes "4" with Control and 0x1f becomes "7".
  if (b >= 0x1c && b <= 0x1f) return KeyEvent::character(static_cast<char32_t>('4' + b - 0x1c), mods | kModControl);
  return char_key(b, mods);
}

// Maps the number before a closing "~" to a key. The function key number is written to f only when
// the result is F; an unknown number gives nullopt.
std::optional<KeyCode> tilde_key(int n, char32_t& f) {
  switch (n) {
    case 1:
    case 7:
      return KeyCode::Home;
    case 4:
    case 8:
      return KeyCode::End;
    case 2:
      return KeyCode::Insert;
    case 3:
      return KeyCode::Delete;
    case 5:
      return KeyCode::PageUp;
    case 6:
      return KeyCode::PageDown;
    default:
      break;
  }
  // The position in the table gives the key number, because the codes have gaps: 15 is at index 4
  // and means F5, while 17 is at index 5 and means F6.
  static constexpr int kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) {
    if (kF[i] == n) {
      f = static_cast<char32_t>(i + 1);
      return KeyCode::F;
    }
  }
  return std::nullopt;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
  pending_.append(bytes);
  decode();
}

bool InputDecoder::next(Event& out) {
  if (ready_.empty()) return false;
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

// Takes whatever is left as final, so nothing waits any longer. A cut-off ESC [ 1 becomes three
// keys: Esc, "[" and "1".
void InputDecoder::flush_pending() {
  while (!pending_.empty()) {
    const std::size_t used = decode_one(true);
    pending_.erase(0, used);
  }
}

void InputDecoder::decode() {
  while (!pending_.empty()) {
    const std::size_t used = decode_one(false);
    // Zero means the front item is incomplete; its bytes stay for the next feed.
    if (used == 0) return;
    pending_.erase(0, used);
  }
}

// Decodes one item from the front of pending_ and returns how many bytes it used; the caller
// erases them. Without final, 0 asks for more bytes. An item may use bytes without producing an
// event, as an unknown sequence or the start of a paste does. The view s refers to pending_
// itself, so pending_ must not change in here.
std::size_t InputDecoder::decode_one(bool final) {
  const std::string_view s = pending_;
  if (in_paste_) {
    const std::size_t end = s.find(kPasteEnd);
    if (end == std::string_view::npos) {
      if (final) {
        paste_.append(s);
        return s.size();
      }
      // Keep a possible start of the end marker for the next bytes.
      const std::size_t keep = std::min(s.size(), kPasteEnd.size() - 1);
      paste_.append(s.substr(0, s.size() - keep));
      return s.size() - keep == 0 ? 0 : s.size() - keep;
    }
    paste_.append(s.substr(0, end));
    ready_.push_back(PasteEvent{std::move(paste_)});
    paste_.clear();
    in_paste_ = false;
    return end + kPasteEnd.size();
  }

  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == 0x1b) {
    if (s.size() == 1) {
      // A lone ESC is either the key itself or the start of a sequence; only the bytes that
      // follow, or their absence, can tell.
      if (!final) return 0;
      ready_.push_back(key(KeyCode::Esc));
      return 1;
    }
    const char b1 = s[1];
    if (b1 == '[') {
      // CSI: parameter bytes, then one final byte in 0x40-0x7e.
      if (s.size() >= 3 && s[2] == 'M') {
        // Old-style mouse report: three bytes follow.
        if (s.size() < 6) {
          if (!final) return 0;
          ready_.push_back(MouseEvent{std::string(s)});
          return s.size();
        }
        ready_.push_back(MouseEvent{std::string(s.substr(0, 6))});
        return 6;
      }
      // Starts after the "[", which itself lies in the range of final bytes and would end the scan
      // at once.
      std::size_t i = 2;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) < 0x40 || static_cast<unsigned char>(s[i]) > 0x7e)) {
        ++i;
      }
      if (i >= s.size()) {
        if (!final) return 0;
        ready_.push_back(key(KeyCode::Esc));
        return 1;
      }
      const std::string_view params = s.substr(2, i - 2);
      const char fin = s[i];
      const std::size_t used = i + 1;
      // Parameters that begin with "<" mark the newer mouse report, which is passed on undecoded
      // like the old one.
      if (!params.empty() && params[0] == '<') {
        ready_.push_back(MouseEvent{std::string(s.substr(0, used))});
        return used;
      }
      // Only the first two parameters count: the key number and the modifiers. For ESC [ 1 ; 5 C
      // they are 1 and 5, which gives Right with Control. The loop leaves at the second ";", so
      // count never indexes past the array.
      int p[2] = {0, 0};
      int count = 0;
      for (char c : params) {
        if (c == ';') {
          if (++count >= 2) break;
        } else if (c >= '0' && c <= '9') {
          p[count] = p[count] * 10 + (c - '0');
        }
      }
      const std::uint8_t mods = modifiers_from_param(p[1]);
      switch (fin) {
        case 'A': ready_.push_back(key(KeyCode::Up, mods)); break;
        case 'B': ready_.push_back(key(KeyCode::Down, mods)); break;
        case 'C': ready_.push_back(key(KeyCode::Right, mods)); break;
        case 'D': ready_.push_back(key(KeyCode::Left, mods)); break;
        case 'H': ready_.push_back(key(KeyCode::Home, mods)); break;
        case 'F': ready_.push_back(key(KeyCode::End, mods)); break;
        case 'Z': ready_.push_back(key(KeyCode::BackTab, kModShift)); break;
        case 'I': ready_.push_back(FocusEvent{true}); break;
        case 'O': ready_.push_back(FocusEvent{false}); break;
        case 'P':
        case 'Q':
        case 'R':
        case 'S': {
          KeyEvent k = key(KeyCode::F, mods);
          // The final bytes P to S follow each other, so they give F1 to F4.
          k.ch = static_cast<char32_t>(fin - 'P' + 1);
          ready_.push_back(k);
          break;
        }
        case '~': {
          // No event yet: the flag sends the following bytes to the paste branch above, so pasted
          // text is not decoded as keys.
          if (p[0] == 200) {
            in_paste_ = true;
            paste_.clear();
            break;
          }
          char32_t f = 0;
          if (auto code = tilde_key(p[0], f)) {
            KeyEvent k = key(*code, mods);
            k.ch = f;
            ready_.push_back(k);
          }
          break;
        }
        default:
          break;  // unknown sequences are dropped whole
      }
      return used;
    }
    // The short form of cursor and function keys, with one byte after the "O" and no modifiers. If
    // nothing follows by the final call, it is taken as Alt with a typed "O", to which char_key
    // adds Shift.
    if (b1 == 'O') {
      if (s.size() < 3) {
        if (!final) return 0;
        ready_.push_back(char_key('O', kModAlt));
        return 2;
      }
      const char c = s[2];
      switch (c) {
        case 'A': ready_.push_back(key(KeyCode::Up)); break;
        case 'B': ready_.push_back(key(KeyCode::Down)); break;
        case 'C': ready_.push_back(key(KeyCode::Right)); break;
        case 'D': ready_.push_back(key(KeyCode::Left)); break;
        case 'H': ready_.push_back(key(KeyCode::Home)); break;
        case 'F': ready_.push_back(key(KeyCode::End)); break;
        case 'P':
        case 'Q':
        case 'R':
        case 'S': {
          KeyEvent k = key(KeyCode::F);
          k.ch = static_cast<char32_t>(c - 'P' + 1);
          ready_.push_back(k);
          break;
        }
        default:
          break;
      }
      return 3;
    }
    if (b1 == 0x1b) {
      // ESC ESC: the first is a key of its own.
      ready_.push_back(key(KeyCode::Esc));
      // Only one byte is used, so the second ESC can still open a sequence: ESC ESC [ A gives Esc
      // and then Up.
      return 1;
    }
    // ESC before a key: that key with Alt.
    const auto b = static_cast<unsigned char>(b1);
    if (b < 0x80) {
      ready_.push_back(byte_key(b, kModAlt));
      return 2;
    }
    const std::string_view rest = s.substr(1);
    const DecodedChar d = decode_utf8(rest, 0);
    // A one-byte 0xfffd is treated as a character still arriving while fewer than four bytes
    // follow the ESC, four being the longest UTF-8 form. After that, or when final, it is sent as
    // decoded.
    if (d.cp == 0xfffd && d.bytes == 1 && !final && rest.size() < 4) return 0;
    ready_.push_back(char_key(d.cp, kModAlt));
    return 1 + d.bytes;
  }
  if (b0 < 0x80) {
    ready_.push_back(byte_key(b0, kModNone));
    return 1;
  }
  // UTF-8: wait for the rest of a character that is still arriving.
  std::size_t need = 1;
  // The high bits of the first byte tell the length: 0xe2 matches the second test and needs 3
  // bytes.
  if ((b0 & 0xe0) == 0xc0) need = 2;
  else if ((b0 & 0xf0) == 0xe0) need = 3;
  else if ((b0 & 0xf8) == 0xf0) need = 4;
  if (s.size() < need && !final) {
    // Waiting only helps if the bytes so far fit the character. 0xe2 0x82 waits for a third byte,
    // but 0xe2 followed by "a" can no longer be completed and is decoded at once.
    bool continuation = true;
    for (std::size_t i = 1; i < s.size(); ++i) continuation &= (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80;
    if (continuation) return 0;
  }
  const DecodedChar d = decode_utf8(s, 0);
  ready_.push_back(char_key(d.cp));
  return d.bytes;
}

// Remembers the starting size, so that a resize is reported only for a change after this point.
TerminalInput::TerminalInput() : fd_(STDIN_FILENO) {
  if (auto size = terminal_size(STDOUT_FILENO)) {
    last_cols_ = size->width;
    last_rows_ = size->height;
  }
}

// Waits for input once and feeds what a single read returns to the decoder. A time-out is a
// success with nothing fed, so callers must ask the decoder whether an event is ready.
Status TerminalInput::fill(std::chrono::milliseconds timeout) {
  pollfd pfd{fd_, POLLIN, 0};
  int rc = 0;
  do {
    rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Error(fmt::format("poll failed: {}", std::strerror(errno)));
  if (rc == 0) return {};
  // A hang-up alone is not tested here; the read below then returns any bytes that are left, or 0
  // at the end.
  if (pfd.revents & (POLLERR | POLLNVAL)) return Error("poll failed: the terminal input is not readable");
  char buf[4096];
  ssize_t n = 0;
  do {
    n = ::read(fd_, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN) return {};
    return Error(fmt::format("read failed: {}", std::strerror(errno)));
  }
  // End of input has to be an error: a closed input polls as readable at once, and the callers
  // would spin without ever getting an event.
  if (n == 0) return Error("read failed: the terminal input was closed");
  decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  return {};
}

// True means read can return without waiting. The size is compared both before and after the wait,
// so a resize during the wait is noticed when the wait ends. The flag resized_ stays set until
// read reports it.
Result<bool> TerminalInput::poll(std::chrono::milliseconds timeout) {
  const auto check_resize = [this]() -> bool {
    auto size = terminal_size(STDOUT_FILENO);
    if (!size) return false;
    if (size->width == last_cols_ && size->height == last_rows_) return false;
    last_cols_ = size->width;
    last_rows_ = size->height;
    return true;
  };
  if (check_resize()) resized_ = true;
  if (resized_ || decoder_.has_ready()) return true;
  VM_CHECK(fill(timeout));
  // If an event is already ready, the unfinished bytes are left for a later poll and cause no
  // extra delay.
  if (decoder_.has_pending() && !decoder_.has_ready()) {
    // A lone ESC, or a sequence cut in the middle: give the rest a moment
    // to arrive before taking it as typed.
    VM_CHECK(fill(std::chrono::milliseconds(30)));
    if (decoder_.has_pending()) decoder_.flush_pending();
  }
  if (check_resize()) resized_ = true;
  return resized_ || decoder_.has_ready();
}

// Blocks until there is an event. Polling again is needed because a poll can time out; an error
// from it ends the loop.
Result<Event> TerminalInput::read() {
  while (true) {
    if (resized_) {
      // Cleared before the return, so several size changes since the last read are reported once,
      // with the latest size.
      resized_ = false;
      return Event{ResizeEvent{last_cols_, last_rows_}};
    }
    Event e;
    if (decoder_.next(e)) return e;
    VM_TRY(ready, poll(std::chrono::milliseconds(100)));
    (void)ready;
  }
}

}  // namespace velmora::term
