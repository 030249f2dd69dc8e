// The two escapes of the conversions: Markdown escaping of text taken from
// storage (pull) and XML escaping of every value written into storage (push).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A backslash before every "*", "[", "\", "]", "_", "`", "~", "^" and "$"; before the
// "<" and "&" that would otherwise start HTML, an autolink or an entity
// reference; and before the ":" of "://" and the "." of "www." that the
// autolink extension would otherwise turn into a link.
std::string escape_markdown_text(std::string_view text);
// The same, appended to `out`.
void append_escaped_markdown_text(std::string& out, std::string_view text);
// The words of `text`, which holds no white space beyond ASCII, joined by
// one space and escaped so, appended to `out`.
void append_escaped_markdown_words(std::string& out, std::string_view text);

// Whether the "<" at `pos` is followed by what could open a tag, a closing
// tag, a comment, a declaration, a processing instruction or an autolink.
bool starts_markup(std::string_view text, std::size_t pos);

// Whether `text`, which starts with "<", starts with an email autolink as
// CommonMark reads one ("<local@domain>"). The parser tries that before a
// comment or a processing instruction: "<!--a-@b>" is a link.
bool starts_email_autolink(std::string_view text);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;", "'" -> "&apos;".
std::string escape_xml(std::string_view text);

// escape_xml, and a tab, line feed or carriage return as a character
// reference: written as it is in an attribute value, a parser reads each as
// a space.
std::string escape_xml_attribute(std::string_view text);

// Every character reference ("&amp;", "&#39;", HTML's named ones) replaced
// by its text once; a code point XML cannot hold becomes U+FFFD.
std::string decode_char_refs(std::string_view text);

}  // namespace velmora
