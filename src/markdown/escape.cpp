#include "markdown/escape.h"

#include <array>

namespace velmora {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "&name;", "&#123;" or "&#x1F;" starting at `pos` (which holds "&").
bool starts_reference(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    std::size_t start = i;
    while (i < text.size() && (hex ? is_hex(text[i]) : is_digit(text[i]))) ++i;
    return i > start && i < text.size() && text[i] == ';';
  }
  std::size_t start = i;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]))) ++i;
  return i > start && is_alpha(text[start]) && i < text.size() && text[i] == ';';
}

// "<" followed by what could open a tag, a closing tag, a comment, a
// declaration, a processing instruction or an autolink.
bool starts_markup(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return false;
  char c = text[pos + 1];
  return is_alpha(c) || c == '/' || c == '!' || c == '?';
}

}  // namespace

std::string escape_markdown_text(std::string_view text) {
  // The bytes that may take a backslash; the others are copied in runs.
  static constexpr std::array<bool, 256> kMaybe = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("*[\\]_`~^$<&:.")) t[c] = true;
    return t;
  }();
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!kMaybe[static_cast<unsigned char>(c)]) continue;
    bool escape = false;
    switch (c) {
      case '*': case '[': case '\\': case ']': case '_': case '`': case '~':
      // Superscript and math delimiters on the way back; escaped, they stay
      // text. Every one is escaped: neighbouring text nodes join into one run.
      case '^': case '$':
        escape = true;
        break;
      case '<':
        escape = starts_markup(text, i);
        break;
      case '&':
        escape = starts_reference(text, i);
        break;
      case ':':
        // "scheme://" and "www." would be linked by the autolink extension,
        // which reads the URL as written, backslashes included.
        escape = text.compare(i + 1, 2, "//") == 0;
        break;
      case '.':
        escape = i >= 3 && text.compare(i - 3, 3, "www") == 0 &&
                 (i == 3 || !(is_alpha(text[i - 4]) || is_digit(text[i - 4])));
        break;
      default:
        break;
    }
    if (!escape) continue;
    out.append(text, copied, i - copied);
    out += '\\';
    copied = i;
  }
  out.append(text, copied);
  return out;
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace velmora
