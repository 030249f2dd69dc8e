// Styled text for the toolkit: a Span is a run of text with one style, a Line
// a row of spans with a line style and an optional alignment, a Text a list of
// lines. Span styles are laid over the line style, which is laid over the
// style of the widget that draws it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/term/style.h"

namespace velmora::term {

enum class Alignment { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text) : content(std::move(text)) {}                                   // NOLINT
  Span(const char* text) : content(text) {}                                              // NOLINT
  Span(std::string text, Style s) : content(std::move(text)), style(s) {}
  std::size_t width() const;
};

struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::string text) { spans.emplace_back(std::move(text)); }                        // NOLINT
  Line(const char* text) { spans.emplace_back(text); }                                   // NOLINT
  Line(Span span) { spans.push_back(std::move(span)); }                                  // NOLINT
  Line(std::vector<Span> s) : spans(std::move(s)) {}                                     // NOLINT
  Line(std::initializer_list<Span> s) : spans(s) {}
  Line(std::string text, Style s) : style(s) { spans.emplace_back(std::move(text)); }
  Line(std::vector<Span> s, Style st) : spans(std::move(s)), style(st) {}

  Line& styled(Style s) { style = s; return *this; }
  Line& aligned(Alignment a) { alignment = a; return *this; }
  std::size_t width() const;
  // The concatenated text of the spans.
  std::string plain() const;
};

using Text = std::vector<Line>;

}  // namespace velmora::term
