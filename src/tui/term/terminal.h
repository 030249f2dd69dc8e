// Terminal control over ANSI escape sequences and termios, and the toolkit
// terminal that draws frames: it keeps the buffer last shown and the next
// one, and writes only the cells that changed, with 24-bit colour SGR.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"
#include "tui/term/buffer.h"
#include "tui/term/frame.h"
#include "tui/term/geometry.h"

namespace velmora::term {

// Raw mode on standard input (no echo, no line buffering, no signals from
// Ctrl-C, no output post-processing). The first enable remembers the settings
// to return to; disable restores them (a no-op when not enabled).
Status enable_raw_mode();
Status disable_raw_mode();

inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

// Writes all of `bytes` to the descriptor, retrying short writes and EINTR.
Status write_all(int fd, std::string_view bytes);

// The window size of the terminal on `fd` (ioctl TIOCGWINSZ).
Result<Rect> terminal_size(int fd);

// Where a Terminal writes and how it learns the size; the real one writes to
// a descriptor, tests capture the bytes.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status write(std::string_view bytes) = 0;
  virtual Status flush() = 0;
  virtual Result<Rect> size() = 0;
};

class FdBackend : public Backend {
 public:
  explicit FdBackend(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;
  Status flush() override;
  Result<Rect> size() override;

 private:
  int fd_;
  std::string out_;
};

// The escape sequences that bring the terminal from the cells of `previous`
// to those of `next` (same area), moving the cursor only where needed and
// changing colours and modifiers only when they differ. Ends with the style
// reset.
std::string render_diff(const Buffer& next, const Buffer& previous);

class Terminal {
 public:
  // Measures the backend; fails when the size cannot be read.
  static Result<Terminal> create(std::unique_ptr<Backend> backend);

  Rect size() const { return area_; }
  // Resizes both buffers to the backend's current size when it changed; the
  // next draw then repaints the whole screen.
  Status autoresize();
  // Clears the screen and forgets what was shown.
  Status clear();
  // Adapts to the window size, lets `draw` paint a fresh frame, writes the
  // difference to the last one, places or hides the cursor, and flushes.
  Status draw(const std::function<void(Frame&)>& draw);

  Status hide_cursor();
  Status show_cursor();

  // The buffer shown last (tests).
  const Buffer& current_buffer() const { return previous_; }

 private:
  explicit Terminal(std::unique_ptr<Backend> backend, Rect area);

  std::unique_ptr<Backend> backend_;
  Rect area_;
  Buffer previous_;
  Buffer next_;
  bool cursor_hidden_ = false;
};

}  // namespace velmora::term
