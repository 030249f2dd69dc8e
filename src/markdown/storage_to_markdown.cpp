// Entry of the pull direction: the XML path and the HTML fallback.
#include "markdown/storage_to_markdown.h"

#include "markdown/dialect.h"
#include "markdown/pull_internal.h"
#include "markdown/text_util.h"

#include "downwrite/lib.h"

#include <re2/re2.h>

namespace velmora {
namespace {

constexpr std::string_view kWrapOpen = R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)";
constexpr std::string_view kWrapClose = "</root>";

// Deeper bodies than this are not handed to the converters, whose walks
// recurse once per level; they travel whole as storage instead.
constexpr std::size_t kFallbackDepthLimit = 1000;

std::string xml_path(const storage::Document& doc) {
  using namespace pull;
  const Source source = doc.source();
  NodeRef root_element = doc.root().first_child();
  while (root_element && !root_element.is_element()) root_element = root_element.next_sibling();
  std::vector<std::string> blocks;
  // Text outside any element would come back inside a paragraph; it travels
  // as written, with the comments between its pieces, which would otherwise
  // join them (white space and comments alone between blocks are dropped).
  std::size_t run_begin = 0, run_end = 0;
  bool run_has_text = false;
  auto flush_run = [&] {
    if (run_has_text) {
      blocks.push_back(dialect::raw_storage_block(text::trim(source.substr(run_begin, run_end - run_begin))));
    }
    run_has_text = false;
    run_begin = run_end = 0;
  };
  for (NodeRef c = root_element ? root_element.first_child() : NodeRef(); c; c = c.next_sibling()) {
    if (!c.is_element()) {
      if (run_end == 0) run_begin = c.begin();
      run_end = c.end();
      if (c.is_text() && !text::is_blank(c.text())) run_has_text = true;
      continue;
    }
    flush_run();
    MaybeText converted = convert_block_node(c, source);
    std::string block = converted ? std::move(*converted) : raw_storage_block(c, source);
    std::string_view t = text::trim(block);
    if (!t.empty()) blocks.emplace_back(t);
  }
  flush_run();
  return join_blocks(blocks);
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
    out += dialect::raw_storage_block(fragments[index]);
    pos = chosen_end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string fallback_path(std::string_view trimmed) {
  if (markup_depth(trimmed, true) > kFallbackDepthLimit) return dialect::raw_storage_block(trimmed);
  // The Unicode classes are spelt out: RE2's \w and \s are ASCII only.
  static const RE2 kAcElement(
      R"((?s)<ac:[\p{L}\p{M}\p{Nd}\p{Pc}-]+(?:[\p{Z}\t\n\v\f\r\x{85}][^>]*)?>.*?</ac:[\p{L}\p{M}\p{Nd}\p{Pc}-]+>)");
  static const RE2 kRiEmpty(
      R"((?s)<ri:[\p{L}\p{M}\p{Nd}\p{Pc}-]+(?:[\p{Z}\t\n\v\f\r\x{85}][^>]*)?/>)");
  static const RE2 kRiElement(
      R"((?s)<ri:[\p{L}\p{M}\p{Nd}\p{Pc}-]+(?:[\p{Z}\t\n\v\f\r\x{85}][^>]*)?>.*?</ri:[\p{L}\p{M}\p{Nd}\p{Pc}-]+>)");
  std::vector<std::string> fragments;
  const std::string salt = dialect::token_salt(trimmed);
  std::string current(trimmed);
  for (const RE2* pattern : {&kAcElement, &kRiEmpty, &kRiElement}) {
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
    return xml_path(*doc);
  }
  return fallback_path(trimmed);
}

}  // namespace velmora
