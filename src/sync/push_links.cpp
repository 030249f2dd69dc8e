// Placeholder and relative links of a page directory's Markdown turned back
// into what Confluence stores: ac:link elements, status macros and URLs.
#include "sync/push_links.h"

#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/html_entities.h"
#include "markdown/placeholders.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/text_util.h"
#include "markdown/push/to_storage.h"
#include "provider/urls.h"
#include "sync/link_text.h"
#include "sync/local_changes.h"
#include "sync/markup_lines.h"
#include "sync/page_dir.h"
#include "sync/tree.h"
#include "records/error_kinds.h"
#include "records/utf8.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using link_text::join_path;
using link_text::normalize_path_text;
using link_text::path_file_name;
using link_text::path_parent;
using link_text::split_lines;

constexpr std::string_view kViewpageFormat = "{}/pages/viewpage.action?pageId={}";
constexpr std::string_view kDownloadFormat = "{}/download/attachments/{}/{}";

struct FenceHeader {
  std::string_view header;
  PageFenceKind kind;
  std::string_view page_key;
};

constexpr std::array<FenceHeader, 9> kNamedPageFences = {{
    {":::velmora-children", PageFenceKind::Children, "page"},
    {":::velmora-excerpt-include", PageFenceKind::ExcerptInclude, "page"},
    {":::velmora-include-page", PageFenceKind::IncludePage, "page"},
    {":::velmora-page-tree", PageFenceKind::PageTree, "root"},
    {":::velmora-page-tree-search", PageFenceKind::PageTreeSearch, "root"},
    {":::velmora-view-file", PageFenceKind::AttachmentViewer, "page"},
    {":::velmora-view-doc", PageFenceKind::AttachmentViewer, "page"},
    {":::velmora-view-xls", PageFenceKind::AttachmentViewer, "page"},
    {":::velmora-view-ppt", PageFenceKind::AttachmentViewer, "page"},
}};

// An address whose first character is written as a reference, or is white
// space or a control, is one pull kept as the page held it (a Markdown
// link's address never starts so): it goes back as that address rather
// than as a link into the tree.
bool held_as_written(std::string_view written) {
  return !written.empty() && (written[0] == '&' || static_cast<unsigned char>(written[0]) <= ' ');
}

// Such an address with the reference pull spelt its first character with
// taken back where it stands for a character an attribute holds as it is,
// so the page gets back the address it held.
std::string held_address(std::string_view written) {
  const std::size_t semi = written.find(';');
  if (!written.starts_with('&') || semi == std::string_view::npos) return std::string(written);
  const std::string first = decode_char_refs(written.substr(0, semi + 1));
  if (first == written.substr(0, semi + 1) || static_cast<unsigned char>(first[0]) <= ' ' ||
      first.find_first_of("&<>\"") != std::string::npos) {
    return std::string(written);
  }
  return first + std::string(written.substr(semi + 1));
}

std::string_view trim_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

bool has_extension(std::string_view file_name) {
  return file_name.size() > 1 && file_name.find('.', 1) != std::string::npos;
}

// An explicit "index.md" or a file with an extension is looked up as it is;
// anything else names a page directory. `key` holds a normalized target
// and becomes its key in place.
void make_lookup_key(std::string& key) {
  const std::string_view name = path_file_name(key);
  if (name == kIndexFileName || has_extension(name)) return;
  if (!key.empty() && key.back() != '/') key += '/';
  key.append(kIndexFileName);
}

std::string lookup_key(std::string_view target) {
  std::string key(target);
  make_lookup_key(key);
  return key;
}

// The normalized path a relative link's path names from the page directory
// whose normal form is `normal_dir`, made in `out` with room for the lookup
// key's "/index.md". Rendered Markdown percent-encodes link destinations
// ("site%20map.png"); the file system holds the decoded name.
void link_target_into(std::string& out, std::string_view normal_dir, std::string_view path) {
  link_text::resolve_path_into(out, normal_dir, path, true, 1 + kIndexFileName.size());
}

std::string link_target(std::string_view normal_dir, std::string_view path) {
  std::string out;
  link_target_into(out, normal_dir, path);
  return out;
}

// Whether a link can be a page, user or status placeholder: each names its
// scheme before a ":" (and no character reference a placeholder may hold
// decodes to one), so a link without one is none and is not parsed.
bool placeholder_link(std::string_view link) {
  if (link.find(':') == std::string_view::npos) return false;
  return parse_page_placeholder(link) || parse_user_placeholder(link) || parse_status_placeholder(link);
}

// The page a lookup key names. A page directory that was moved (or renamed)
// no longer sits where an older link points, but its name still ends in
// "--" and its content ID, and its sidecar still holds that ID: the link
// follows the page there.
// The content ID a pulled page directory's name ends in ("…--ID").
// `dir` is normalized.
std::optional<std::string> dir_name_content_id(std::string_view dir) {
  const std::string_view name = path_file_name(dir);
  const std::size_t cut = name.rfind("--");
  if (cut == std::string_view::npos || cut + 2 >= name.size()) return std::nullopt;
  return std::string(name.substr(cut + 2));
}

// `key` is normalized.
const IndexedDocument* find_page(std::string_view key, const DocumentIndex& index) {
  if (path_file_name(key) != kIndexFileName) return nullptr;
  const std::string_view dir = path_parent(key);
  if (const IndexedDocument* entry = index.find_dir(dir)) return entry;
  const std::optional<std::string> named = dir_name_content_id(dir);
  if (!named) return nullptr;
  const std::string& id = *named;
  const IndexedDocument* found = nullptr;
  for (const auto& [dir, entry] : index.by_dir) {
    if (entry.content_id != id) continue;
    if (found != nullptr) return nullptr;  // two candidates: no guess
    found = &entry;
  }
  return found;
}

// The start tags of the link patterns end in no "/": an empty link ("<a
// href=... />") holds nothing up to the next link's end tag. White space
// follows the name: "<ac:x" or "<abbr" is no link.
const RE2& placeholder_anchor_re() {
  static const RE2 re(
      R"re((?s)<a\s[^>]*?href="((?:velmora-page|velmora-user|velmora-status)://[^"]*)"(?:[^>]*[^/>])?>(.*?)</a>((?:<!-- velmora-link [^<>]* -->)?))re");
  return re;
}

const RE2& image_re() {
  static const RE2 re(R"re(<img(\s[^>]*?)src="([^"]*)"([^>]*)>((?:<!-- velmora-image[^>]*-->)?))re");
  return re;
}

const RE2& anchor_element_re() {
  static const RE2 re(
      R"re((?s)<a(\s[^>]*?)href="([^"]*)"((?:[^>]*[^/>])?)>(.*?)</a>((?:<!-- velmora-link (?:[a-z -]|card-(?:layout|width)=[^\s<>]+)*(?:href=[^\s<>-]+)? -->)?))re");
  return re;
}

const RE2& alt_attribute_re() {
  static const RE2 re(R"re(\balt="([^"]*)")re");
  return re;
}

const RE2& title_attribute_re() {
  static const RE2 re(R"re(\btitle="([^"]*)")re");
  return re;
}

// --- the link patterns read by hand -------------------------------------------
// RE2 spends tens of thousands of instructions on the groups of one link, so
// each pattern is also read by hand where a match of it can start. That
// reading answers only where it is sure to agree with RE2: the bytes it reads
// as characters are ASCII (RE2 reads UTF-8 and steps over no byte that does
// not start a character), and the start tag holds the attribute the pattern
// looks for once (the attributes before it are read lazily). Anywhere else
// it is unsure, and RE2 reads on from there.
enum class Reading { Match, None, Unsure };

bool all_ascii(std::string_view text, std::size_t from, std::size_t to) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where the parts of a start tag read as `<NAME([^>]*?)ATTR="([^"]*)"`
// stand, and the ">" that ends the rest of it.
struct StartTag {
  std::size_t attr = 0, value = 0, quote = 0, close = 0;  // the attribute, its value, the quote after it, the ">"
};

// The start tag at `at`, whose "<NAME" is `name_size` bytes long and whose
// attribute starts `attr` ("href=\""). With `open_end`, the rest of the tag
// after the value is "(?:[^>]*[^/>])?": empty, or ending in no "/".
Reading read_start_tag(std::string_view text, std::size_t at, std::size_t name_size, std::string_view attr,
                       bool open_end, StartTag& tag) {
  const std::size_t from = at + name_size;
  if (from >= text.size() || std::string_view(" \t\n\f\r").find(text[from]) == std::string_view::npos) {
    return Reading::None;  // "\s" after the name
  }
  // The lazy attributes before it stop at the first ">".
  const std::string_view head = text.substr(0, std::min(text.find('>', from), text.size()));
  tag.attr = head.find(attr, from);
  if (tag.attr == std::string_view::npos) return Reading::None;
  if (head.find(attr, tag.attr + 1) != std::string_view::npos || !all_ascii(text, from, tag.attr)) {
    return Reading::Unsure;
  }
  tag.value = tag.attr + attr.size();
  tag.quote = text.find('"', tag.value);
  if (tag.quote == std::string_view::npos) return Reading::None;
  tag.close = text.find('>', tag.quote + 1);
  if (tag.close == std::string_view::npos) return Reading::None;
  if (!all_ascii(text, tag.value, tag.close)) return Reading::Unsure;
  if (open_end && tag.close > tag.quote + 1 && text[tag.close - 1] == '/') return Reading::None;
  return Reading::Match;
}

// The end of the marker comment a link pattern reads after the end tag, at
// `at`: "<!-- velmora-link ", its words and " -->", the words "[^<>]*" for
// the placeholder links (`any_words`), "[a-z -]*(?:href=[^\s<>-]+)?" for the
// others; `at` itself where no such comment stands.
Reading read_link_marker(std::string_view text, std::size_t at, bool any_words, std::size_t& end) {
  end = at;
  constexpr std::string_view kOpen = "<!-- velmora-link ";
  if (text.compare(at, kOpen.size(), kOpen) != 0) return Reading::Match;
  const std::size_t words = at + kOpen.size();
  if (any_words) {
    // " -->" ends at the first "<" or ">": the words cannot go past it.
    const std::size_t stop = text.find_first_of("<>", words);
    if (stop == std::string_view::npos) return Reading::Match;
    if (!all_ascii(text, words, stop)) return Reading::Unsure;
    if (text[stop] == '>' && stop - words >= 3 && text.compare(stop - 3, 3, " --") == 0) end = stop + 1;
    return Reading::Match;
  }
  // The words stop at the first byte out of [a-z -]: the ">" of " -->", or
  // the "=" of a last "href="; a smart link's "card-layout=" and
  // "card-width=" values run to the next white space, "<" or ">".
  std::size_t stop = words;
  for (;;) {
    while (stop < text.size() && ((text[stop] >= 'a' && text[stop] <= 'z') || text[stop] == ' ' || text[stop] == '-')) {
      ++stop;
    }
    const std::string_view before = text.substr(words, stop - words);
    if (stop == text.size() || text[stop] != '=' || !(before.ends_with("card-layout") || before.ends_with("card-width"))) {
      break;
    }
    const std::size_t value = ++stop;
    while (stop < text.size() && std::string_view(" \t\n\f\r<>").find(text[stop]) == std::string_view::npos) {
      if (static_cast<unsigned char>(text[stop]) >= 0x80) return Reading::Unsure;
      ++stop;
    }
    if (stop == value) return Reading::Unsure;
  }
  if (stop == text.size()) return Reading::Match;
  if (text[stop] == '>' && stop - words >= 3 && text.compare(stop - 3, 3, " --") == 0) {
    end = stop + 1;
  } else if (text[stop] == '=' && stop - words >= 4 && text.compare(stop - 4, 4, "href") == 0) {
    // The address runs to the first white space, "<", ">" or "-": " -->"
    // starts there or nowhere.
    std::size_t address = stop + 1;
    while (address < text.size() && std::string_view(" \t\n\f\r<>-").find(text[address]) == std::string_view::npos) {
      if (static_cast<unsigned char>(text[address]) >= 0x80) return Reading::Unsure;
      ++address;
    }
    if (address > stop + 1 && text.compare(address, 4, " -->") == 0) end = address + 4;
  }
  return Reading::Match;
}

// "<a" links, as placeholder_anchor_re() (`placeholders`) or
// anchor_element_re() read them.
Reading read_anchor(std::string_view text, std::size_t at, bool placeholders, std::vector<std::string_view>& m) {
  StartTag tag;
  const Reading start = read_start_tag(text, at, 2, "href=\"", true, tag);
  if (start != Reading::Match) return start;
  const std::string_view value = text.substr(tag.value, tag.quote - tag.value);
  if (placeholders && !value.starts_with("velmora-page://") && !value.starts_with("velmora-user://") &&
      !value.starts_with("velmora-status://")) {
    return Reading::None;
  }
  const std::size_t inner = tag.close + 1, end_tag = text::find_bytes(text, "</a>", inner);
  if (end_tag == std::string_view::npos) return Reading::None;
  if (!all_ascii(text, inner, end_tag)) return Reading::Unsure;
  std::size_t end = 0;
  if (read_link_marker(text, end_tag + 4, placeholders, end) != Reading::Match) return Reading::Unsure;
  const auto part = [&](std::size_t from, std::size_t to) { return text.substr(from, to - from); };
  if (placeholders) {
    m = {part(at, end), value, part(inner, end_tag), part(end_tag + 4, end)};
  } else {
    m = {part(at, end), part(at + 2, tag.attr), value, part(tag.quote + 1, tag.close), part(inner, end_tag),
         part(end_tag + 4, end)};
  }
  return Reading::Match;
}

Reading read_placeholder_anchor(std::string_view text, std::size_t at, std::vector<std::string_view>& m) {
  return read_anchor(text, at, true, m);
}
Reading read_anchor_element(std::string_view text, std::size_t at, std::vector<std::string_view>& m) {
  return read_anchor(text, at, false, m);
}

// "<img" elements as image_re() reads them.
Reading read_image(std::string_view text, std::size_t at, std::vector<std::string_view>& m) {
  StartTag tag;
  const Reading start = read_start_tag(text, at, 4, "src=\"", false, tag);
  if (start != Reading::Match) return start;
  // The marker's words run to the first ">", which must end "-->".
  constexpr std::string_view kMarker = "<!-- velmora-image";
  const std::size_t marker = tag.close + 1;
  std::size_t end = marker;
  if (text.compare(marker, kMarker.size(), kMarker) == 0) {
    const std::size_t words = marker + kMarker.size(), stop = text.find('>', words);
    if (stop != std::string_view::npos) {
      if (!all_ascii(text, words, stop)) return Reading::Unsure;
      if (stop - words >= 2 && text.compare(stop - 2, 2, "--") == 0) end = stop + 1;
    }
  }
  const auto part = [&](std::size_t from, std::size_t to) { return text.substr(from, to - from); };
  m = {part(at, end), part(at + 4, tag.attr), part(tag.value, tag.quote), part(tag.quote + 1, tag.close),
       part(marker, end)};
  return Reading::Match;
}

// The pattern is compiled when first used, not when the program starts.
struct LinkPattern {
  const RE2& (*re)();
  std::string_view start;  // every match starts with it
  Reading (*read)(std::string_view text, std::size_t at, std::vector<std::string_view>& groups);
  int body;  // the group of the link's body, or -1
};

constexpr LinkPattern kPlaceholderAnchors{placeholder_anchor_re, "<a", read_placeholder_anchor, 2};
constexpr LinkPattern kAnchorElements{anchor_element_re, "<a", read_anchor_element, 4};
constexpr LinkPattern kImages{image_re, "<img", read_image, -1};

// The value of the first `name` attribute in `attrs` ("alt" as
// alt_attribute_re() finds it).
std::string image_attribute(std::string_view attrs, std::string_view name) {
  const std::string kAlt = std::string(name) + "=\"";
  const auto word = [](char c) { return text::is_ascii_alnum(c) || c == '_'; };
  for (std::size_t at = attrs.find(kAlt); at != std::string_view::npos; at = attrs.find(kAlt, at + 1)) {
    if (at > 0 && word(attrs[at - 1])) continue;
    const std::size_t value = at + kAlt.size(), quote = attrs.find('"', value);
    if (quote == std::string_view::npos) return {};
    if (!all_ascii(attrs, value, quote)) {
      std::string alt;
      RE2::PartialMatch(attrs, name == "alt" ? alt_attribute_re() : title_attribute_re(), &alt);
      return alt;
    }
    return std::string(attrs.substr(value, quote - value));
  }
  return {};
}

// A comment (other than a marker of the dialect), CDATA section or
// processing instruction: [begin, end).
struct Section {
  std::size_t begin = 0, end = 0;
};

// The first of `sections` (in order) that stands in [begin, end) outside
// [body_begin, body_end), or none.
const Section* section_outside_body(const std::vector<Section>& sections, std::size_t begin, std::size_t end,
                                    std::size_t body_begin, std::size_t body_end) {
  auto s = std::lower_bound(sections.begin(), sections.end(), begin,
                            [](const Section& section, std::size_t at) { return section.end <= at; });
  for (; s != sections.end() && s->begin < end; ++s) {
    if (s->begin < body_begin || s->end > body_end) return &*s;
  }
  return nullptr;
}

// The match of `pattern` that starts at or after `at` in `read` (the text
// with its sections written over, so their bytes hold no tag, quote or end
// tag) and ends by `limit`, in `m`; read by hand where that reading is sure,
// by RE2 from where it is not. False where none starts at `at` (by hand) or
// none is left (RE2).
bool match_link(std::string_view read, std::size_t at, std::size_t limit, const LinkPattern& pattern,
                std::vector<std::string_view>& m, bool& searched) {
  const std::string_view view = read.substr(0, limit);
  searched = false;
  const Reading reading = pattern.read(view, at, m);
  if (reading == Reading::None) return false;
  if (reading == Reading::Match) return true;
  searched = true;
  const RE2& re = pattern.re();
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups));
  const re2::StringPiece input(view.data(), view.size());
  if (!re.Match(input, at, view.size(), RE2::UNANCHORED, match.data(), groups)) return false;
  m.assign(match.size(), std::string_view());
  for (std::size_t g = 0; g < match.size(); ++g) {
    if (match[g].data() != nullptr) m[g] = std::string_view(match[g].data(), match[g].size());
  }
  return true;
}

// Where `start` (two bytes or more) next stands in `text` from `from` on
// with white space after it (" \t\n\f\r"), as every match of a link
// pattern has; npos where it does not. Sixteen places are looked at a
// time: most "<a" start an "<ac:" tag, and a body holds a tag every few
// bytes.
std::size_t next_spaced(std::string_view text, std::string_view start, std::size_t from) {
  namespace wide = text::wide;
  const std::size_t n = start.size();
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  const auto stands_at = [&](std::size_t p) { return text.compare(p, n, start) == 0 && white(text[p + n]); };
  const wide::Bytes first = wide::splat(start[0]), second = wide::splat(start[1]), space = wide::splat(' '),
                    tab = wide::splat('\t'), line = wide::splat('\n'), feed = wide::splat('\f'),
                    ret = wide::splat('\r');
  std::size_t p = from;
  for (; p + n + wide::kWidth <= text.size(); p += wide::kWidth) {
    const wide::Bytes a = wide::load(text.data() + p), b = wide::load(text.data() + p + 1),
                      w = wide::load(text.data() + p + n);
    const auto hits = (a == first) & (b == second) & ((w == space) | (w == tab) | (w == line) | (w == feed) | (w == ret));
    if (!wide::any(hits)) continue;
    for (std::size_t k = 0; k < wide::kWidth; ++k)
      if (hits[k] && stands_at(p + k)) return p + k;
  }
  for (; p + n < text.size(); ++p)
    if (text[p] == start[0] && stands_at(p)) return p;
  return std::string_view::npos;
}

// Where each match of `pattern` stands in `read` outside `sections`, as
// link_text::replace_matches() finds them: a link's body may hold a section
// (a comment in its label), but no other part of a match does, which ends
// before the section it would cross. `read` is the text with the sections
// written over. Each match is its groups' [begin, end) in the text, `npos`
// for a group that took no part, one match after another.
struct LinkMatches {
  std::size_t groups = 0;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};
LinkMatches find_links(std::string_view read, const std::vector<Section>& sections, const LinkPattern& pattern) {
  LinkMatches found;
  std::vector<std::string_view> m;
  const auto offset = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - read.data()); };
  for (std::size_t at = next_spaced(read, pattern.start, 0); at != std::string_view::npos;) {
    std::size_t limit = read.size();
    bool matched = false, searched = false;
    while (match_link(read, at, limit, pattern, m, searched)) {
      const std::size_t start = offset(m[0]), end = start + m[0].size();
      std::size_t body_begin = start, body_end = start;
      if (pattern.body >= 0 && m[pattern.body].data() != nullptr) {
        body_begin = offset(m[pattern.body]);
        body_end = body_begin + m[pattern.body].size();
      }
      at = start;
      const Section* crossed = section_outside_body(sections, start, end, body_begin, body_end);
      if (crossed == nullptr) {
        matched = true;
        break;
      }
      limit = crossed->begin;
    }
    if (!matched) {
      // RE2 found none on to the end of the text: none is left.
      if (searched && limit == read.size()) break;
      at = next_spaced(read, pattern.start, at + 1);
      continue;
    }
    found.groups = m.size();
    for (const std::string_view g : m) {
      found.spans.emplace_back(g.data() != nullptr ? offset(g) : std::string_view::npos,
                               g.data() != nullptr ? offset(g) + g.size() : std::string_view::npos);
    }
    at = next_spaced(read, pattern.start, offset(m[0]) + m[0].size());
  }
  return found;
}

// `text` with each of `found` replaced, written to `out` (whatever it held
// given up first, so that its room may be taken again). The replacements are
// made first, so that `out` is sized once: a large body is not copied again
// each time it outgrows its room.
void write_replaced_links(std::string& out, std::string_view text, const LinkMatches& found,
                          const std::function<std::string(const std::vector<std::string_view>&)>& replace) {
  std::string added;  // the replacements, one after another
  std::vector<std::size_t> added_ends;
  std::vector<std::string_view> original(found.groups);
  std::size_t size = text.size();
  for (std::size_t first = 0; first < found.spans.size(); first += found.groups) {
    for (std::size_t g = 0; g < found.groups; ++g) {
      const auto [begin, end] = found.spans[first + g];
      original[g] = begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
    }
    added += replace(original);
    added_ends.push_back(added.size());
    size = size - original[0].size() + (added_ends.back() - (added_ends.size() > 1 ? added_ends.end()[-2] : 0));
  }
  out = std::string();
  out.reserve(size);
  std::size_t copied = 0, added_from = 0;
  for (std::size_t i = 0; i < added_ends.size(); ++i) {
    const auto [begin, end] = found.spans[i * found.groups];
    out.append(text.substr(copied, begin - copied));
    out.append(added, added_from, added_ends[i] - added_from);
    added_from = added_ends[i];
    copied = end;
  }
  out.append(text.substr(copied));
}

// The rendered body with the white space at its edges, which is the body's
// own (pull writes it as references), but where that holds a line break:
// such is the layout of markup, which no pulled label has. Nothing for a
// blank body.
std::string_view body_edges(std::string_view inner) {
  if (text::is_blank(inner)) return {};
  const std::string_view lead = inner.substr(0, inner.size() - text::trim_start(inner).size());
  const std::string_view trail = inner.substr(text::trim_end(inner).size());
  if (text::has_line_break(lead)) inner.remove_prefix(lead.size());
  if (text::has_line_break(trail)) inner.remove_suffix(trail.size());
  return inner;
}

// The link body, or none where the rendered text is only the label pull
// made up for a link that had no body; the link marker after the link
// keeps a plain body of that text, or a rich body of text alone.
// `also_made_up`: another label pull gave, such as a renamed page's title
// as pulled.
std::string body_unless_made_up(std::string_view inner, std::string_view made_up, const dialect::LinkMarker& marker,
                                const std::optional<std::string>& also_made_up = std::nullopt) {
  if (marker.rich) return fmt::format("<ac:link-body>{}</ac:link-body>", body_edges(inner));
  if (!marker.plain) {
    // A label with white space at its edge is a body's: pull writes the
    // made-up label without any.
    const std::string label = decode_char_refs(body_edges(inner));
    if (label == made_up || (also_made_up && label == *also_made_up)) return {};
  }
  return link_body(inner);
}

// The marker the pushed link was followed by, or no words.
dialect::LinkMarker marker_words(std::string_view marker) {
  return dialect::parse_link_marker(marker).value_or(dialect::LinkMarker{});
}

// " ac:card-appearance=..." for a smart link.
std::string card_attribute(const dialect::LinkMarker& marker) {
  if (marker.card.empty()) return {};
  return fmt::format(" ac:card-appearance=\"{}\"", escape_attr(marker.card));
}

// " data-card-appearance=..." for a smart link written as an HTML link.
std::string smart_link_attribute(const dialect::LinkMarker& marker) {
  if (marker.card.empty()) return {};
  std::string out = fmt::format(" data-card-appearance=\"{}\"", escape_attr(marker.card));
  if (!marker.card_layout.empty()) out += fmt::format(" data-layout=\"{}\"", escape_attr(marker.card_layout));
  if (!marker.card_width.empty()) out += fmt::format(" data-width=\"{}\"", escape_attr(marker.card_width));
  return out;
}

// " ac:anchor=..." for a fragment that travels percent-encoded; Confluence
// matches ac:anchor against the anchor's own text.
std::string anchor_attribute(const std::optional<std::string>& encoded) {
  if (!encoded) return {};
  const std::string anchor = replace_invalid_utf8(percent_decode(*encoded));
  return fmt::format(" ac:anchor=\"{}\"", escape_attr(anchor));
}

// The space of the page being converted, for links that stay in it.
std::optional<std::string> own_space(const fs::path& page_dir, const DocumentIndex& index) {
  const IndexedDocument* own = index.find_dir(page_dir.native());
  return own == nullptr ? std::nullopt : own->space_key;
}

// A relative link resolved to a page directory of the tree that Confluence
// knows (one with a content ID): the page itself, or one of its attachments.
struct LocalTarget {
  const IndexedDocument* page = nullptr;
  std::optional<std::string> attachment;  // the file name, for an attachment
  std::optional<std::string> fragment;
};

// `normal_dir` is the normal form of the directory of the page the link is in.
std::optional<LocalTarget> resolve_local_target(std::string_view normal_dir, std::string_view link,
                                                const DocumentIndex& index) {
  if (!is_relative_link(link) || placeholder_link(link)) return std::nullopt;
  const std::size_t hash = link.find('#');
  const std::string_view path = link.substr(0, hash);
  if (path.empty()) return std::nullopt;
  LocalTarget found;
  if (hash != std::string_view::npos) found.fragment = std::string(link.substr(hash + 1));
  // The target and its lookup key in one buffer: the key is the target
  // with "/index.md" after it, or the target itself.
  std::string key;
  link_target_into(key, normal_dir, path);
  const std::size_t target_size = key.size();
  make_lookup_key(key);
  const IndexedDocument* page = find_page(key, index);
  if (page != nullptr && page->content_id) {
    found.page = page;
    return found;
  }
  const std::string_view target = std::string_view(key).substr(0, target_size);
  const std::string_view attachments_dir = path_parent(target);
  if (path_file_name(attachments_dir) != kAttachmentsDirName) return std::nullopt;
  // The owner is found as a page link is, so the link follows a moved page.
  const IndexedDocument* owner = find_page(join_path(path_parent(attachments_dir), kIndexFileName), index);
  if (owner == nullptr) return std::nullopt;
  // The page's own attachment is named by its file name alone, so a page
  // yet to be created names it too: its create carries the final body.
  if (!owner->content_id && normalize_path_text(owner->dir.native()) != normal_dir) return std::nullopt;
  found.page = owner;
  found.attachment = std::string(path_file_name(target));
  return found;
}

// "<ri:page .../>" naming a page as Confluence knows it: by title, with the
// space key only when the page lives in another space than `space`, unless
// the link marker names it by content ID or with its own space's key.
std::string page_resource(const IndexedDocument& page, const std::optional<std::string>& space,
                          const dialect::LinkMarker& marker = {}) {
  if (marker.content_id && page.content_id) {
    return fmt::format("<ri:page ri:content-id=\"{}\" />", escape_attr(*page.content_id));
  }
  std::string attrs =
      fmt::format("ri:content-title=\"{}\"", escape_attr(page.server_title.value_or(page.title)));
  if (page.space_key && (page.space_key != space || marker.space_key)) {
    attrs += fmt::format(" ri:space-key=\"{}\"", escape_attr(*page.space_key));
  }
  return fmt::format("<ri:page {} />", attrs);
}

// "<ri:attachment .../>", naming its page when that is not the one converted,
// as the marker after the link or image says.
std::string attachment_resource(const LocalTarget& target, const fs::path& page_dir,
                                const std::optional<std::string>& space, const dialect::LinkMarker& marker) {
  const std::string file = fmt::format("ri:filename=\"{}\"", escape_attr(*target.attachment));
  if (target.page->dir == page_dir) return fmt::format("<ri:attachment {} />", file);
  return fmt::format("<ri:attachment {}>{}</ri:attachment>", file, page_resource(*target.page, space, marker));
}

// A page parameter's value: the link, and the link marker pull wrote after
// it for how the parameter named its page.
struct ParameterLink {
  std::string_view target;
  dialect::LinkMarker marker;
};
ParameterLink parameter_link(std::string_view value) {
  const std::size_t at = value.find(dialect::kLinkMarkerOpen);
  if (at == std::string_view::npos || at == 0) return {value, {}};
  const std::optional<dialect::LinkMarker> marker = dialect::parse_link_marker(value.substr(at));
  if (!marker) return {value, {}};
  return {value.substr(0, at), *marker};
}

std::string placeholder_anchor_replacement(const std::vector<std::string_view>& m) {
  std::string_view whole = m[0];
  std::string_view href = m[1];
  std::string_view inner = m[2];
  const dialect::LinkMarker marker = marker_words(m[3]);
  if (auto page = parse_page_placeholder(href)) {
    const std::string anchor_attr = anchor_attribute(page->anchor);
    // Pull labels a link without body by the title, else the ID, else the anchor.
    std::string made_up = "Confluence page";
    if (page->content_title) made_up = *page->content_title;
    else if (page->content_id) made_up = *page->content_id;
    else if (page->anchor) made_up = replace_invalid_utf8(percent_decode(*page->anchor));
    // The page named as the link named it.
    if (!page->names_its_page()) return std::string(whole);
    if (!marker.posting_day.empty() && page->content_title && !page->content_id) {
      std::string post = fmt::format("ri:content-title=\"{}\"", escape_attr(*page->content_title));
      if (page->space_key) post += fmt::format(" ri:space-key=\"{}\"", escape_attr(*page->space_key));
      post += fmt::format(" ri:posting-day=\"{}\"", escape_attr(marker.posting_day));
      return fmt::format("<ac:link{}{}><ri:blog-post {} />{}</ac:link>", anchor_attr, card_attribute(marker), post,
                         body_unless_made_up(inner, made_up, marker));
    }
    std::string attrs;
    if (page->content_title) attrs += fmt::format(" ri:content-title=\"{}\"", escape_attr(*page->content_title));
    if (page->space_key) attrs += fmt::format(" ri:space-key=\"{}\"", escape_attr(*page->space_key));
    if (page->content_id) attrs += fmt::format(" ri:content-id=\"{}\"", escape_attr(*page->content_id));
    return fmt::format("<ac:link{}{}><ri:page{} />{}</ac:link>", anchor_attr, card_attribute(marker), attrs,
                       body_unless_made_up(inner, made_up, marker));
  }
  if (auto user = parse_user_placeholder(href)) {
    std::string made_up = "@user";
    if (user->username) made_up = "@" + *user->username;
    else if (user->account_id) made_up = *user->account_id;
    else if (user->userkey) made_up = *user->userkey;
    // The user named as the link named them.
    std::string attrs;
    if (user->account_id) attrs += fmt::format(" ri:account-id=\"{}\"", escape_attr(*user->account_id));
    if (user->userkey) attrs += fmt::format(" ri:userkey=\"{}\"", escape_attr(*user->userkey));
    if (user->username) attrs += fmt::format(" ri:username=\"{}\"", escape_attr(*user->username));
    if (attrs.empty()) return std::string(whole);
    return fmt::format("<ac:link{}><ri:user{} />{}</ac:link>", card_attribute(marker), attrs,
                       body_unless_made_up(inner, made_up, marker));
  }
  if (auto status = parse_status_placeholder(href)) {
    // A space that shows (U+00A0) at the title's edge is the title's own.
    std::string_view shown = text::trim_markup(inner);
    std::string title = !shown.empty() && shown.find('<') == std::string_view::npos
                            ? decode_char_refs(shown)
                            : status->title;
    std::string params =
        fmt::format("<ac:parameter ac:name=\"title\">{}</ac:parameter>", escape_attr(title));
    if (status->colour) {
      params += fmt::format("<ac:parameter ac:name=\"colour\">{}</ac:parameter>",
                            escape_attr(*status->colour));
    }
    if (status->subtle) {
      params += fmt::format("<ac:parameter ac:name=\"subtle\">{}</ac:parameter>", escape_attr(*status->subtle));
    }
    return fmt::format("<ac:structured-macro ac:name=\"status\">{}</ac:structured-macro>", params);
  }
  return std::string(whole);
}

// The paragraph of an image marker's caption: its text, or what its
// inline Markdown renders as, where that is one paragraph.
std::string caption_paragraph(const dialect::ImageMarker& marker) {
  if (marker.rich_caption) {
    Result<std::string> rendered = markdown_to_storage(*marker.caption, false);
    if (rendered.ok()) {
      const std::string_view p = text::trim(*rendered);
      if (p.starts_with("<p>") && p.ends_with("</p>") && p.find("<p>", 3) == std::string_view::npos) return std::string(p);
    }
  }
  return fmt::format("<p>{}</p>", escape_attr(*marker.caption));
}

// Pass 2 and 3: the attribute value is rendered HTML, so it is decoded
// before the lookup and the URL written back escaped; an unresolved value is
// written back exactly as it was.
std::string rewrite_url_attribute(std::string_view tag, std::string_view attribute,
                                  const std::vector<std::string_view>& m, const fs::path& page_dir,
                                  const DocumentIndex& index, std::string_view web_base) {
  std::string_view value = m[2];
  std::string written(value);
  const std::string decoded = decode_char_refs(value);
  // A placeholder address spelt with a reference is an HTML link pull kept
  // as the page held it, not one that Markdown wrote.
  const bool spelt_placeholder = parse_page_placeholder(decoded) && !value.starts_with(dialect::kPageScheme);
  if (auto url = spelt_placeholder ? std::nullopt : remote_url_for_local_link(page_dir, decoded, index, web_base)) {
    written = escape_attr(*url);
  }
  return fmt::format("<{}{}{}=\"{}\"{}>", tag, m[1], attribute, written, m[3]);
}

// Storage markup typed outside a raw storage block, named by its document
// and, where it can be found, its line.
Error escaped_storage_error(const LocalDocument& document, std::string_view markdown) {
  std::string where = path_text(shown_index_path(document));
  if (auto line = first_storage_tag_line(markdown))
    where = fmt::format("{} (line {})", where, *line + body_line_offset(document));
  return Error::cli(CliErrorKind::InvalidInput, fmt::format("document {}: {}", where, kEscapedStorageMessage),
                    fmt::format("put storage markup in a ```{} block, or rerun with --allow-lossy to send it as text",
                                dialect::kStorageFenceTag));
}

// Whether `text` holds `href="velmora-`, looked for at its "velmora-": in
// text a "v" is much rarer than an "h".
bool holds_placeholder_href(std::string_view text) {
  constexpr std::string_view kHref = "href=\"", kScheme = "velmora-";
  for (std::size_t at = text.find(kScheme); at != std::string_view::npos; at = text.find(kScheme, at + 1)) {
    if (at >= kHref.size() && text.substr(at - kHref.size(), kHref.size()) == kHref) return true;
  }
  return false;
}

// The matches of `pattern` replaced outside CDATA sections, comments and
// processing instructions: their text (code, a plain link body, a note)
// holds no link, whatever it shows, nor the start of a section. A link's
// body is read across them, as the label it is. The comments that mark a
// link or an image go with it. Written to `out`; `text` is written over
// while it is read and given back as it was, so that a large body's pass
// needs no third copy of it.
void replace_outside_cdata(std::string& text, const LinkPattern& pattern,
                           const std::function<std::string(const std::vector<std::string_view>&)>& replace,
                           std::string& out) {
  struct Held {
    std::string_view open, close;
  };
  static constexpr Held kHeld[] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
  std::vector<Section> sections;
  // Each opening starts "<!" or "<?": found by its "!" or "?", which are
  // much rarer than the "<" of a tag. Where the next of each stands is kept
  // for the searches after, which start further on.
  std::size_t bang = 0, query = 0;
  const auto after_lt = [&](char c, std::size_t& next, std::size_t from) {
    if (next != std::string_view::npos && next < from + 1) {
      next = from + 1;
      while ((next = text.find(c, next)) != std::string_view::npos && text[next - 1] != '<') ++next;
    }
    return next == std::string_view::npos ? next : next - 1;
  };
  for (std::size_t from = std::min(after_lt('!', bang, 0), after_lt('?', query, 0)); from != std::string_view::npos;
       from = std::min(after_lt('!', bang, from + 1), after_lt('?', query, from + 1))) {
    const Held* held = nullptr;
    for (const Held& h : kHeld) {
      if (text.compare(from, h.open.size(), h.open) == 0) held = &h;
    }
    if (held == nullptr || (held->open == "<!--" && text.compare(from, 13, "<!-- velmora-") == 0)) continue;
    const std::size_t close = text.find(held->close, from + held->open.size());
    sections.push_back({from, close == std::string_view::npos ? text.size() : close + held->close.size()});
    if (sections.back().end == text.size()) break;
    from = sections.back().end - 1;
  }
  // Written over with "-" while the matches are found, a section's bytes
  // hold no tag, quote or end tag for the patterns to read, and stay ASCII
  // for the reading by hand; the replacements read the text as it was.
  std::string held;
  for (const Section& s : sections) held.append(text, s.begin, s.end - s.begin);
  for (const Section& s : sections) std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(s.begin), s.end - s.begin, '-');
  const LinkMatches found = find_links(text, sections, pattern);
  std::size_t from = 0;
  for (const Section& s : sections) {
    held.copy(text.data() + s.begin, s.end - s.begin, from);
    from += s.end - s.begin;
  }
  write_replaced_links(out, text, found, replace);
}

}  // namespace

Result<std::string> prepare_body_for_push(const LocalDocument& document,
                                          const DocumentIndex& index, bool allow_lossy,
                                          std::string_view web_base) {
  return prepare_markdown_for_push(document, document.body, index, allow_lossy, web_base);
}

bool converts_links_alike(const DocumentIndex& a, const DocumentIndex& b) {
  // The lookups read by_dir alone, through its hash where that was made
  // from it; every read of a server title falls back on the title.
  const auto alike = [](const auto& x, const auto& y) {
    const IndexedDocument& p = x.second;
    const IndexedDocument& q = y.second;
    return x.first == y.first && p.dir == q.dir && p.title == q.title && p.content_id == q.content_id &&
           p.space_key == q.space_key && p.server_title.value_or(p.title) == q.server_title.value_or(q.title) &&
           p.site_url == q.site_url && p.provider == q.provider && p.pulled_title == q.pulled_title &&
           p.attachments == q.attachments;
  };
  return a.by_dir.size() == b.by_dir.size() &&
         std::equal(a.by_dir.begin(), a.by_dir.end(), b.by_dir.begin(), alike);
}

Error unresolved_link_error(const LocalDocument& document, std::string_view what) {
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {} links to {} of the sync tree", path_text(shown_index_path(document)), what),
      "fix or remove the link, or move the page directory back, before applying");
}

namespace {

// Calls `each` with the page parameter of every include and excerpt-include
// fence of `markdown`, and its link marker.
void for_each_include(std::string_view markdown, const std::function<void(const ParameterLink&)>& each) {
  auto opens = [&](std::string_view header) {
    return header == ":::velmora-include-page" || header == ":::velmora-excerpt-include";
  };
  (void)link_text::rewrite_fence_parameters(
      markdown, opens, [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
        if (text::trim(key) == "page") each(parameter_link(value));
        return std::nullopt;
      });
}

// The first page parameter of an include or excerpt-include fence that is a
// relative link no page directory answers to: the fence can name its page
// only by a placeholder, so such a link is a broken link.
std::optional<std::string> first_unresolved_include(std::string_view markdown, const fs::path& page_dir,
                                                    const DocumentIndex& index) {
  std::optional<std::string> found;
  for_each_include(markdown, [&](const ParameterLink& link) {
    if (found || !is_relative_link(link.target) || parse_page_placeholder(link.target)) return;
    if (!resolve_local_page_link(page_dir, link.target, index, PageFenceKind::IncludePage, link.marker))
      found = std::string(link.target);
  });
  return found;
}

// `storage` with the block after the paragraph `paragraph` nested into it,
// in the body or, at any depth, in a part of a block that holds blocks (a
// macro's rich text, a layout or table cell); nothing when no such
// paragraph has a block after it.
std::optional<std::string> nested_after(std::string_view storage, std::string_view paragraph) {
  const auto blocks = top_level_block_spans(storage);
  if (!blocks) return std::nullopt;
  for (std::size_t b = 0; b < blocks->size(); ++b) {
    const TopLevelBlock& block = (*blocks)[b];
    if (block.bytes() == paragraph && b + 1 < blocks->size()) {
      const TopLevelBlock& next = (*blocks)[b + 1];
      return fmt::format("{}{}\n{}</p>{}", storage.substr(0, block.begin), paragraph.substr(0, paragraph.size() - 4),
                         next.bytes(), storage.substr(next.end));
    }
    const auto bodies = block_bodies(block.bytes());
    if (!bodies) continue;
    for (const auto& [begin, end] : bodies->bodies) {
      auto inner = nested_after(block.bytes().substr(begin, end - begin), paragraph);
      if (inner)
        return fmt::format("{}{}{}", storage.substr(0, block.begin + begin), *inner, storage.substr(block.begin + end));
    }
  }
  return std::nullopt;
}

// Test seam, inert unless set: VELMORA_TEST_MISCONVERT_PUSH names the text
// of a paragraph that push then writes with the block after it inside
// (`<p>text\n<ac:structured-macro …/></p>`), in the body or in any macro
// body, layout cell or table cell, so that the tests of apply's edit check
// have a converter fault of the kind "a typed line and the block under it
// in one paragraph" to refuse.
std::string misconverted_on_purpose(std::string storage) {
  const char* seam = std::getenv("VELMORA_TEST_MISCONVERT_PUSH");
  if (seam == nullptr) return storage;
  auto nested = nested_after(storage, fmt::format("<p>{}</p>", seam));
  return nested ? std::move(*nested) : storage;
}

}  // namespace

std::vector<PagePlaceholder> included_pages_by_title(std::string_view markdown) {
  std::vector<PagePlaceholder> pages;
  for_each_include(markdown, [&](const ParameterLink& link) {
    auto page = parse_page_placeholder(text::trim(link.target));
    if (page && page->content_title && !page->content_id) pages.push_back(std::move(*page));
  });
  return pages;
}

namespace {

// The address of the first link of rendered `storage` with a title that
// becomes a storage link, which has none: to a page or attachment of the
// tree, a user or a status.
std::optional<std::string> first_titled_storage_link(std::string_view storage, const fs::path& page_dir,
                                                     const DocumentIndex& index) {
  if (text::find_bytes(storage, " title=\"") == std::string_view::npos) return std::nullopt;
  static const RE2 titled_re(R"re(<a\s[^>]*?href="([^"]*)"[^>]*?\stitle="[^"]+")re");
  re2::StringPiece input(storage.data(), storage.size());
  const std::string normal_dir = normalize_path_text(page_dir.native());
  std::string value;
  while (RE2::FindAndConsume(&input, titled_re, &value)) {
    const std::string link = decode_char_refs(value);
    if (!placeholder_link(link) && !resolve_local_target(normal_dir, link, index)) continue;
    // A link pull read from an HTML link to a pulled page goes back as
    // that link, title and all.
    const std::string_view rest(input.data(), input.size());
    const std::size_t close = rest.find("</a>");
    if (close != std::string_view::npos && rest.substr(close + 4).starts_with(dialect::kLinkMarkerOpen)) {
      const std::string_view tail = rest.substr(close + 4);
      const std::optional<dialect::LinkMarker> marker =
          dialect::parse_link_marker(tail.substr(0, tail.find("-->") + 3));
      if (marker && !marker->href.empty()) continue;
    }
    return link;
  }
  return std::nullopt;
}

Error titled_link_error(const LocalDocument& document, std::string_view markdown, std::string_view link) {
  std::string where = path_text(shown_index_path(document));
  if (markdown == document.body) {
    std::optional<std::size_t> line;
    for_each_line(markdown, [&](std::size_t no, std::size_t, std::string_view text) {
      if (text.find(link) != std::string_view::npos && text.find('"') != std::string_view::npos) line = no;
      return line.has_value();
    });
    if (line) where = fmt::format("{} (line {})", where, *line + body_line_offset(document));
  }
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {}: the link to `{}` has a title, which a link to a page, attachment, user or status "
                  "cannot keep",
                  where, link),
      "remove the link's title, or rerun with --allow-lossy to drop it");
}

// Whether `rewrite_typed_macro_params` may change a text: only a typed
// value or a named fence's page is rewritten, and only line ends otherwise.
bool names_a_page(std::string_view markdown) {
  if (markdown.find(link_text::kTypedPagePrefix) != std::string_view::npos ||
      markdown.find('\r') != std::string_view::npos)
    return true;
  static constexpr std::string_view kFence = ":::velmora-";
  static_assert(std::all_of(kNamedPageFences.begin(), kNamedPageFences.end(),
                            [](const FenceHeader& f) { return f.header.starts_with(kFence); }));
  for (std::size_t at = markdown.find(kFence); at != std::string_view::npos; at = markdown.find(kFence, at + 1)) {
    for (const FenceHeader& named : kNamedPageFences)
      if (markdown.substr(at).starts_with(named.header)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> prepare_markdown_for_push(const LocalDocument& document, std::string_view markdown,
                                              const DocumentIndex& index, bool allow_lossy,
                                              std::string_view web_base) {
  // Converted where it stands when nothing is rewritten: a copy of a large
  // body would sit beside the conversion.
  const bool rewrites = names_a_page(markdown);
  const std::string rewritten = rewrites ? rewrite_typed_macro_params(markdown, document.dir, index) : std::string();
  auto storage = markdown_to_storage(rewrites ? std::string_view(rewritten) : markdown, allow_lossy);
  if (!storage.ok()) {
    if (is_escaped_storage_error(storage.error())) return escaped_storage_error(document, markdown);
    if (auto link = first_unresolved_include(markdown, document.dir, index))
      return unresolved_link_error(document, fmt::format("`{}`, which is no page directory", *link));
    // Lines count in "index.md" when the body converted is the file's.
    if (markdown != document.body) return std::move(storage).error();
    return document_conversion_error(path_text(shown_index_path(document)), body_line_offset(document),
                                     storage.error());
  }
  if (!allow_lossy)
    if (auto titled = first_titled_storage_link(*storage, document.dir, index))
      return titled_link_error(document, markdown, *titled);
  return misconverted_on_purpose(restore_placeholder_links(std::move(*storage), document.dir, index, web_base));
}

std::string rewrite_typed_macro_params(std::string_view markdown, const fs::path& page_dir,
                                       const DocumentIndex& index) {
  if (!names_a_page(markdown)) return std::string(markdown);
  std::optional<FenceHeader> fence;  // the one whose parameters are read
  auto opens = [&](std::string_view header) {
    fence.reset();
    if (header.starts_with(std::string(dialect::kGenericMacroFence) + " ")) {
      fence = FenceHeader{header, PageFenceKind::Generic, {}};
    } else {
      for (const FenceHeader& named : kNamedPageFences) {
        if (header == named.header) fence = named;
      }
    }
    return fence.has_value();
  };
  return link_text::rewrite_fence_parameters(
      markdown, opens, [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
        if (fence->kind == PageFenceKind::Generic) {
          auto typed = link_text::typed_page_value(value);
          if (!typed) return std::nullopt;
          const ParameterLink link = parameter_link(typed->target);
          auto resolved = resolve_local_page_link(page_dir, link.target, index, fence->kind, link.marker);
          return fmt::format("{}: {} {}", key, typed->kind, resolved ? *resolved : std::string(typed->target));
        }
        if (text::trim(key) != fence->page_key) return std::nullopt;
        const ParameterLink link = parameter_link(value);
        auto resolved = resolve_local_page_link(page_dir, link.target, index, fence->kind, link.marker);
        return fmt::format("{}: {}", key, resolved ? *resolved : std::string(value));
      });
}

std::optional<std::string> resolve_local_page_link(const fs::path& page_dir,
                                                   std::string_view target,
                                                   const DocumentIndex& index,
                                                   PageFenceKind /*kind*/,
                                                   const dialect::LinkMarker& marker) {
  if (parse_page_placeholder(target)) return std::string(target);
  if (!is_relative_link(target)) return std::nullopt;
  std::string_view path = target.substr(0, target.find('#'));
  if (path.empty()) return std::nullopt;
  const IndexedDocument* entry =
      find_page(lookup_key(normalize_path_text(join_path(page_dir.native(), path))), index);
  if (entry == nullptr) return std::nullopt;
  // Named as Confluence knows it, and as the parameter named it on pull (the
  // marker after the link): by content ID, or by title with the space key
  // for a page of another space or where it was written for its own.
  PagePlaceholder page;
  if (marker.content_id && entry->content_id) {
    page.content_id = entry->content_id;
    return page_placeholder_url(page);
  }
  if (entry->space_key != own_space(page_dir, index) || marker.space_key) page.space_key = entry->space_key;
  page.content_title = entry->server_title.value_or(entry->title);
  return page_placeholder_url(page);
}

std::string restore_placeholder_links(std::string storage, const fs::path& page_dir,
                                      const DocumentIndex& index, std::string_view web_base) {
  // Each pattern runs only over text that holds a literal every match of
  // it holds: where that is missing, it would leave the text as it is.
  // Each pass reads `text` and writes `other`, which then change places:
  // a large body's passes take two copies of it in all.
  std::string text = std::move(storage), other;
  const auto pass = [&](const LinkPattern& pattern,
                        const std::function<std::string(const std::vector<std::string_view>&)>& replace) {
    replace_outside_cdata(text, pattern, replace, other);
    text.swap(other);
  };
  if (holds_placeholder_href(text)) pass(kPlaceholderAnchors, placeholder_anchor_replacement);
  const std::optional<std::string> space = own_space(page_dir, index);
  const std::string normal_dir = normalize_path_text(page_dir.native());
  // Links to pages and attachments of the tree go back in the form the
  // editor writes, so an untouched link returns byte for byte.
  const auto relink = [&](const std::vector<std::string_view>& m) {
    if (held_as_written(m[2])) {
      return fmt::format("<a{}href=\"{}\"{}>{}</a>{}", m[1], held_address(m[2]), m[3], m[4], m[5]);
    }
    const dialect::LinkMarker marker = marker_words(m[5]);
    // A link pull read from an HTML link to a pulled page's address goes
    // back as that link while it still names the page and anchor it did.
    if (!marker.href.empty()) {
      const std::optional<LocalTarget> target = resolve_local_target(normal_dir, decode_char_refs(m[2]), index);
      const std::string fragment = percent_decode(target && target->fragment ? "#" + *target->fragment : "");
      bool same = false;
      if (target && target->attachment) {
        // Pull reads only the page's own attachments this way.
        const auto address = link_text::attachment_address(marker.href);
        same = address && target->page == find_page(join_path(normal_dir, kIndexFileName), index) &&
               address->file_name == *target->attachment && percent_decode(address->fragment) == fragment;
      } else if (target) {
        const auto address = link_text::page_address(marker.href);
        same = address && target->page->content_id == address->content_id &&
               percent_decode(address->fragment) == fragment;
      }
      if (same) {
        return fmt::format("<a{}href=\"{}\"{}{}>{}</a>", m[1], escape_attr(marker.href), m[3],
                           smart_link_attribute(marker), m[4]);
      }
    }
    if (marker.url) {
      // A storage link to the address, its anchor after the first "#".
      const std::string href = decode_char_refs(m[2]);
      const std::size_t hash = href.find('#');
      const std::string value = href.substr(0, hash);
      std::string anchor;
      if (hash != std::string::npos) anchor = fmt::format(" ac:anchor=\"{}\"", escape_attr(href.substr(hash + 1)));
      if (!value.empty()) {
        return fmt::format("<ac:link{}{}><ri:url ri:value=\"{}\" />{}</ac:link>", anchor, card_attribute(marker),
                           escape_attr(value), body_unless_made_up(m[4], href, marker));
      }
    }
    if (auto target = resolve_local_target(normal_dir, decode_char_refs(m[2]), index)) {
      const bool attachment = target->attachment.has_value();
      const std::string resource =
          attachment ? attachment_resource(*target, page_dir, space, marker) : page_resource(*target->page, space, marker);
      // The label pull gives a link without body.
      std::string made_up = attachment ? *target->attachment : target->page->server_title.value_or(target->page->title);
      if (!attachment && marker.content_id && target->page->content_id) made_up = *target->page->content_id;
      // A link pulled without a body to a page renamed since still has none.
      const std::optional<std::string> pulled_label =
          attachment || marker.content_id ? std::nullopt : target->page->pulled_title;
      return fmt::format("<ac:link{}{}>{}{}</ac:link>", anchor_attribute(target->fragment), card_attribute(marker),
                         resource, body_unless_made_up(m[4], made_up, marker, pulled_label));
    }
    // A smart link that stays an HTML link takes its appearance back.
    if (!marker.card.empty() && !marker.url) {
      std::string open = rewrite_url_attribute("a", "href", m, page_dir, index, web_base);
      open.insert(open.size() - 1, smart_link_attribute(marker));
      return open + std::string(m[4]) + "</a>";
    }
    // A link that stays an HTML link keeps its marker, which a pull reads
    // back beside it.
    return rewrite_url_attribute("a", "href", m, page_dir, index, web_base) + std::string(m[4]) + "</a>" +
           std::string(m[5]);
  };
  if (text::find_bytes(text, "</a>") != std::string_view::npos) pass(kAnchorElements, relink);
  if (text::find_bytes(text, "<img") != std::string_view::npos) pass(kImages, [&](const std::vector<std::string_view>& m) {
    // The image marker after the image gives back what the Markdown image
    // cannot say: its attributes, its caption, a storage image of an address.
    const std::optional<dialect::ImageMarker> marker =
        m[4].empty() ? std::nullopt : dialect::parse_image_marker(m[4]);
    const std::string_view kept_marker = marker ? std::string_view() : m[4];
    std::string alt_attr;
    const std::string attrs = std::string(m[1]) + std::string(m[3]);
    const std::string alt = image_attribute(attrs, "alt");
    if (!alt.empty()) alt_attr = fmt::format(" ac:alt=\"{}\"", escape_attr(decode_char_refs(alt)));
    // The Markdown image's title is the caption where the marker says so,
    // else the image's own title.
    std::optional<dialect::ImageMarker> read = marker;
    const std::string title = decode_char_refs(image_attribute(attrs, "title"));
    const bool title_is_caption = read && read->caption_in_title;
    if (title_is_caption) read->caption = title;
    if (!title.empty() && !title_is_caption) alt_attr += fmt::format(" ac:title=\"{}\"", escape_attr(title));
    std::string caption;
    if (read) {
      const bool has_alt = !alt.empty();
      for (const auto& [key, value] : read->attributes) {
        // The Markdown image's own text is the alternative text, its title
        // the title.
        if ((key == "alt" && has_alt) || (key == "title" && !title.empty() && !title_is_caption)) continue;
        alt_attr += fmt::format(" ac:{}=\"{}\"", key, escape_attr(value));
      }
      if (read->caption) caption = fmt::format("<ac:caption>{}</ac:caption>", caption_paragraph(*read));
      // The editor's marks (a border) follow the caption.
      for (const auto& mark : read->marks) {
        caption += "<ac:adf-mark";
        for (const auto& [key, value] : mark) caption += fmt::format(" {}=\"{}\"", key, escape_attr(value));
        caption += " />";
      }
    }
    const std::string src = decode_char_refs(m[2]);
    if (held_as_written(m[2])) return fmt::format("<img{}src=\"{}\"{}>{}", m[1], held_address(m[2]), m[3], m[4]);
    if (marker && marker->url && !src.empty()) {
      return fmt::format("<ac:image{}><ri:url ri:value=\"{}\" />{}</ac:image>", alt_attr, escape_attr(src), caption);
    }
    auto target = resolve_local_target(normal_dir, src, index);
    if (!target || !target->attachment) {
      return rewrite_url_attribute("img", "src", m, page_dir, index, web_base) + std::string(m[4]);
    }
    dialect::LinkMarker owner;
    if (marker) {
      owner.space_key = marker->space_key;
      owner.content_id = marker->content_id;
    }
    return fmt::format("<ac:image{}>{}{}</ac:image>", alt_attr, attachment_resource(*target, page_dir, space, owner),
                       caption) +
           std::string(kept_marker);
  });
  return text;
}

std::optional<std::string> remote_url_for_local_link(const fs::path& page_dir,
                                                     std::string_view link,
                                                     const DocumentIndex& index,
                                                     std::string_view web_base) {
  const std::string_view base = trim_trailing_slashes(web_base);
  if (auto page = parse_page_placeholder(link)) {
    if (!page->content_id) return std::nullopt;
    // The ID is percent-encoded so that no placeholder text can leave the
    // attribute it is written into; content IDs are digits and pass as they are.
    std::string url = fmt::format(kViewpageFormat, base, percent_encode(*page->content_id));
    if (page->anchor) url += "#" + *page->anchor;
    return url;
  }
  if (parse_user_placeholder(link) || parse_status_placeholder(link) || !is_relative_link(link)) return std::nullopt;
  auto target = resolve_local_target(normalize_path_text(page_dir.native()), link, index);
  if (!target || !target->page->content_id) return std::nullopt;
  const std::string suffix = target->fragment ? "#" + *target->fragment : std::string();
  if (!target->attachment) return fmt::format(kViewpageFormat, base, *target->page->content_id) + suffix;
  return fmt::format(kDownloadFormat, base, *target->page->content_id, percent_encode(*target->attachment)) +
         suffix;
}

namespace {

// The first relative link of `re`'s first group that `unresolved` holds
// for, given the path it names and the link.
std::optional<std::string> first_relative_link(
    std::string_view storage, const RE2& re, const fs::path& page_dir,
    const std::function<bool(const std::string&, const std::string&)>& unresolved) {
  re2::StringPiece input(storage.data(), storage.size());
  const std::string normal_dir = normalize_path_text(page_dir.native());
  std::string value;
  while (RE2::FindAndConsume(&input, re, &value)) {
    const std::string link = decode_char_refs(value);
    if (!is_relative_link(link) || placeholder_link(link)) continue;
    const std::string_view path = std::string_view(link).substr(0, link.find('#'));
    if (path.empty()) continue;
    if (unresolved(link_target(normal_dir, path), link)) return link;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The relative links of `re`'s first group in what the body as last pulled
// (`pulled_markdown`) converts to, read once and only when asked.
class HeldWhenPulled {
 public:
  HeldWhenPulled(std::string_view pulled_markdown, const RE2& re, const fs::path& page_dir)
      : markdown_(pulled_markdown), re_(re), page_dir_(page_dir) {}

  bool holds(const std::string& link) {
    if (markdown_.empty()) return false;
    if (!links_) {
      links_.emplace();
      const Result<std::string> storage = markdown_to_storage(markdown_, true);
      if (storage.ok()) {
        (void)first_relative_link(*storage, re_, page_dir_, [&](const std::string&, const std::string& held) {
          links_->insert(held);
          return false;
        });
      }
    }
    return links_->count(link) != 0;
  }

 private:
  std::string_view markdown_;
  const RE2& re_;
  const fs::path& page_dir_;
  std::optional<std::set<std::string>> links_;
};

}  // namespace

std::optional<std::string> first_unresolved_page_link(std::string_view storage, const fs::path& page_dir,
                                                      const DocumentIndex& index, std::string_view pulled_markdown) {
  static const RE2 href_re(R"re(<a\s[^>]*?href="([^"]*)")re");
  // The links of the body as pulled, converted once and only when a link
  // does not resolve.
  HeldWhenPulled pulled(pulled_markdown, href_re, page_dir);
  const auto held_when_pulled = [&](const std::string& link, const std::string& key) {
    // Pull writes links to the pulled pages' directories ("…--ID") itself:
    // one of those that no longer resolves lost its page since.
    return !dir_name_content_id(path_parent(key)) && pulled.holds(link);
  };
  return first_relative_link(storage, href_re, page_dir, [&](const std::string& target, const std::string& link) {
    const std::string key = lookup_key(target);
    // Only links to pages: a file beside the page is the user's own business.
    // A link the server's body held as it is goes back so.
    return path_file_name(key) == kIndexFileName && find_page(key, index) == nullptr &&
           !held_when_pulled(link, key);
  });
}

std::optional<std::string> first_image_outside_attachments(std::string_view storage, const fs::path& page_dir,
                                                           std::string_view pulled_markdown) {
  static const RE2 src_re(R"re(<img\s[^>]*?src="([^"]*)")re");
  HeldWhenPulled pulled(pulled_markdown, src_re, page_dir);
  return first_relative_link(storage, src_re, page_dir, [&](const std::string& target, const std::string& link) {
    // One in an "attachments/" folder is an attachment, of a page that may
    // not have been created yet.
    return path_file_name(path_parent(target)) != kAttachmentsDirName && !pulled.holds(link);
  });
}

Error image_outside_attachments_error(const LocalDocument& document, std::string_view src) {
  // The line whose Markdown names the path, as written or percent-encoded.
  const std::string decoded = percent_decode(src);
  std::optional<std::size_t> line;
  for_each_line(document.body, [&](std::size_t no, std::size_t, std::string_view text) {
    const bool names = text.find("](" + std::string(src)) != std::string_view::npos ||
                       text.find("](<" + decoded) != std::string_view::npos ||
                       text.find("src=\"" + std::string(src)) != std::string_view::npos;
    if (names) line = no;
    return names;
  });
  std::string where = path_text(shown_index_path(document));
  if (line) where = fmt::format("{} (line {})", where, *line + body_line_offset(document));
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {} shows the image `{}`, which is no attachment and no address", where, src),
      fmt::format("put the file in the page's {}/ folder and link it as {}/{}, or link an address, before applying",
                  kAttachmentsDirName, kAttachmentsDirName, path_file_name(decoded)));
}

std::optional<std::string> first_unresolved_attachment_link(std::string_view storage, const fs::path& page_dir,
                                                            const DocumentIndex& index) {
  static const RE2 url_re(R"re(<(?:a|img)\s[^>]*?(?:href|src)="([^"]*)")re");
  return first_relative_link(storage, url_re, page_dir, [&](const std::string& target, const std::string&) {
    const std::string_view owner = path_parent(path_parent(target));
    // Only the attachments folder of a pulled page directory ("…--ID").
    return path_file_name(path_parent(target)) == kAttachmentsDirName && dir_name_content_id(owner) &&
           find_page(join_path(owner, kIndexFileName), index) == nullptr;
  });
}

fs::path normalize_path(const fs::path& path) { return fs::path(normalize_path_text(path.native())); }

std::string escape_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // XML reads each of these written as it is as a space.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string link_body(std::string_view inner) {
  const std::string_view body = body_edges(inner);
  if (body.empty()) return {};
  if (body.find('<') != std::string_view::npos) return fmt::format("<ac:link-body>{}</ac:link-body>", body);
  // The plain body is shown as it stands, so rendered character references
  // are decoded and white space at its edges is kept (pull writes a body's
  // own as references); a "]]>" in the text is split across two CDATA
  // sections.
  std::string plain = text::replace_all(decode_char_refs(body), "]]>", "]]]]><![CDATA[>");
  return fmt::format("<ac:plain-text-link-body><![CDATA[{}]]></ac:plain-text-link-body>", plain);
}

}  // namespace velmora
