// Shared helpers of the converter: reading the parsed tree and small UTF-8
// utilities the handlers need.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace downwrite {

using Node = GumboNode;

bool is_element(const Node& node);
bool is_text(const Node& node);

// The element's local name: HTML names in lower case, unknown tags from their
// source text, SVG names with their mixed case; empty for non-elements.
std::string node_name(const Node& node);

// Children in document order; none for text and comments. A template's
// contents are not its children.
const GumboVector* node_children(const Node& node);

// The value of the first attribute named exactly `name`, or nothing when the
// node is not an element or has no such attribute.
std::optional<std::string> get_tag_attr(const Node& node, std::string_view name);

// Regular-expression spellings of Unicode White_Space and its complement
// (RE2's own \s is ASCII only).
inline constexpr std::string_view kSpaceClass = "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]";
inline constexpr std::string_view kNonSpaceClass = "[^\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]";

bool is_unicode_space(char32_t c);

// Decodes the UTF-8 character at `pos`; `len` receives its byte length (1 for
// a broken sequence, which decodes to U+FFFD).
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len);

bool is_valid_utf8(std::string_view text);
// The text with every broken UTF-8 sequence replaced by U+FFFD.
std::string with_valid_utf8(std::string text);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);

// Byte length of the leading / trailing Unicode white space.
std::size_t leading_space_len(std::string_view text);
std::size_t trailing_space_len(std::string_view text);

bool is_blank(std::string_view text);

// Whether a text node below `node` holds `what` (never, for an empty `what`).
bool holds_text(const Node& node, std::string_view what);

// Whether printed Markdown holds more than one block: a blank line, or a
// line that starts a list item. Its text's own line breaks and hard breaks
// keep it one paragraph (the text escapes what would start a block).
bool spans_blocks(std::string_view md);

// Whether the element has any attribute.
bool has_attributes(const Node& node);

// A link or image destination as CommonMark reads it back: as written when
// it can stand so, otherwise between "<" and ">" with line breaks and other
// control characters percent-encoded and "<", ">" and "\\" escaped.
std::string markdown_destination(std::string_view url);

// Text with a backslash before each of `chars` and before each backslash.
std::string backslash_escaped(std::string_view text, std::string_view chars);

}  // namespace downwrite
