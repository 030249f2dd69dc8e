// Entry of the pull direction: the XML path and the HTML fallback.
#include "markdown/storage_to_markdown.h"

#include "markdown/dialect.h"
#include "markdown/pull_internal.h"
#include "markdown/text_util.h"

#include "downwrite/lib.h"

#include <re2/re2.h>

#include <utility>
#include <vector>

namespace velmora {
namespace pull {
namespace {
thread_local const PageAttachmentTarget* active_attachment_target = nullptr;
}  // namespace

const PageAttachmentTarget* other_page_attachment_target() { return active_attachment_target; }
}  // namespace pull

namespace {

constexpr std::string_view kWrapOpen = R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)";
constexpr std::string_view kWrapClose = "</root>";

// Deeper bodies than this are not handed to the converters, whose walks
// recurse once per level; they travel whole as storage instead.
constexpr std::size_t kFallbackDepthLimit = 1000;

// Markdown longer than this many times its body (plus a little) travels
// whole as storage instead. Markdown repeats what nesting and tables around a
// line take, once per line, so some bodies would grow with its square.
constexpr std::size_t kMaxGrowth = 16;
constexpr std::size_t kGrowthSlack = 16 << 10;

std::string bounded(std::string markdown, std::string_view trimmed) {
  if (markdown.size() > kMaxGrowth * trimmed.size() + kGrowthSlack) return dialect::raw_storage_block(trimmed);
  return markdown;
}

std::string xml_path(const storage::Document& doc) {
  using namespace pull;
  const Source source = doc.source();
  NodeRef root_element = doc.root().first_child();
  while (root_element && !root_element.is_element()) root_element = root_element.next_sibling();
  return convert_block_children(root_element, source);
}

// Elements that hold no content or whose end tag HTML lets out: they add no
// depth, or a long legacy page of "<br>" and "<li>" would count as deep.
bool adds_no_depth(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "area", "base", "br", "col", "dd", "dt", "embed", "hr", "img", "input", "li", "link",
      "meta", "option", "p", "param", "source", "td", "th", "tr", "track", "wbr"};
  if (name.size() > 6) return false;
  char lower[6];
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view l(lower, name.size());
  for (std::string_view n : kNames) {
    if (n == l) return true;
  }
  return false;
}

// Rough nesting depth of markup: start tags minus end tags; as HTML, the
// elements of `adds_no_depth` are left out.
std::size_t markup_depth(std::string_view s, bool html) {
  std::size_t depth = 0, deepest = 0, close = s.find('>');
  auto name_at = [&](std::size_t from) {
    std::size_t end = from;
    while (end < s.size() && s[end] != '>' && s[end] != '/' && s[end] != ' ' && s[end] != '\t' &&
           s[end] != '\n' && s[end] != '\r') {
      ++end;
    }
    return s.substr(from, end - from);
  };
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '<') continue;
    char c = s[i + 1];
    if (c == '/') {
      if (depth > 0 && !(html && adds_no_depth(name_at(i + 2)))) --depth;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // The next ">" is looked for once per stretch, not once per "<".
      if (close != std::string_view::npos && close < i) close = s.find('>', i);
      if (close != std::string_view::npos && close > 0 && s[close - 1] == '/') continue;
      if (html && adds_no_depth(name_at(i + 1))) continue;
      deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

// Replaces every token "VELMORA{salt}_XML_PLACEHOLDER_{n}" (also with a backslash
// before each underscore, as the HTML converter escapes them) by the raw
// storage block of fragment n, in one pass: text that a fragment brings in is
// never searched again. Where the digits run on, the longest number that
// names a fragment is taken, as replacing from the highest number down would.
std::string restore_fragments(std::string_view text, const std::vector<std::string>& fragments,
                              std::string_view salt) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find("VELMORA", pos);
    if (hit == std::string_view::npos) break;
    std::size_t i = hit + 7;
    bool ok = text.compare(i, salt.size(), salt) == 0;
    i += salt.size();
    for (std::string_view part : {std::string_view("XML"), std::string_view("PLACEHOLDER"),
                                  std::string_view("")}) {
      if (!ok) break;
      if (i < text.size() && text[i] == '\\') ++i;
      if (i >= text.size() || text[i] != '_') {
        ok = false;
        break;
      }
      ++i;
      if (text.compare(i, part.size(), part) != 0) {
        ok = false;
        break;
      }
      i += part.size();
    }
    std::size_t digits_end = i;
    while (ok && digits_end < text.size() && digits_end - i < 18 && text[digits_end] >= '0' &&
           text[digits_end] <= '9') {
      ++digits_end;
    }
    std::size_t chosen_end = 0;
    std::size_t index = 0;
    if (ok && digits_end > i) {
      for (std::size_t end = digits_end; end > i; --end) {
        std::string_view digits = text.substr(i, end - i);
        if (digits.size() > 1 && digits[0] == '0') continue;
        std::size_t n = std::stoull(std::string(digits));
        if (n < fragments.size()) {
          chosen_end = end;
          index = n;
          break;
        }
      }
    }
    if (chosen_end == 0) {
      out.append(text.substr(pos, hit + 7 - pos));
      pos = hit + 7;
      continue;
    }
    out.append(text.substr(pos, hit - pos));
    // A backtick right before the fence (a code span's end) would make it
    // one longer than its closing line.
    if (!out.empty() && out.back() == '`') out += ' ';
    out += dialect::raw_storage_block(fragments[index]);
    pos = chosen_end;
  }
  out.append(text.substr(pos));
  return out;
}

// The spans of the ac elements of an HTML body, outermost first: an element
// from its start tag to its own end tag, nested ac elements counted, or an
// empty-element tag alone. An element whose end tag is missing ends at the
// next ac end tag. CDATA sections and comments hold no tags. One pass.
std::vector<std::pair<std::size_t, std::size_t>> ac_element_spans(std::string_view s) {
  struct Tag {
    std::size_t begin, end;
    bool close, empty;
  };
  auto name_byte = [](unsigned char c) {
    return c >= 0x80 || c == '_' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::vector<Tag> tags;
  std::size_t at = 0;
  while ((at = s.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = s.substr(at + 1);
    if (rest.starts_with("![CDATA[") || rest.starts_with("!--")) {
      const bool cdata = rest[1] == '[';
      const std::size_t e = s.find(cdata ? "]]>" : "-->", at + (cdata ? 9 : 4));
      if (e == std::string_view::npos) break;
      at = e + 3;
      continue;
    }
    const bool close = rest.starts_with('/');
    const std::size_t name = at + 1 + (close ? 1 : 0);
    if (s.compare(name, 3, "ac:") != 0) {
      ++at;
      continue;
    }
    std::size_t j = name + 3;
    while (j < s.size() && name_byte(static_cast<unsigned char>(s[j]))) ++j;
    std::size_t end = std::string_view::npos;
    if (j > name + 3 && j < s.size()) {
      if (s[j] == '>') {
        end = j + 1;
      } else if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '>') {
        end = j + 2;
      } else if (space(s[j])) {
        const std::size_t gt = s.find('>', j);
        if (gt == std::string_view::npos) break;  // no tag ends after this
        end = gt + 1;
      }
    }
    if (end == std::string_view::npos) {
      ++at;
      continue;
    }
    tags.push_back({at, end, close, s[end - 2] == '/'});
    at = end;
  }
  // Each start tag's own end tag, and the next end tag after each tag.
  std::vector<std::size_t> match(tags.size(), tags.size()), next_close(tags.size() + 1, tags.size());
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].close && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    } else if (!tags[i].close && !tags[i].empty) {
      open.push_back(i);
    }
  }
  for (std::size_t i = tags.size(); i-- > 0;) next_close[i] = tags[i].close ? i : next_close[i + 1];
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    if (t.close) continue;
    std::size_t last = t.empty ? i : match[i] < tags.size() ? match[i] : next_close[i + 1];
    if (last >= tags.size()) continue;  // nothing closes it: left to the HTML converter
    spans.emplace_back(t.begin, tags[last].end);
    // Tags inside the span belong to it.
    const std::size_t end = tags[last].end;
    while (i + 1 < tags.size() && tags[i + 1].begin < end) ++i;
  }
  return spans;
}

std::string fallback_path(std::string_view trimmed) {
  if (markup_depth(trimmed, true) > kFallbackDepthLimit) return dialect::raw_storage_block(trimmed);
  static const RE2 kRiEmpty(
      R"((?s)<ri:[\p{L}\p{M}\p{Nd}\p{Pc}-]+(?:[\p{Z}\t\n\v\f\r\x{85}][^>]*)?/>)");
  static const RE2 kRiElement(
      R"((?s)<ri:[\p{L}\p{M}\p{Nd}\p{Pc}-]+(?:[\p{Z}\t\n\v\f\r\x{85}][^>]*)?>.*?</ri:[\p{L}\p{M}\p{Nd}\p{Pc}-]+>)");
  std::vector<std::string> fragments;
  const std::string salt = dialect::token_salt(trimmed);
  std::string current;
  current.reserve(trimmed.size());
  {
    // Each ac element travels whole, its end tag and empty elements such as
    // emoticons included; the HTML converter would drop them.
    std::size_t last = 0;
    for (const auto& [begin, end] : ac_element_spans(trimmed)) {
      current.append(trimmed, last, begin - last);
      current += dialect::salted(dialect::xml_placeholder(fragments.size()), salt);
      fragments.emplace_back(trimmed.substr(begin, end - begin));
      last = end;
    }
    current.append(trimmed, last, std::string::npos);
  }
  for (const RE2* pattern : {&kRiEmpty, &kRiElement}) {
    std::string next;
    next.reserve(current.size());
    re2::StringPiece match;
    std::size_t last = 0;
    while (last < current.size() &&
           pattern->Match(current, last, current.size(), RE2::UNANCHORED, &match, 1) &&
           !match.empty()) {
      std::size_t begin = static_cast<std::size_t>(match.data() - current.data());
      next.append(current, last, begin - last);
      next += dialect::salted(dialect::xml_placeholder(fragments.size()), salt);
      fragments.emplace_back(match.data(), match.size());
      last = begin + match.size();
    }
    next.append(current, last, std::string::npos);
    current = std::move(next);
  }
  std::string converted = downwrite::parse_html(current);
  return std::string(text::trim(restore_fragments(converted, fragments, salt)));
}

}  // namespace

std::string storage_to_markdown(std::string_view storage) {
  std::string_view trimmed = text::trim(storage);
  if (trimmed.empty()) return {};
  std::string wrapped;
  wrapped.reserve(trimmed.size() + kWrapOpen.size() + kWrapClose.size());
  wrapped += kWrapOpen;
  wrapped += trimmed;
  wrapped += kWrapClose;
  if (std::optional<storage::Document> doc = storage::parse_document(wrapped)) {
    // The block converters recurse once per level too.
    if (markup_depth(trimmed, false) > kFallbackDepthLimit) return dialect::raw_storage_block(trimmed);
    return bounded(xml_path(*doc), trimmed);
  }
  return bounded(fallback_path(trimmed), trimmed);
}

std::string storage_to_markdown(std::string_view storage, const PageAttachmentTarget& other_page_attachment) {
  // The converters reach it through `pull::other_page_attachment_target`,
  // nested conversions of macro bodies and layout cells included.
  const PageAttachmentTarget* outer = pull::active_attachment_target;
  pull::active_attachment_target = &other_page_attachment;
  struct Restore {
    const PageAttachmentTarget* outer;
    ~Restore() { pull::active_attachment_target = outer; }
  } restore{outer};
  return storage_to_markdown(storage);
}

}  // namespace velmora
