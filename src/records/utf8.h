// UTF-8 checks and encoding shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence that starts at byte `at`, or 0
// when the byte there starts none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The text with each byte that starts no well-formed sequence replaced by
// U+FFFD, so outside bytes can be shown or written as a JSON string.
std::string replace_invalid_utf8(std::string_view text);
// The same, appended to `out`.
void append_replacing_invalid_utf8(std::string& out, std::string_view text);

// Appends the UTF-8 form of a code point up to U+10FFFF; callers that must
// not write a surrogate or NUL map it first.
void append_utf8(std::string& out, char32_t cp);

}  // namespace velmora
