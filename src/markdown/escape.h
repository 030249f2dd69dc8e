// The two escapes of the conversions: Markdown escaping of text taken from
// storage (pull) and XML escaping of every value written into storage (push).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A backslash before every "*", "[", "\", "]", "_", "`" and "~", and before
// the "<" and "&" that would otherwise start HTML, an autolink or an entity
// reference when the Markdown is read back.
std::string escape_markdown_text(std::string_view text);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;", "'" -> "&apos;".
std::string escape_xml(std::string_view text);

}  // namespace velmora
