#include "markdown/escape.h"

#include "markdown/html_entities.h"
#include "markdown/text_util.h"

#include "downwrite/hex.h"
#include "records/utf8.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

// Code points XML cannot hold become U+FFFD.
void append_xml_char(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  append_utf8(out, static_cast<char32_t>(cp));
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "&name;", "&#123;" or "&#x1F;" starting at `pos` (which holds "&").
bool starts_reference(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    std::size_t start = i;
    while (i < text.size() && downwrite::digit_value(text[i], hex) >= 0) ++i;
    return i > start && i < text.size() && text[i] == ';';
  }
  std::size_t start = i;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]))) ++i;
  return i > start && is_alpha(text[start]) && i < text.size() && text[i] == ';';
}

// Where the local part of an email address that starts at `from` ends.
std::size_t local_part_end(std::string_view text, std::size_t from) {
  static constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
  while (from < text.size() &&
         (is_alpha(text[from]) || is_digit(text[from]) || kLocal.find(text[from]) != std::string_view::npos)) {
    ++from;
  }
  return from;
}

}  // namespace

bool starts_markup(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return false;
  char c = text[pos + 1];
  if (is_alpha(c) || c == '/' || c == '!' || c == '?') return true;
  // An address's local part and its "@" ("<&s@example>"): the parser would
  // read an email autolink there.
  const std::size_t i = local_part_end(text, pos + 1);
  return i > pos + 1 && i < text.size() && text[i] == '@';
}

bool starts_email_autolink(std::string_view text) {
  if (!text.starts_with('<')) return false;
  std::size_t i = local_part_end(text, 1);
  if (i == 1 || i >= text.size() || text[i] != '@') return false;
  // Labels of letters, digits and inner hyphens, at most 63 long, joined by dots.
  for (;;) {
    const std::size_t label = ++i;
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '-')) ++i;
    if (i == label || i - label > 63 || text[label] == '-' || text[i - 1] == '-') return false;
    if (i >= text.size()) return false;
    if (text[i] == '>') return true;
    if (text[i] != '.') return false;
  }
}

std::string escape_markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_escaped_markdown_text(out, text);
  return out;
}

namespace {

// The bytes the escaping looks at: those that may take a backslash, and
// ASCII white space, which the words of a text collapse. The others are
// copied in runs.
enum Look : unsigned char { kCopied, kMayEscape, kWhiteSpace };
constexpr std::array<Look, 256> kLook = [] {
  std::array<Look, 256> t{};
  for (unsigned char c : std::string_view("*[\\]_`~^$<&:.")) t[c] = kMayEscape;
  for (int c = 0; c < 128; ++c) {
    if (text::is_ascii_space(static_cast<char>(c))) t[c] = kWhiteSpace;
  }
  return t;
}();

// Whether the character at `i`, one that may take a backslash, takes one.
bool escapes_at(std::string_view text, std::size_t i) {
  switch (text[i]) {
    case '*': case '[': case '\\': case ']': case '_': case '`': case '~':
    // Superscript and math delimiters on the way back; escaped, they stay
    // text. Every one is escaped: neighbouring text nodes join into one run.
    case '^': case '$':
      return true;
    case '<':
      return starts_markup(text, i);
    case '&':
      return starts_reference(text, i);
    case ':':
      // "scheme://" and "www." would be linked by the autolink extension,
      // which reads the URL as written, backslashes included.
      return text.compare(i + 1, 2, "//") == 0;
    case '.':
      return i >= 3 && text.compare(i - 3, 3, "www") == 0 &&
             (i == 3 || !(is_alpha(text[i - 4]) || is_digit(text[i - 4])));
    default:
      return false;
  }
}

// With `words`, each run of white space is written as one space. Collapsing
// first would not change what is escaped: no rule reads across white space
// but to see that it is no letter, digit or markup, and one space is none
// either.
template <bool words>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Look look = kLook[static_cast<unsigned char>(text[i])];
    if (look == kCopied || (!words && look == kWhiteSpace)) continue;
    if (look == kWhiteSpace) {
      std::size_t end = i + 1;
      while (end < text.size() && kLook[static_cast<unsigned char>(text[end])] == kWhiteSpace) ++end;
      // A lone space stays in the run being copied.
      if (end > i + 1 || text[i] != ' ') {
        out.append(text, copied, i - copied);
        out += ' ';
        copied = end;
      }
      i = end - 1;
      continue;
    }
    if (!escapes_at(text, i)) continue;
    out.append(text, copied, i - copied);
    out += '\\';
    copied = i;
  }
  out.append(text, copied);
}

}  // namespace

void append_escaped_markdown_text(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

void append_escaped_markdown_words(std::string& out, std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && kLook[static_cast<unsigned char>(text[begin])] == kWhiteSpace) ++begin;
  while (end > begin && kLook[static_cast<unsigned char>(text[end - 1])] == kWhiteSpace) --end;
  append_escaped<true>(out, text.substr(begin, end - begin));
}

namespace {

std::string escape_xml(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_xml(std::string_view text) { return escape_xml(text, false); }

std::string escape_xml_attribute(std::string_view text) { return escape_xml(text, true); }

// Rendered HTML carries "&amp;", "&lt;", numeric references and the like;
// the texts placed into CDATA, attributes and file names need them decoded
// once, or every round trip would add another layer of escaping.
std::string decode_char_refs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::size_t semi = text.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 40) {
      out += text[i++];
      continue;
    }
    std::string_view name = text.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool valid = !digits.empty() && digits.size() <= 8;
      for (char c : digits) {
        const int d = downwrite::digit_value(c, hex);
        if (d < 0) { valid = false; break; }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      if (valid) {
        append_xml_char(out, cp);
        done = true;
      }
    } else if (!name.empty()) {
      if (name == "apos") {
        out += '\'';
        done = true;
      } else if (auto t = html_entity_text(name)) {
        out += *t;
        done = true;
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace velmora
