#include "markdown/placeholders.h"

#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/text_util.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace velmora {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned char because a signed one of 0x80 or more would shift to a negative index into
// kHex. The byte 0x2F gives 2 and 15, hence "%2F".
void percent_byte(std::string& out, unsigned char b) {
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Plain ranges rather than the C library's tests, so the locale has no say, and constexpr so that
// append_form_urlencoded can build its table at compile time.
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A scheme is a letter, then letters, digits, "+", "-" or ".", up to the first ":". "mailto:x" has
// one; "a/b:c" has none, since the "/" ends the search before the colon is reached. An empty link,
// a leading ":" or a text without a colon gives false.
bool has_uri_scheme(std::string_view link) {
  if (link.empty() || !is_ascii_alpha(link.front())) return false;
  for (std::size_t at = 1; at < link.size(); ++at) {
    const char c = link[at];
    if (c == ':') return true;
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// What is left after empty links, bare fragments, paths from the root (which takes in "//host")
// and anything with a scheme are ruled out.
bool is_relative_link(std::string_view link) {
  return !link.empty() && link.front() != '#' && link.front() != '/' && !has_uri_scheme(link);
}

bool may_name_tree_target(std::string_view link) {
  if (!is_relative_link(link)) return false;
  // A placeholder has a scheme, so a ":" (which no reference it may spell
  // stands for): without one, none is parsed for.
  if (link.find(':') != std::string_view::npos &&
      (parse_page_placeholder(link) || parse_user_placeholder(link) || parse_status_placeholder(link))) {
    // Reached although the link passed as relative: has_uri_scheme judges from the very first
    // byte, while the parsers skip leading blanks and drop tabs, so a placeholder with a space
    // before it has no scheme for the one and is read by the others.
    return false;
  }
  // The fragment is cut off before decoding, so that an escaped "%23" stays part of the name. The
  // split into names comes after decoding, so an escaped "%2F" separates names like a written "/".
  const std::string path = percent_decode(link.substr(0, link.find('#')));
  if (path.empty()) return false;
  // The names are views into path, which has to stay unchanged for as long as they are used.
  std::vector<std::string_view> names;
  // Resolves the path as a stack: "a/./b/../c" pushes a and b, pops b and pushes c, leaving a and
  // c. At the last name end is path.size(), so at becomes one more than that and the loop stops.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view name = std::string_view(path).substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name != "..") {
      names.push_back(name);
    } else if (names.empty()) {
      return true;  // what the page's own directory's parents are named is not known here
    } else {
      names.pop_back();
    }
  }
  // Every step down was undone, as in "." or "a/..", so the link leads to the page's own
  // directory.
  if (names.empty()) return true;
  // Apply looks a name with an extension up as a file, anything else as a
  // page directory.
  const std::string_view last = names.back();
  // The search starts at the second character so that a leading dot makes no extension: ".notes"
  // counts as a directory name, "notes.txt" as a file.
  const bool extension = last.size() > 1 && last.find('.', 1) != std::string_view::npos;
  // Only the direct parent counts: "attachments/a.png" may be a target, "attachments/x/a.png" and
  // "a.png" may not, while "guide" may, having no extension.
  return !extension || last == "index.md" || (names.size() > 1 && names[names.size() - 2] == "attachments");
}

namespace {

// UTF-8 decode without BOM: every invalid sequence becomes U+FFFD.
std::string utf8_repair(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::string_view replacement = "\xEF\xBF\xBD";
  // Each round consumes at least one byte: an ASCII run, a whole valid sequence, or the bytes of a
  // broken one that were read before the fault.
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
      // A run of ASCII as it is.
      std::size_t end = i + 1;
      while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // The lead byte sets the length and the smallest code point that length may carry. 0xC0 and
      // 0xC1 are left out above because they could only begin overlong forms, and leads past 0xF4
      // because they would exceed U+10FFFF.
      len = 2; min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3; min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4; min = 0x10000;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: for len 2 the mask is 0xFF >> 3 = 0x1F, for len 3
    // it is 0x0F, for len 4 it is 0x07.
    char32_t cp = b & (0xFF >> (len + 1));
    std::size_t j = 1;
    for (; j < len && i + j < s.size(); ++j) {
      unsigned char c = static_cast<unsigned char>(s[i + j]);
      // Leaves j at the number of bytes that did belong together. In E2 82 41 the 41 stops the
      // loop with j at 2, so one U+FFFD stands for E2 82 and the "A" is read afresh.
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
      // Reject overlong and surrogate forms early, as a maximal subpart.
      if (j == 1) {
        // A break here leaves j at 1, so only the lead byte is consumed and the byte after it is
        // judged by itself. The surrogate ED A0 80 therefore becomes three U+FFFD, one for each
        // byte.
        if (len == 3 && b == 0xE0 && c < 0xA0) break;
        if (len == 3 && b == 0xED && c > 0x9F) break;
        if (len == 4 && b == 0xF0 && c < 0x90) break;
        if (len == 4 && b == 0xF4 && c > 0x8F) break;
      }
    }
    if (j == len && cp >= min) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += replacement;
      i += j;
    }
  }
  return out;
}

// An empty optional means the delimiter was absent, while a present empty string means it stood
// there with nothing after it: "?" alone gives an empty query, no "?" gives none.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string path;  // between the host and the query, which no placeholder has
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The parts of an absolute URL with an authority that the placeholders need,
// following the URL standard's parser for non-special schemes.
std::optional<ParsedUrl> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tab and newlines anywhere.
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string s;
  s.reserve(e - b);
  const std::string_view kept = input.substr(b, e - b);
  // Most URLs hold none of them: copied whole.
  const bool whole = std::memchr(kept.data(), '\t', kept.size()) == nullptr &&
                     std::memchr(kept.data(), '\n', kept.size()) == nullptr &&
                     std::memchr(kept.data(), '\r', kept.size()) == nullptr;
  // Every later step works on offsets into s, the cleaned copy, and no longer on input.
  if (whole) s.assign(kept);
  // In runs between the characters dropped, not one by one.
  for (std::size_t i = b; !whole && i < e;) {
    std::size_t cut = i;
    while (cut < e && input[cut] != '\t' && input[cut] != '\n' && input[cut] != '\r') ++cut;
    s.append(input.substr(i, cut - i));
    i = cut + 1;
  }
  ParsedUrl url;
  std::size_t i = 0;
  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  while (i < s.size() && (is_ascii_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' ||
                          s[i] == '-' || s[i] == '.')) {
    ++i;
  }
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  // Lower-cased because schemes compare without regard to case; placeholder_pairs can then use a
  // plain comparison with the dialect's lower-case names.
  url.scheme = text::ascii_lower(std::string_view(s).substr(0, i));
  ++i;
  if (s.compare(i, 2, "//") != 0) return url;  // no authority, hence no host
  i += 2;
  // The authority ends at the first "/", "?" or "#", whichever comes first, or else at the end of
  // the text. A "@" or ":" inside the query is thus never taken for part of the host.
  std::size_t auth_end = s.find_first_of("/?#", i);
  if (auth_end == std::string::npos) auth_end = s.size();
  std::string_view authority = std::string_view(s).substr(i, auth_end - i);
  // Whatever precedes the last "@" is user information and is dropped, so it has no part in the
  // host comparison.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::size_t colon = authority.rfind(':');
  // A "]" marks a bracketed address whose own colons must not be taken for the one before a port.
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    for (char c : port) {
      // The port must be digits but is not kept: "name:80" yields the host "name". An empty port,
      // as in "name:", is accepted too.
      if (!is_ascii_digit(c)) return std::nullopt;
    }
    host = authority.substr(0, colon);
    if (host.empty() && !port.empty()) return std::nullopt;
  }
  // These characters may not stand in a host. One of them fails the whole parse unless the host is
  // enclosed in brackets with something between them.
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == 0 || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
        c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|') {
      if (!(host.size() > 2 && host.front() == '[' && host.back() == ']')) return std::nullopt;
    }
  }
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    // Control and non-ASCII bytes are escaped one by one, so a two-byte UTF-8 letter becomes two
    // "%XX" groups. The case of the letters is left as it is.
    if (u < 0x20 || u >= 0x7F) {
      percent_byte(url.host, u);
    } else {
      url.host += c;
    }
  }
  std::size_t rest = auth_end;
  // Both searches may yield npos, the largest value of its type, so the min below falls back to
  // s.size() when neither delimiter is there.
  std::size_t hash = s.find('#', rest);
  std::size_t question = s.find('?', rest);
  url.path = s.substr(rest, std::min({question, hash, s.size()}) - rest);
  // A "?" after the "#" belongs to the fragment: "#a?b" has no query, while "?a#b?c" has the query
  // "a" and the fragment "b?c".
  if (question != std::string::npos && (hash == std::string::npos || question < hash)) {
    std::size_t qend = hash == std::string::npos ? s.size() : hash;
    url.query = s.substr(question + 1, qend - question - 1);
  }
  if (hash != std::string::npos) url.fragment = fragment_percent_encode(s.substr(hash + 1));
  return url;
}

// Leaves out an absent value but writes a present empty one as "name=", so the two stay distinct
// when read back. The caller's first flag carries over from pair to pair, so "&" goes only between
// pairs actually written, however many were skipped.
void append_pair(std::string& out, bool& first, std::string_view name,
                 const std::optional<std::string>& value) {
  if (!value) return;
  if (!first) out += '&';
  first = false;
  append_form_urlencoded(out, name);
  out += '=';
  append_form_urlencoded(out, *value);
}

// A target read from rendered HTML holds the references the renderer and
// the kept destinations write in an attribute ("'" and "&" stay as written
// in an anchor). Decoded in one pass: a reference's own "&" written as
// "&amp;" stays text.
std::string without_attribute_references(std::string_view target) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&#x27;", '\''}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size();) {
    // The text up to the next "&" as it is.
    const std::size_t amp = std::min(target.find('&', i), target.size());
    out.append(target.substr(i, amp - i));
    i = amp;
    if (i == target.size()) break;
    bool replaced = false;
    for (const auto& [reference, c] : kReferences) {
      if (target.substr(i).starts_with(reference)) {
        out += c;
        i += reference.size();
        replaced = true;
        break;
      }
    }
    // An "&" that begins none of the listed references is ordinary text, such as the separator
    // between two query pairs. Copying it moves i on, without which the loop would stay on the
    // spot.
    if (!replaced) out += target[i++];
  }
  return out;
}

// Whether `target` may start with `scheme` and its ":" as parse_url reads
// it: past leading controls and spaces, tabs and line breaks left out, in
// any case. A reference decodes to no character a scheme holds, so any
// other byte rules the scheme out before the text is decoded or parsed.
bool may_start_with_scheme(std::string_view target, std::string_view scheme) {
  std::size_t i = 0;
  while (i < target.size() && static_cast<unsigned char>(target[i]) <= 0x20) ++i;
  // As written, lower case and whole, as the placeholders are: no byte need
  // be looked at one by one.
  if (target.compare(i, scheme.size(), scheme) == 0 && i + scheme.size() < target.size() &&
      target[i + scheme.size()] == ':') {
    return true;
  }
  // Each call consumes one character at the shared position i, after any tabs and line breaks, and
  // compares it in lower case. The calls therefore have to follow the order of the scheme's
  // letters, with the ":" last.
  const auto matches = [&](char want) {
    while (i < target.size() && (target[i] == '\t' || target[i] == '\n' || target[i] == '\r')) ++i;
    if (i == target.size()) return false;
    const char c = target[i++];
    return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == want;
  };
  for (char want : scheme) {
    if (!matches(want)) return false;
  }
  return matches(':');
}

// Shared steps of the three parsers: scheme and host checked, pairs read.
std::optional<std::vector<std::pair<std::string, std::string>>> placeholder_pairs(
    std::string_view target, std::string_view scheme, std::string_view host,
    std::optional<std::string>* fragment) {
  if (!may_start_with_scheme(target, scheme)) return std::nullopt;
  // A target with no "&" holds no reference: read where it stands.
  const bool referenced = target.find('&') != std::string_view::npos;
  const std::string unescaped = referenced ? without_attribute_references(target) : std::string();
  // parse_url copies what it needs, so the result does not depend on unescaped or on the caller's
  // buffer.
  auto url = parse_url(referenced ? std::string_view(unescaped) : target);
  if (!url || url->scheme != scheme || url->host != host) return std::nullopt;
  if (fragment) *fragment = url->fragment;
  if (!url->query) return std::vector<std::pair<std::string, std::string>>{};
  return form_urldecode(*url->query);
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_form_urlencoded(out, text);
  return out;
}

// Appends the form encoding of the text: "a b&c" becomes "a+b%26c". Non-ASCII text is escaped byte
// by byte.
void append_form_urlencoded(std::string& out, std::string_view text) {
  // The bytes that go as they are, copied in runs.
  static constexpr std::array<bool, 256> kKept = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      t[c] = is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_';
    }
    return t;
  }();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t from = i;
    while (i < text.size() && kKept[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text, from, i - from);
    // The run reached the end of the text, so there is no byte left to escape.
    if (i == text.size()) break;
    const char c = text[i++];
    if (c == ' ') {
      out += '+';
    } else {
      percent_byte(out, static_cast<unsigned char>(c));
    }
  }
}

// Keeps the order of the pairs and any repeated names; what a repetition means is left to the
// caller. Empty pieces, as in "a=1&&b=2" or an empty query, yield no pair, and a name without "="
// gets an empty value.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(pos, end - pos);
    if (!piece.empty()) {
      // Only the first "=" divides, so "a=b=c" is the name "a" with the value "b=c".
      std::size_t eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      // Has to come before the percent decoding: "%2B" then decodes to a real plus sign, which
      // would otherwise be turned into a space.
      for (char& c : name) if (c == '+') c = ' ';
      for (char& c : value) if (c == '+') c = ' ';
      // Repaired after decoding, since only the decoded bytes show whether the escapes spell valid
      // UTF-8.
      pairs.emplace_back(utf8_repair(percent_decode(name)), utf8_repair(percent_decode(value)));
    }
    pos = end + 1;
  }
  return pairs;
}

// Leaves "%" alone, so text that is already encoded passes through unchanged: "a b" becomes
// "a%20b", and encoding that again gives the same. An anchor that parse_url has encoded can thus
// be written out again without doubling its escapes.
std::string fragment_percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (u < 0x20 || u >= 0x7F || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`') {
      percent_byte(out, u);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// "{scheme}://{host}?", with room for the pairs of most placeholders after
// it: the address grows once, not with each pair.
std::string placeholder_start(std::string_view scheme, std::string_view host) {
  std::string out;
  // The 4 is for "://" and "?".
  out.reserve(scheme.size() + host.size() + 4 + 96);
  out += scheme;
  out += "://";
  out += host;
  out += '?';
  return out;
}

}  // namespace

std::string page_placeholder_url(const PagePlaceholder& page) {
  std::string out = placeholder_start(dialect::kPageScheme, dialect::kPageHost);
  bool first = true;
  append_pair(out, first, "content-id", page.content_id);
  append_pair(out, first, "space-key", page.space_key);
  append_pair(out, first, "content-title", page.content_title);
  // The fragment has to follow the whole query, since everything after "#" is read as fragment. An
  // anchor that is present but empty still writes the "#".
  if (page.anchor) {
    out += '#';
    out += fragment_percent_encode(*page.anchor);
  }
  return out;
}

std::string user_placeholder_url(const UserPlaceholder& user) {
  std::string out = placeholder_start(dialect::kUserScheme, dialect::kUserHost);
  bool first = true;
  append_pair(out, first, "account-id", user.account_id);
  append_pair(out, first, "userkey", user.userkey);
  append_pair(out, first, "username", user.username);
  return out;
}

std::string status_placeholder_url(const StatusPlaceholder& status) {
  std::string out = placeholder_start(dialect::kStatusScheme, dialect::kStatusHost);
  bool first = true;
  append_pair(out, first, "title", status.title);
  append_pair(out, first, "colour", status.colour);
  append_pair(out, first, "subtle", status.subtle);
  return out;
}

std::string emoticon_placeholder_url(const EmoticonPlaceholder& emoticon) {
  std::string out = placeholder_start(dialect::kEmoticonScheme, dialect::kEmoticonHost);
  bool first = true;
  append_pair(out, first, "name", emoticon.name);
  append_pair(out, first, "emoji-shortname", emoticon.shortname);
  append_pair(out, first, "emoji-id", emoticon.id);
  append_pair(out, first, "emoji-fallback", emoticon.fallback);
  return out;
}

std::string time_placeholder_url(const TimePlaceholder& time) {
  std::string out = placeholder_start(dialect::kTimeScheme, dialect::kTimeHost);
  bool first = true;
  append_pair(out, first, "datetime", time.datetime);
  return out;
}

std::string instruction_placeholder_url(const InstructionPlaceholder& instruction) {
  std::string out = placeholder_start(dialect::kInstructionScheme, dialect::kInstructionHost);
  bool first = true;
  append_pair(out, first, "type", instruction.type);
  return out;
}

std::string comment_placeholder_url(const CommentPlaceholder& comment) {
  std::string out = placeholder_start(dialect::kCommentScheme, dialect::kCommentHost);
  bool first = true;
  append_pair(out, first, "ref", comment.ref);
  return out;
}

std::string colour_placeholder_url(const ColourPlaceholder& colour) {
  std::string out = placeholder_start(dialect::kColourScheme, dialect::kColourHost);
  bool first = true;
  append_pair(out, first, "colour", colour.colour);
  return out;
}

// Writes the parameters in their stored order under their own names. Repeated or empty names are
// written as they stand, though parse_macro_placeholder refuses both.
std::string macro_placeholder_url(const MacroPlaceholder& macro) {
  std::string out = placeholder_start(dialect::kMacroScheme, dialect::kMacroHost);
  bool first = true;
  for (const auto& [name, value] : macro.parameters) append_pair(out, first, name, value);
  return out;
}

// When a name is repeated, the last value wins. Unknown names are passed over here;
// unread_placeholder is what reports them.
std::optional<PagePlaceholder> parse_page_placeholder(std::string_view target) {
  std::optional<std::string> fragment;
  auto pairs = placeholder_pairs(target, dialect::kPageScheme, dialect::kPageHost, &fragment);
  if (!pairs) return std::nullopt;
  PagePlaceholder page;
  for (auto& [name, value] : *pairs) {
    if (name == "content-id") page.content_id = value;
    else if (name == "space-key") page.space_key = value;
    else if (name == "content-title") page.content_title = value;
  }
  // The anchor stays percent-encoded, as parse_url left it, unlike the pair values, which are
  // decoded.
  page.anchor = fragment;
  // A space key or an anchor alone is enough to be read as a page, though write_page_ref then
  // returns an error, as it needs a title or an id.
  if (!page.content_id && !page.space_key && !page.content_title && !page.anchor) {
    return std::nullopt;
  }
  return page;
}

std::optional<UserPlaceholder> parse_user_placeholder(std::string_view target) {
  auto pairs = placeholder_pairs(target, dialect::kUserScheme, dialect::kUserHost, nullptr);
  if (!pairs) return std::nullopt;
  UserPlaceholder user;
  for (auto& [name, value] : *pairs) {
    if (name == "account-id") user.account_id = value;
    else if (name == "userkey") user.userkey = value;
    else if (name == "username") user.username = value;
  }
  if (!user.account_id && !user.userkey && !user.username) return std::nullopt;
  return user;
}

std::optional<StatusPlaceholder> parse_status_placeholder(std::string_view target) {
  auto pairs = placeholder_pairs(target, dialect::kStatusScheme, dialect::kStatusHost, nullptr);
  if (!pairs) return std::nullopt;
  std::optional<std::string> title, colour, subtle;
  for (auto& [name, value] : *pairs) {
    if (name == "title") title = value;
    else if (name == "colour") colour = value;
    else if (name == "subtle") subtle = value;
  }
  // Only a missing title is refused. "title=" is present with an empty value and gives a status
  // with an empty title.
  if (!title) return std::nullopt;
  return StatusPlaceholder{*title, colour, subtle};
}

std::optional<EmoticonPlaceholder> parse_emoticon_placeholder(std::string_view target) {
  auto pairs = placeholder_pairs(target, dialect::kEmoticonScheme, dialect::kEmoticonHost, nullptr);
  if (!pairs) return std::nullopt;
  // Held apart from the struct so that a missing name can be told from an empty one: only the
  // missing one makes the link unreadable.
  std::optional<std::string> name;
  EmoticonPlaceholder emoticon;
  for (auto& [key, value] : *pairs) {
    if (key == "name") name = value;
    else if (key == "emoji-shortname") emoticon.shortname = value;
    else if (key == "emoji-id") emoticon.id = value;
    else if (key == "emoji-fallback") emoticon.fallback = value;
  }
  if (!name) return std::nullopt;
  emoticon.name = *name;
  return emoticon;
}

std::optional<TimePlaceholder> parse_time_placeholder(std::string_view target) {
  auto pairs = placeholder_pairs(target, dialect::kTimeScheme, dialect::kTimeHost, nullptr);
  if (!pairs) return std::nullopt;
  std::optional<std::string> datetime;
  for (auto& [key, value] : *pairs) {
    if (key == "datetime") datetime = value;
  }
  if (!datetime) return std::nullopt;
  return TimePlaceholder{*datetime};
}

std::optional<InstructionPlaceholder> parse_instruction_placeholder(std::string_view target) {
  auto pairs = placeholder_pairs(target, dialect::kInstructionScheme, dialect::kInstructionHost, nullptr);
  if (!pairs) return std::nullopt;
  InstructionPlaceholder instruction;
  for (auto& [key, value] : *pairs) {
    if (key == "type") instruction.type = value;
  }
  // No parameter is required: the right scheme and host give an instruction even when no type was
  // set.
  return instruction;
}

namespace {

// The value of `key` in a placeholder of the scheme that needs that one
// pair; nothing when it is missing or empty.
std::optional<std::string> one_value(std::string_view target, std::string_view scheme, std::string_view host,
                                     std::string_view key) {
  auto pairs = placeholder_pairs(target, scheme, host, nullptr);
  if (!pairs) return std::nullopt;
  std::optional<std::string> found;
  for (auto& [k, value] : *pairs) {
    // The last occurrence counts even if it is empty: for the key "ref", "ref=a&ref=" ends with an
    // empty value and so yields nothing.
    if (k == key) found = value;
  }
  if (!found || found->empty()) return std::nullopt;
  return found;
}

}  // namespace

std::optional<CommentPlaceholder> parse_comment_placeholder(std::string_view target) {
  std::optional<std::string> ref = one_value(target, dialect::kCommentScheme, dialect::kCommentHost, "ref");
  if (!ref) return std::nullopt;
  return CommentPlaceholder{std::move(*ref)};
}

std::optional<ColourPlaceholder> parse_colour_placeholder(std::string_view target) {
  std::optional<std::string> colour = one_value(target, dialect::kColourScheme, dialect::kColourHost, "colour");
  if (!colour) return std::nullopt;
  return ColourPlaceholder{std::move(*colour)};
}

// Stricter than the other parsers about names: an unnamed or repeated parameter rejects the whole
// link instead of letting the last value win. A macro without parameters is accepted.
std::optional<MacroPlaceholder> parse_macro_placeholder(std::string_view target) {
  auto pairs = placeholder_pairs(target, dialect::kMacroScheme, dialect::kMacroHost, nullptr);
  if (!pairs) return std::nullopt;
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    if ((*pairs)[i].first.empty()) return std::nullopt;
    // Compares each name with those before it, so every pair of names is checked once.
    for (std::size_t j = 0; j < i; ++j) {
      if ((*pairs)[j].first == (*pairs)[i].first) return std::nullopt;
    }
  }
  return MacroPlaceholder{std::move(*pairs)};
}

// The title takes precedence: with both present the id is not written. The space key goes out only
// beside a title, as the element by id carries nothing else.
Result<std::string> write_page_ref(const PagePlaceholder& page) {
  if (page.content_title) {
    std::string attrs = "ri:content-title=\"" + escape_xml_attribute(*page.content_title) + "\"";
    if (page.space_key) attrs += " ri:space-key=\"" + escape_xml_attribute(*page.space_key) + "\"";
    return "<ri:page " + attrs + " />";
  }
  if (page.content_id) return "<ri:page ri:content-id=\"" + escape_xml_attribute(*page.content_id) + "\" />";
  return Error("velmora page placeholder requires a content id or content title");
}

// Gives "KEY:Title", or the bare title when there is no space key. A page known only by its id is
// an error here, although write_page_ref accepts it.
Result<std::string> page_reference_text(const PagePlaceholder& page) {
  if (!page.content_title) return Error("velmora page references require a title");
  if (!page.space_key) return *page.content_title;
  return *page.space_key + ":" + *page.content_title;
}

// Writes a single attribute, the first present of account id, user key and user name. Nothing
// comes back if all three are absent.
std::optional<std::string> write_user_ref(const UserPlaceholder& user) {
  if (user.account_id) return "<ri:user ri:account-id=\"" + escape_xml_attribute(*user.account_id) + "\" />";
  if (user.userkey) return "<ri:user ri:userkey=\"" + escape_xml_attribute(*user.userkey) + "\" />";
  if (user.username) return "<ri:user ri:username=\"" + escape_xml_attribute(*user.username) + "\" />";
  return std::nullopt;
}

// Splits "a=1, b=<null>, c=3" into a=1 and c=3: empty and "<null>" values are dropped as unset. A
// piece without "=" fails the whole list, and so does an empty list or a trailing comma. The
// results are views, so the text behind list has to outlive them.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> parse_placeholder_fields(
    std::string_view list) {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view piece = list.substr(pos, end - pos);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = text::trim(piece.substr(0, eq));
    std::string_view value = text::trim(piece.substr(eq + 1));
    if (!value.empty() && value != "<null>") fields.emplace_back(key, value);
    pos = end + 1;
  }
  return fields;
}

// Reads a user from a text that ends in a bracketed field list, whatever stands before the
// bracket. At least one of the three known fields must have a value; other fields are ignored.
std::optional<UserPlaceholder> parse_user_reference(std::string_view input) {
  std::string_view t = text::trim(input);
  if (t.empty() || t.back() != ']') return std::nullopt;
  std::size_t open = t.substr(0, t.size() - 1).rfind('[');
  if (open == std::string_view::npos) return std::nullopt;
  // Leaves out both brackets: "X[accountId=5]" has 14 characters and its "[" at 1, so 14 - 1 - 2 =
  // 11 characters remain, "accountId=5".
  std::string_view inner = t.substr(open + 1, t.size() - open - 2);
  if (inner.find("accountId=") == std::string_view::npos &&
      inner.find("userKey=") == std::string_view::npos &&
      inner.find("userName=") == std::string_view::npos) {
    return std::nullopt;
  }
  auto fields = parse_placeholder_fields(inner);
  if (!fields) return std::nullopt;
  UserPlaceholder user;
  for (auto [key, value] : *fields) {
    if (key == "accountId") user.account_id = std::string(value);
    else if (key == "userKey") user.userkey = std::string(value);
    else if (key == "userName") user.username = std::string(value);
  }
  if (!user.account_id && !user.userkey && !user.username) return std::nullopt;
  return user;
}

// All or nothing: one text that names no user discards the whole result, so a caller never gets a
// shortened list. The output keeps the input order, and an empty input gives an empty list.
std::optional<std::vector<std::string>> write_user_refs(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    auto user = parse_user_placeholder(t);
    if (!user) user = parse_user_reference(t);
    if (!user) return std::nullopt;
    auto ref = write_user_ref(*user);
    if (!ref) return std::nullopt;
    out.push_back(std::move(*ref));
  }
  return out;
}

// The elements follow one another without a separator, and no keys give an empty string.
std::string write_space_ref(const std::vector<std::string>& space_keys) {
  std::string out;
  for (const std::string& key : space_keys) {
    out += "<ri:space ri:space-key=\"" + escape_xml_attribute(key) + "\" />";
  }
  return out;
}

namespace {

// What each scheme of the dialect takes: its host, its parameters, and the
// one it cannot do without (or none); a macro's parameters are its own.
struct SchemeWords {
  std::string_view scheme, host, what;
  // Unused places hold empty names. Code that searches this array has to deal with an empty key
  // first, or the key would match such a place.
  std::array<std::string_view, 4> keys;
  std::string_view required;  // a name, or "" for none
  // Whether the one it needs reads empty too, as an element of that empty
  // value (a lozenge with no title, an emoticon or date of none).
  bool required_empty = false;
  bool fragment = false;  // the page's anchor
};
// The names here have to match those the parse functions look for; otherwise unread_placeholder
// would report a parameter that is read, or pass one that is not.
constexpr std::array<SchemeWords, 9> kSchemeWords = {{
    {dialect::kPageScheme, dialect::kPageHost, "page", {"content-id", "space-key", "content-title"}, "", false, true},
    {dialect::kUserScheme, dialect::kUserHost, "mention", {"account-id", "userkey", "username"}, ""},
    {dialect::kStatusScheme, dialect::kStatusHost, "status lozenge", {"title", "colour", "subtle"}, "title", true},
    {dialect::kEmoticonScheme, dialect::kEmoticonHost, "emoticon", {"name", "emoji-shortname", "emoji-id", "emoji-fallback"}, "name", true},
    {dialect::kTimeScheme, dialect::kTimeHost, "date", {"datetime"}, "datetime", true},
    {dialect::kInstructionScheme, dialect::kInstructionHost, "instruction text", {"type"}, ""},
    {dialect::kCommentScheme, dialect::kCommentHost, "inline comment", {"ref"}, "ref"},
    {dialect::kColourScheme, dialect::kColourHost, "coloured text", {"colour"}, "colour"},
    {dialect::kMacroScheme, dialect::kMacroHost, "inline macro", {}, ""},
}};

std::string joined_keys(const SchemeWords& words) {
  std::string out;
  for (std::string_view key : words.keys) {
    if (key.empty()) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}=`", key);
  }
  return out;
}

// Whether `target` is "scheme://host?" of `w` and pairs with no reference,
// blank or control character: as pull writes a link of the dialect.
bool plainly_of(const SchemeWords& w, std::string_view target) {
  // The offset at which the "?" has to stand: a scheme of 12 characters and a host of 4 put it at
  // 12 + 3 + 4 = 19. Testing the length against it first keeps the indexed reads below within the
  // target.
  const std::size_t head = w.scheme.size() + 3 + w.host.size();
  // The letter after "velmora-" tells most schemes apart at once.
  if (target.size() <= head || target[8] != w.scheme[8] || !target.starts_with(w.scheme) || target.compare(w.scheme.size(), 3, "://") != 0 ||
      target.compare(w.scheme.size() + 3, w.host.size(), w.host) != 0 || target[head] != '?') {
    return false;
  }
  // Each reference without_attribute_references knows ends in ";", so a target without one needs
  // no decoding, and one without blanks or control characters has nothing for parse_url to strip.
  return std::none_of(target.begin() + static_cast<std::ptrdiff_t>(head) + 1, target.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == ';'; });
}

}  // namespace

// Returns the problem and its remedy in words, or nothing. Nothing has two meanings: the link is
// of the dialect and readable, or it is not of the dialect at all. Only the first problem found is
// reported, in the order scheme, form, fragment, parameter names, required parameter.
std::optional<UnreadPlaceholder> unread_placeholder(std::string_view target) {
  constexpr std::string_view kPrefix = "velmora-";
  // The query and whether a "#" part follows it. Most links are written as
  // pull writes them, read as they are; any other is read as a URL.
  auto known = std::find_if(kSchemeWords.begin(), kSchemeWords.end(),
                            [&](const SchemeWords& w) { return plainly_of(w, target); });
  const bool plain = known != kSchemeWords.end();
  const std::size_t colon = plain ? known->scheme.size() : target.find(':');
  if (!plain) {
    if (colon == std::string_view::npos || !has_uri_scheme(target)) return std::nullopt;
    const std::string scheme = text::ascii_lower(target.substr(0, colon));
    if (!scheme.starts_with(kPrefix)) return std::nullopt;
    // May find no entry when the prefix is right but the rest is unknown; that case is reported
    // further down with the list of known schemes.
    known = std::find_if(kSchemeWords.begin(), kSchemeWords.end(), [&](const SchemeWords& w) { return w.scheme == scheme; });
  }
  // Views either target or the text held in url. That is why unescaped and url are declared at
  // this level rather than inside the branch that fills them.
  std::string_view query;
  bool fragment = false;
  std::string unescaped;
  std::optional<ParsedUrl> url;
  if (plain) {
    // The 4 covers "://" and the "?", so begin is the first byte of the query.
    const std::size_t begin = colon + 4 + known->host.size();
    const std::size_t hash = target.find('#', begin);
    query = target.substr(begin, (hash == std::string_view::npos ? target.size() : hash) - begin);
    fragment = hash != std::string_view::npos;
  } else {
    unescaped = without_attribute_references(target);
    url = parse_url(unescaped);
  }
  if (known == kSchemeWords.end()) {
    std::string schemes;
    for (const SchemeWords& w : kSchemeWords) schemes += fmt::format("{}{}://", schemes.empty() ? "" : ", ", w.scheme);
    return UnreadPlaceholder{fmt::format("the link `{}` is of no velmora scheme push knows", target),
                             fmt::format("the link schemes of the dialect are {}; correct the link", schemes)};
  }
  // From here on known points at a table entry. A link that was not plain must still have its
  // scheme in lower case, "://" straight after it, the expected host and no path; its colon has
  // the same offset before and after decoding, as no reference can occur within the scheme.
  const SchemeWords& w = *known;
  if (!plain && (target.substr(0, colon) != w.scheme || !url || url->host != w.host || !url->path.empty() ||
                 unescaped.find("://") != colon)) {
    const std::string form = fmt::format("{}://{}?", w.scheme, w.host);
    return UnreadPlaceholder{fmt::format("the {} link `{}` is not of the form `{}…`", w.what, target, form),
                             fmt::format("write a {} link as `{}` and its parameters", w.what, form)};
  }
  if (!plain) {
    query = url->query ? std::string_view(*url->query) : std::string_view();
    fragment = url->fragment.has_value();
  }
  // Among the table's entries only the page scheme keeps a fragment, as its anchor.
  if (fragment && !w.fragment) {
    return UnreadPlaceholder{fmt::format("the {} link `{}` has a `#` part, which a {} does not keep", w.what, target, w.what),
                             "remove the `#` and what follows it"};
  }
  // The names of the query's pairs, one at a time, decoded only where they
  // hold an escape (values are not read: only whether one is empty, which no
  // escape changes).
  const auto each_pair = [](std::string_view pairs, auto&& visit) {
    // A decoded name lives in this buffer and is overwritten by the next one, so the view handed
    // to visit holds only during that call.
    std::string decoded;
    for (std::size_t pos = 0; pos < pairs.size();) {
      const std::size_t end = std::min(pairs.find('&', pos), pairs.size());
      const std::string_view piece = pairs.substr(pos, end - pos);
      const std::size_t at = pos;
      pos = end + 1;
      if (piece.empty()) continue;
      const std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      if (name.find('%') != std::string_view::npos || name.find('+') != std::string_view::npos) {
        decoded.assign(name);
        std::replace(decoded.begin(), decoded.end(), '+', ' ');
        decoded = utf8_repair(percent_decode(decoded));
        name = decoded;
      }
      if (!visit(name, eq == std::string_view::npos || eq + 1 == piece.size(), at)) return false;
    }
    return true;
  };
  std::optional<UnreadPlaceholder> unread;
  // Starts out true when the scheme requires nothing, so that the check after the loop concerns
  // only schemes that do.
  bool required = w.required.empty(), named = false;
  // The return value is not needed: the outcome is left in unread, required and named.
  each_pair(query, [&](std::string_view key, bool empty_value, std::size_t at) {
    if (w.scheme == dialect::kMacroScheme) {
      // The macro's parameters, each named once.
      bool twice = false;
      if (!key.empty()) {
        const std::string own(key);
        // Goes again over the pairs before this one only. In "a=1&b=2&a=3" the last pair starts at
        // offset 8, so "a=1&b=2&" is searched and its first name matches.
        each_pair(query.substr(0, at), [&](std::string_view earlier, bool, std::size_t) { return !(twice = earlier == own); });
      }
      if (key.empty() || twice) {
        unread = UnreadPlaceholder{
            fmt::format("the inline macro link `{}` names a parameter {}", target, key.empty() ? "without a name" : "twice"),
            "give each parameter of the macro a name of its own, once"};
        return false;
      }
      return true;
    }
    // The test for an empty key comes first because the unused places in keys are empty and would
    // match it.
    if (key.empty() || std::find(w.keys.begin(), w.keys.end(), key) == w.keys.end()) {
      unread = UnreadPlaceholder{fmt::format("the {} link `{}` has the parameter `{}`, which push does not read",
                                             w.what, target, key),
                                 fmt::format("a {} link takes {}; correct or remove the parameter", w.what, joined_keys(w))};
      return false;
    }
    // An empty value counts only where required_empty allows it: "title=" satisfies a status
    // lozenge, "ref=" does not satisfy an inline comment.
    if (key == w.required && (!empty_value || w.required_empty)) required = true;
    // Any accepted name identifies a user, but a page needs its id or title, since a space key
    // alone names no page. The flag is consulted only for these two schemes.
    named = named || w.scheme == dialect::kUserScheme || key == "content-id" || key == "content-title";
    return true;
  });
  if (unread) return unread;
  if (!required) {
    return UnreadPlaceholder{fmt::format("the {} link `{}` lacks its `{}=`", w.what, target, w.required),
                             fmt::format("a {} link takes {}, `{}=` always", w.what, joined_keys(w), w.required)};
  }
  if ((w.scheme == dialect::kPageScheme || w.scheme == dialect::kUserScheme) && !named) {
    const std::string_view needs =
        w.scheme == dialect::kPageScheme ? "`content-title=` or `content-id=`" : "`account-id=`, `userkey=` or `username=`";
    return UnreadPlaceholder{fmt::format("the {} link `{}` names no {}", w.what, target,
                                         w.scheme == dialect::kPageScheme ? "page" : "user"),
                             fmt::format("a {} link names its {} by {}", w.what,
                                         w.scheme == dialect::kPageScheme ? "page" : "user", needs)};
  }
  return std::nullopt;
}

// Applies the general check first, then the narrower rule for images: of the dialect's links only
// a page link with a content id passes.
std::optional<UnreadPlaceholder> unread_image_placeholder(std::string_view target) {
  if (std::optional<UnreadPlaceholder> unread = unread_placeholder(target)) return unread;
  // Nothing from unread_placeholder does not tell a good velmora link from a foreign one, so the
  // scheme is looked at again and other addresses are let through.
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || !has_uri_scheme(target) ||
      !text::ascii_lower(target.substr(0, colon)).starts_with("velmora-")) {
    return std::nullopt;
  }
  const std::optional<PagePlaceholder> page = parse_page_placeholder(target);
  if (page && page->content_id) return std::nullopt;
  return UnreadPlaceholder{fmt::format("the image's address `{}` is a velmora link, which shows no image", target),
                           "an image shows a file of attachments/ or an address on the web"};
}

}  // namespace velmora
