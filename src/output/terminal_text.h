// Text bound for a terminal: neutralising control characters from outside
// data and measuring display width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// What replaces a control character or an invalid UTF-8 byte: U+FFFD.
inline constexpr std::string_view kTerminalSubstitute = "\xEF\xBF\xBD";

// Makes outside text (titles, bodies, server messages) safe to show on a
// terminal, so nobody can send escape sequences to the user's screen:
// every C0 control (tab included), DEL and every C1 control becomes U+FFFD,
// and so do the bidirectional controls (which would make a title show
// another text than it holds) and every byte that is not part of valid
// UTF-8. Line breaks stay:
// "\n" is kept and "\r\n" becomes "\n"; a lone "\r" is replaced.
std::string sanitize_terminal_text(std::string_view text);

// A character with the Unicode Bidi_Control property (the marks U+061C,
// U+200E and U+200F, the embeddings and overrides U+202A-U+202E, the
// isolates U+2066-U+2069): they reorder the text around them.
bool is_bidi_control(char32_t cp);

// Columns a terminal gives one code point, by ICU's Unicode data: 2 for East
// Asian Wide and Fullwidth characters and emoji, 0 for combining marks,
// format characters and controls, 1 otherwise.
int code_point_width(char32_t cp);

// Display columns of a single line of UTF-8 text (invalid bytes count as one
// substitute character each).
std::size_t display_width(std::string_view line);

}  // namespace velmora
