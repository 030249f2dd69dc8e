/*
 * Measures spans and lines in terminal columns and joins a line's text without its styles; a line
 * without spans gives zero and an empty string.
 */
#include "tui/term/text.h"

#include "tui/term/width.h"

namespace velmora::term {

std::size_t Span::width() const { return display_width(content); }

std::size_t Line::width() const {
  std::size_t w = 0;
  for (const Span& s : spans) w += s.width();
  return w;
}

std::string Line::plain() const {
  std::string out;
  for (const Span& s : spans) out += s.content;
  return out;
}

}  // namespace velmora::term
