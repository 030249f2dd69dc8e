// One frame of a draw: the buffer to paint, its area (the whole terminal)
// and the cursor position a prompt may ask for. Without a cursor position
// the terminal cursor stays hidden after the frame is shown.
#pragma once

#include <optional>

#include "tui/term/buffer.h"
#include "tui/term/geometry.h"

namespace velmora::term {

class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer), area_(buffer.area()) {}

  Rect area() const { return area_; }
  Buffer& buffer() { return buffer_; }
  const Buffer& buffer() const { return buffer_; }

  template <typename W>
  void render_widget(const W& widget, Rect area) {
    widget.render(area, buffer_);
  }
  template <typename W, typename S>
  void render_stateful_widget(const W& widget, Rect area, S& state) {
    widget.render(area, buffer_, state);
  }

  void set_cursor_position(Position p) { cursor_ = p; }
  const std::optional<Position>& cursor_position() const { return cursor_; }

 private:
  Buffer& buffer_;
  Rect area_;
  std::optional<Position> cursor_;
};

}  // namespace velmora::term
