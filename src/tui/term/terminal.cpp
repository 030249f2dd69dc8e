/*
 * Switches standard input in and out of raw mode and turns painted buffers into escape sequences.
 * A draw adapts to the window size, lets the caller paint the next buffer, queues its difference
 * from the previous one, sets the cursor, swaps the buffers and flushes. The descriptor back end
 * collects everything in memory, so a frame goes out in one pass at the flush. Raw mode state is
 * global to the process and separate from any Terminal object.
 */
#include "tui/term/terminal.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "tui/term/width.h"

namespace velmora::term {

namespace {

// Guards the two variables below; the saved settings are meaningful only while the flag is set.
std::mutex g_raw_mutex;
bool g_raw_enabled = false;
termios g_saved{};

}  // namespace

Status enable_raw_mode() {
  std::lock_guard lock(g_raw_mutex);
  // A repeated enable must stop here, or the raw settings would be saved as the ones to return to.
  if (g_raw_enabled) return {};
  termios original{};
  if (tcgetattr(STDIN_FILENO, &original) != 0) return Error::io();
  termios raw = original;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return Error::io();
  g_saved = original;
  g_raw_enabled = true;
  return {};
}

Status disable_raw_mode() {
  std::lock_guard lock(g_raw_mutex);
  if (!g_raw_enabled) return {};
  // On failure the flag stays set, so a later call tries the restore again.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_saved) != 0) return Error::io();
  g_raw_enabled = false;
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<Rect> terminal_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return Error::io();
  return Rect{0, 0, ws.ws_col, ws.ws_row};
}

Status FdBackend::write(std::string_view bytes) {
  out_.append(bytes);
  return {};
}

// The queue is emptied before writing, so bytes from a failed flush are not sent again by the next
// one. Write errors surface here, since queuing itself reports success.
Status FdBackend::flush() {
  std::string data;
  data.swap(out_);
  return write_all(fd_, data);
}

Result<Rect> FdBackend::size() { return terminal_size(fd_); }

namespace {

void append_colour(std::string& out, const std::optional<Rgb>& c, bool foreground) {
  if (c) {
    out += fmt::format("\x1b[{};2;{};{};{}m", foreground ? 38 : 48, c->r, c->g, c->b);
  } else {
    out += foreground ? "\x1b[39m" : "\x1b[49m";
  }
}

void append_modifiers(std::string& out, std::uint8_t mods) {
  if (mods & kBold) out += "\x1b[1m";
  if (mods & kDim) out += "\x1b[2m";
  if (mods & kUnderlined) out += "\x1b[4m";
}

}  // namespace

std::string render_diff(const Buffer& next, const Buffer& previous) {
  std::string out;
  const std::vector<Buffer::Update> updates = next.diff(previous);
  if (updates.empty()) return out;
  // What the terminal currently uses; starts from a known reset.
  out += "\x1b[0m";
  std::optional<Rgb> fg;
  std::optional<Rgb> bg;
  std::uint8_t mods = kNoModifier;
  std::optional<Position> cursor;
  for (const Buffer::Update& u : updates) {
    // A move is written only when the last symbol did not leave the cursor here: after a
    // one-column symbol at x 4, an update at x 5 needs none. Escape coordinates count from 1, so
    // cell (0, 0) is "1;1".
    if (!cursor || cursor->x != u.x || cursor->y != u.y) {
      out += fmt::format("\x1b[{};{}H", u.y + 1, u.x + 1);
    }
    const Cell& c = *u.cell;
    if (c.modifier != mods) {
      // Turning one modifier off also turns others off on some terminals
      // (bold and dim share one code), so start over.
      out += "\x1b[0m";
      // The reset also dropped both colours, so those the cell sets are written again even if
      // unchanged.
      fg.reset();
      bg.reset();
      append_modifiers(out, c.modifier);
      if (c.fg) append_colour(out, c.fg, true);
      if (c.bg) append_colour(out, c.bg, false);
      mods = c.modifier;
      fg = c.fg;
      bg = c.bg;
    } else {
      if (c.fg != fg) append_colour(out, c.fg, true);
      if (c.bg != bg) append_colour(out, c.bg, false);
      fg = c.fg;
      bg = c.bg;
    }
    out += c.symbol;
    // A double-width symbol moves the cursor two columns; counting one would misplace the next
    // update.
    const auto w = static_cast<std::uint16_t>(std::max<std::size_t>(1, display_width(c.symbol)));
    cursor = Position{static_cast<std::uint16_t>(u.x + w), u.y};
  }
  out += "\x1b[0m";
  return out;
}

Terminal::Terminal(std::unique_ptr<Backend> backend, Rect area)
    : backend_(std::move(backend)), area_(area), previous_(area), next_(area) {}

Result<Terminal> Terminal::create(std::unique_ptr<Backend> backend) {
  VM_TRY(area, backend->size());
  return Terminal(std::move(backend), area);
}

Status Terminal::autoresize() {
  VM_TRY(area, backend_->size());
  if (area == area_) return {};
  area_ = area;
  next_.resize(area);
  // A resized screen keeps nothing we can rely on: repaint everything.
  return clear();
}

Status Terminal::clear() {
  VM_CHECK(backend_->write("\x1b[0m\x1b[2J\x1b[H"));
  // The previous buffer must match the new area, because the next draw compares the two cell by
  // cell.
  previous_.resize(area_);
  return backend_->flush();
}

Status Terminal::draw(const std::function<void(Frame&)>& draw) {
  VM_CHECK(autoresize());
  next_.resize(area_);
  Frame frame(next_);
  draw(frame);
  VM_CHECK(backend_->write(render_diff(next_, previous_)));
  // This has to follow the cell updates, which move the cursor themselves.
  if (const auto& cursor = frame.cursor_position()) {
    VM_CHECK(backend_->write(fmt::format("\x1b[{};{}H", cursor->y + 1, cursor->x + 1)));
    VM_CHECK(show_cursor());
  } else {
    VM_CHECK(hide_cursor());
  }
  // The frame just painted becomes the base for the next comparison; the older buffer is reused
  // for painting.
  std::swap(previous_, next_);
  return backend_->flush();
}

Status Terminal::hide_cursor() {
  cursor_hidden_ = true;
  return backend_->write(kHideCursor);
}

Status Terminal::show_cursor() {
  cursor_hidden_ = false;
  return backend_->write(kShowCursor);
}

}  // namespace velmora::term
