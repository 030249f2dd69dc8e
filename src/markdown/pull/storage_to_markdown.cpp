// Entry of the pull direction: the XML path and the HTML fallback.
#include "markdown/pull/storage_to_markdown.h"

#include "markdown/dialect.h"
#include "markdown/pull/internal.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/storage_xml.h"
#include "markdown/push/to_storage.h"
#include "markdown/text_util.h"

#include "downwrite/anchors.h"
#include "downwrite/codes.h"
#include "downwrite/dummy.h"
#include "downwrite/lib.h"
#include "downwrite/tables.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {
namespace pull {
namespace {
thread_local const PageAttachmentTarget* active_attachment_target = nullptr;
thread_local const PageUrlTarget* active_page_url_target = nullptr;
// The elements the running conversion keeps as their own storage, sorted, by
// the address of their first byte in the text it converts: a body parsed
// again for a nested conversion has a text of its own, none of whose
// elements are among them.
thread_local const std::vector<const char*>* active_kept = nullptr;
}  // namespace

const PageAttachmentTarget* other_page_attachment_target() { return active_attachment_target; }
const PageUrlTarget* page_url_target() { return active_page_url_target; }

bool kept_as_storage(NodeRef node, Source source) {
  if (active_kept == nullptr || node.begin() >= source.size()) return false;
  return std::binary_search(active_kept->begin(), active_kept->end(), source.data() + node.begin());
}

bool holds_kept(NodeRef node, Source source) {
  if (active_kept == nullptr || node.end() > source.size() || node.end() <= node.begin()) return false;
  const auto after = std::upper_bound(active_kept->begin(), active_kept->end(), source.data() + node.begin());
  return after != active_kept->end() && *after < source.data() + node.end();
}
}  // namespace pull

namespace {

// Deeper bodies than this are not handed to the converters, whose walks
// recurse once per level; they travel whole as storage instead.
constexpr std::size_t kFallbackDepthLimit = 1000;

// Markdown longer than this many times its body (plus a little) travels
// whole as storage instead. Markdown repeats what nesting and tables around a
// line take, once per line, so some bodies would grow with its square.
constexpr std::size_t kMaxGrowth = 16;
constexpr std::size_t kGrowthSlack = 16 << 10;

std::string bounded(std::string markdown, std::string_view trimmed) {
  if (!pull::within_growth_bound(markdown.size(), trimmed)) return dialect::raw_storage_block(trimmed);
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
  for (std::size_t i = s.find('<'); i != std::string_view::npos && i + 1 < s.size(); i = s.find('<', i + 1)) {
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

// Whether markup_depth(s, html) passes the limit. Each level it counts takes
// a "<" and a letter, so a body shorter than twice the limit never does:
// most bodies are not walked.
bool too_deep(std::string_view s, bool html) {
  return s.size() >= 2 * kFallbackDepthLimit && markup_depth(s, html) > kFallbackDepthLimit;
}

// A storage fragment of the fallback path and what stands in for it.
struct Fragment {
  std::string xml;
  // Set apart from the text around it (a block of its own).
  bool block = false;
  // Its Markdown as the storage converter writes it where it stands so: a
  // block, or one line of inline Markdown; empty when that is the raw block.
  std::string markdown;
};

// Whether the end of `text` stands inside a link's label: a "[" of the
// paragraph that no "]" closed, or the start tag of a link kept as HTML
// that no end tag closed (text's own brackets and "<" are escaped).
// Markdown nests no links.
bool in_link_label(std::string_view text) {
  const std::size_t paragraph = text.rfind("\n\n");
  std::size_t open = 0, open_tags = 0;
  for (std::size_t i = paragraph == std::string_view::npos ? 0 : paragraph; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '[') {
      ++open;
    } else if (text[i] == ']' && open > 0) {
      --open;
    } else if (text.compare(i, 3, "<a ") == 0 || text.compare(i, 3, "<a>") == 0) {
      ++open_tags;
    } else if (text.compare(i, 4, "</a>") == 0 && open_tags > 0) {
      --open_tags;
    }
  }
  return open > 0 || open_tags > 0;
}

// Restores the fragments of `text` (see `restore_fragments`); true in
// `misplaced` when it wrote a raw block where push reads none: in a line of
// text, or with text after its closing fence.
std::string restore_fragments_as_written(std::string_view text, const std::vector<Fragment>& fragments,
                                         std::string_view salt, bool& misplaced) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool fence_in_line = false;
  // The last raw block written: where it begins and ends in `out`, and its
  // storage.
  std::size_t raw_begin = 0, raw_end = 0;
  std::string raw_xml;
  while (true) {
    std::size_t hit = text.find("VELMORA", pos);
    if (hit == std::string_view::npos) break;
    std::size_t i = hit + 7;
    bool ok = text.compare(i, salt.size(), salt) == 0;
    bool escaped = false;
    i += salt.size();
    for (std::string_view part : {std::string_view("XML"), std::string_view("PLACEHOLDER"),
                                  std::string_view("")}) {
      if (!ok) break;
      if (i < text.size() && text[i] == '\\') {
        escaped = true;
        ++i;
      }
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
    const Fragment& f = fragments[index];
    const bool alone = (out.empty() || out.ends_with("\n\n")) &&
                       (chosen_end == text.size() || text.substr(chosen_end, 2) == "\n\n");
    if (!f.markdown.empty() && !fence_in_line && (f.block ? alone : escaped && !in_link_label(out))) {
      // A "!" of the text before a link would make it an image.
      if (f.markdown.starts_with('[') && out.ends_with('!') && !out.ends_with("\\!")) {
        out.insert(out.size() - 1, "\\");
      }
      out += f.markdown;
      pos = chosen_end;
      continue;
    }
    // A raw block in a line of text leaves a backtick line that Markdown
    // reads as a fence's start or text: what follows is no longer read as
    // that converter's Markdown would be.
    fence_in_line = fence_in_line || !alone;
    // Nothing but blanks may follow a raw block on its line.
    const std::size_t line_end = std::min(text.find('\n', chosen_end), text.size());
    if (!text::is_blank(text.substr(chosen_end, line_end - chosen_end))) misplaced = true;
    // Right after another raw block both are one: a space between them
    // would show.
    if (raw_end != 0 && raw_end == out.size()) {
      raw_xml += f.xml;
      out.resize(raw_begin);
      out += dialect::raw_storage_block(raw_xml);
      raw_end = out.size();
      pos = chosen_end;
      continue;
    }
    // A backtick right before the fence (a code span's end) would make it
    // one longer than its closing line. An escaped one is text, where a
    // space would show: it is written as a reference instead.
    if (!out.empty() && out.back() == '`') {
      std::size_t slashes = 0;
      while (slashes + 1 < out.size() && out[out.size() - 2 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        out += ' ';
      } else {
        out.replace(out.size() - 2, 2, "&#96;");
      }
    }
    // Before a block on its line stand only indentation and the markers of
    // block quotes and list items.
    const std::size_t line_begin = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    if (!dialect::strip_containers(std::string_view(out).substr(line_begin), true).empty()) misplaced = true;
    raw_begin = out.size();
    raw_xml = f.xml;
    out += dialect::raw_storage_block(f.xml);
    raw_end = out.size();
    // Nor one right after it (a code span's end): a fence of four or more
    // closes only on a run of exactly its length.
    if (chosen_end < text.size() && text[chosen_end] == '`') out += ' ';
    pos = chosen_end;
  }
  out.append(text.substr(pos));
  return out;
}

// The top-level blocks of the HTML converter's Markdown: from a line at the
// margin after a blank line (or the start) to the next such line, a fenced
// code block whole, the items of one list together however loose. The
// ranges cover the text end to end.
std::vector<std::pair<std::size_t, std::size_t>> top_level_markdown_blocks(std::string_view text) {
  auto list_marker = [](std::string_view line) {
    if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) return line.front();
    std::size_t d = 0;
    while (d < line.size() && d < 9 && line[d] >= '0' && line[d] <= '9') ++d;
    return d > 0 && d + 1 < line.size() && (line[d] == '.' || line[d] == ')') && line[d + 1] == ' ' ? line[d] : '\0';
  };
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  std::size_t begin = 0, pos = 0;
  bool after_blank = false;
  char list = '\0';  // the marker of the list the block is, if it is one
  char fence = '\0';
  std::size_t fence_run = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    std::string_view stripped = line;
    while (!stripped.empty() && (stripped.front() == ' ' || stripped.front() == '>')) stripped.remove_prefix(1);
    if (fence != '\0') {
      const std::size_t run = dialect::leading_run(stripped, fence);
      if (run >= fence_run && text::is_blank(stripped.substr(run))) fence = '\0';
    } else if (text::is_blank(line)) {
      after_blank = true;
    } else {
      const char marker = list_marker(line);
      if (after_blank && pos > begin && line.front() != ' ' && !(list != '\0' && marker == list)) {
        blocks.emplace_back(begin, pos);
        begin = pos;
        list = marker;
      } else if (pos == begin) {
        list = marker;
      }
      after_blank = false;
      // A fence opens at a line's start, after a list item's marker too.
      const std::string_view content = dialect::strip_containers(line, true);
      for (char m : {'`', '~'}) {
        const std::size_t run = dialect::leading_run(content, m);
        if (run >= 3 && (m == '~' || content.find('`', run) == std::string_view::npos)) {
          fence = m;
          fence_run = run;
        }
      }
    }
    pos = end + 1;
  }
  blocks.emplace_back(begin, text.size());
  return blocks;
}

// The storage of one top-level block of the HTML converter's Markdown, its
// tokens standing for `fragments`, as push writes it; nothing when that is
// no well-formed storage holding each of its fragments once.
std::optional<std::string> block_as_storage(std::string_view block, const std::vector<Fragment>& fragments,
                                            std::string_view salt) {
  Result<std::string> pushed = markdown_to_storage(block, false);
  if (!pushed.ok()) return std::nullopt;
  const std::string token = dialect::salted(dialect::kXmlPlaceholderPrefix, salt);
  std::string out;
  std::size_t from = 0;
  for (std::size_t hit = pushed->find(token); hit != std::string::npos; hit = pushed->find(token, from)) {
    std::size_t digits = hit + token.size(), end = digits, index = 0, chosen = 0;
    while (end < pushed->size() && end - digits < 18 && (*pushed)[end] >= '0' && (*pushed)[end] <= '9') ++end;
    for (std::size_t e = end; e > digits && chosen == 0; --e) {
      if (e - digits > 1 && (*pushed)[digits] == '0') continue;
      const std::size_t n = std::stoull(pushed->substr(digits, e - digits));
      if (n < fragments.size()) {
        chosen = e;
        index = n;
      }
    }
    out.append(*pushed, from, hit - from);
    if (chosen == 0) {
      out.append(token);
      from = hit + token.size();
      continue;
    }
    out += fragments[index].xml;
    from = chosen;
  }
  out.append(*pushed, from);
  if (out.find(token) != std::string::npos || !storage::is_well_formed_fragment(out)) return std::nullopt;
  return out;
}

// Replaces every token "VELMORA{salt}_XML_PLACEHOLDER_{n}" (also with a backslash
// before each underscore, as the HTML converter escapes them) by fragment n,
// in one pass: text that a fragment brings in is never searched again. Where
// the digits run on, the longest number that names a fragment is taken, as
// replacing from the highest number down would. A fragment takes the
// storage converter's Markdown where it stands as that converter would
// meet it, so that the next pull, of the body stored well-formed, reads the
// same: a block alone between blank lines, an inline fragment in escaped
// text (a token in a code span comes back unescaped); the raw storage block
// elsewhere, where a block may start. Where a raw block would stand in a
// line of text, which push refuses, its top-level block is kept as storage
// as push writes its Markdown; nothing when even that is no storage.
std::optional<std::string> restore_fragments(std::string_view text, const std::vector<Fragment>& fragments,
                                             std::string_view salt) {
  bool misplaced = false;
  std::string out = restore_fragments_as_written(text, fragments, salt, misplaced);
  if (!misplaced) return out;
  out.clear();
  for (const auto& [begin, end] : top_level_markdown_blocks(text)) {
    const std::string_view block = text.substr(begin, end - begin);
    bool in_line = false;
    std::string restored = restore_fragments_as_written(block, fragments, salt, in_line);
    if (in_line) {
      // The block's own line breaks go; those after it stay.
      const std::string_view trimmed = text::trim_end(block);
      std::optional<std::string> storage = block_as_storage(trimmed, fragments, salt);
      if (!storage) return std::nullopt;
      restored = dialect::raw_storage_block(*storage) + std::string(block.substr(trimmed.size()));
    }
    out += restored;
  }
  return out;
}

// A storage element of an HTML body: an ac or ri element (or a date's
// "time") from its start tag to its own end tag (nested storage elements counted by name), or an
// empty-element tag alone. A start tag whose end tag never comes is an empty
// element, as the writers of such bodies mean "<ac:emoticon ...>"; an end
// tag that closes nothing is left to the HTML converter, which drops it.
struct StorageSpan {
  std::size_t begin, end;
  // Start tags inside the span (its own included) to be written as empty
  // elements: where each one's ">" stands.
  std::vector<std::size_t> to_close;
};

// The ">" that ends the HTML start tag whose name begins at `from`, as the
// HTML parser's tokenizer finds it: the name runs to white space, "/" or
// ">" (quotes in it are its own); a quote opens a value only right after
// "=" (and white space), and a value without one runs to white space or
// ">", quotes and all. npos when the text ends first.
std::size_t html_tag_end(std::string_view s, std::size_t from) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  std::size_t k = from;
  while (k < s.size() && !space(s[k]) && s[k] != '/' && s[k] != '>') ++k;
  enum class State { Between, Name, AfterName, BeforeValue, Unquoted } state = State::Between;
  for (; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '>') return k;
    switch (state) {
      case State::Between:  // a first "=" is the name's own
        if (!space(c) && c != '/') state = State::Name;
        break;
      case State::Name:
        if (c == '=') state = State::BeforeValue;
        else if (space(c)) state = State::AfterName;
        else if (c == '/') state = State::Between;
        break;
      case State::AfterName:
        if (c == '=') state = State::BeforeValue;
        else if (c == '/') state = State::Between;
        else if (!space(c)) state = State::Name;
        break;
      case State::BeforeValue:
        if (c == '"' || c == '\'') {
          k = s.find(c, k + 1);
          if (k == std::string_view::npos) return k;
          state = State::Between;
        } else if (!space(c)) {
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (space(c)) state = State::Between;
        break;
    }
  }
  return std::string_view::npos;
}

// Just after the comment that starts at the "<" at `at`, as the HTML parser
// reads one: a CDATA section (never closed, the comment up to the first
// ">"), "<!--" to "-->" ("<!-->" and "<!--->" whole), and "<?", "<!" or
// "</" before no letter up to the next ">"; the text's size when it runs to
// the end, npos when no comment starts there.
std::size_t comment_end(std::string_view s, std::size_t at) {
  const std::string_view rest = s.substr(at + 1);
  auto to = [&](std::size_t e, std::size_t after) { return e == std::string_view::npos ? s.size() : e + after; };
  if (rest.starts_with("![CDATA[")) {
    const std::size_t e = s.find("]]>", at + 9);
    return e != std::string_view::npos ? e + 3 : to(s.find('>', at + 9), 1);
  }
  if (rest.starts_with("!-->")) return at + 5;
  if (rest.starts_with("!--->")) return at + 6;
  if (rest.starts_with("!--")) return to(s.find("-->", at + 4), 3);
  const bool letter = rest.size() > 1 && ((rest[1] >= 'a' && rest[1] <= 'z') || (rest[1] >= 'A' && rest[1] <= 'Z'));
  if (rest.starts_with('?') || rest.starts_with('!') || (rest.starts_with('/') && rest.size() > 1 && !letter)) {
    return to(s.find('>', at + 2), 1);
  }
  return std::string_view::npos;
}

struct StorageTag {
  std::size_t begin, end;
  std::string_view name;
  bool close, empty;
  std::size_t match;  // index of the other tag of a pair; npos: none
};

// The ac and ri tags of `s`, paired by name: an end tag closes the innermost
// open element of its name, and the elements opened inside that one and
// still open have no end tag. CDATA sections and comments hold no tags. One
// pass over the text and one over its tags.
std::vector<StorageTag> scan_storage_tags(std::string_view s) {
  using Tag = StorageTag;
  constexpr std::size_t npos = std::string_view::npos;
  auto name_byte = [](unsigned char c) {
    return c >= 0x80 || c == '_' || c == '-' || c == '.' || (c >= '0' && c <= '9') ||
           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::vector<Tag> tags;
  std::size_t at = 0;
  while ((at = s.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = s.substr(at + 1);
    if (const std::size_t e = comment_end(s, at); e != npos) {
      if (e >= s.size()) break;
      at = e;
      continue;
    }
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool close = rest.starts_with('/');
    const std::size_t name = at + 1 + (close ? 1 : 0);
    // A date is storage's own "time" element, in no namespace.
    const bool time = s.compare(name, 4, "time") == 0 &&
                      (name + 4 >= s.size() || !name_byte(static_cast<unsigned char>(s[name + 4])));
    if (s.compare(name, 3, "ac:") != 0 && s.compare(name, 3, "ri:") != 0 && !time) {
      // Another tag: what its attribute values hold is no markup, as the
      // HTML parser reads it (and a value never closed takes the rest).
      // An end tag as well.
      if (!rest.empty() && letter(close && rest.size() > 1 ? rest[1] : rest[0])) {
        const std::size_t gt = html_tag_end(s, at + 1);
        if (gt == npos) break;
        at = gt + 1;
        continue;
      }
      ++at;
      continue;
    }
    std::size_t j = name + (time ? 4 : 3);
    while (j < s.size() && name_byte(static_cast<unsigned char>(s[j]))) ++j;
    std::size_t gt = npos;
    if (j > name + 3 && j < s.size()) {
      if (s[j] == '>') {
        gt = j;
      } else if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '>' && !close) {
        gt = j + 1;
      } else if (space(s[j]) || s[j] == '/') {
        // ("<ac:x/y>": a "/" not before ">" is read as white space)
        gt = html_tag_end(s, j);  // where the HTML parser ends it
        if (gt == npos) break;     // and a value never closed takes the rest
      }
    }
    if (gt == npos) {
      // No storage name ("<ac:x<ac:y ...>"): a tag the HTML parser reads
      // to its ">", what it holds no markup.
      const std::size_t end = html_tag_end(s, name);
      if (end == npos) break;
      at = end + 1;
      continue;
    }
    tags.push_back({at, gt + 1, s.substr(name, j - name), close, !close && s[gt - 1] == '/', npos});
    at = gt + 1;
  }
  // Pairs by name: an end tag closes the innermost open element of its name,
  // and the elements opened inside that one and still open are empty.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].empty) continue;
    if (!tags[i].close) {
      open.push_back(i);
      continue;
    }
    std::size_t k = open.size();
    while (k > 0 && tags[open[k - 1]].name != tags[i].name) --k;
    if (k == 0) continue;  // closes nothing
    tags[open[k - 1]].match = i;
    tags[i].match = open[k - 1];
    open.resize(k - 1);
  }
  return tags;
}

// The outermost storage elements of `s`, in order.
std::vector<StorageSpan> storage_element_spans(std::string_view s) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::vector<StorageTag> tags = scan_storage_tags(s);
  std::vector<StorageSpan> spans;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const StorageTag& t = tags[i];
    if (t.close) continue;
    const std::size_t last = t.match == npos ? i : t.match;
    StorageSpan span{t.begin, tags[last].end, {}};
    for (std::size_t k = i; k <= last; ++k) {
      if (!tags[k].close && !tags[k].empty && tags[k].match == npos) span.to_close.push_back(tags[k].end - 1);
    }
    spans.push_back(std::move(span));
    i = last;
  }
  return spans;
}

bool is_well_formed_storage(std::string_view fragment) { return storage::is_well_formed_fragment(fragment); }

// A fragment's tree where it is well-formed storage: the conversion of the
// element reads the tree its check parsed. One whose tags cannot pair needs
// no parse to fail.
std::unique_ptr<storage::Document> parsed_fragment(std::string_view fragment) {
  if (storage::tags_cannot_nest(fragment)) return nullptr;
  std::optional<storage::Document> doc = storage::parse_fragment(fragment);
  return doc ? std::make_unique<storage::Document>(std::move(*doc)) : nullptr;
}

// Replaces every CDATA section of `text` by `replace(content, index)`.
template <typename F>
std::string map_cdata(std::string_view text, F replace) {
  std::string out;
  std::size_t pos = 0, index = 0;
  for (std::size_t at = text.find("<![CDATA["); at != std::string_view::npos; at = text.find("<![CDATA[", pos)) {
    const std::size_t end = text.find("]]>", at + 9);
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out += replace(text.substr(at + 9, end - at - 9), index++);
    pos = end + 3;
  }
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

// Rewrites a malformed storage element as XML reads it. The storage tags,
// paired by name, give the structure (the HTML parser would let an end tag of
// one unknown element close another); the HTML between them is read as the
// HTML parser reads it ("<br>" closed, "&" escaped, unclosed elements
// closed), each element's content on its own, with its storage children and
// CDATA sections standing in as tokens and put back afterwards.
class FragmentRepair {
 public:
  FragmentRepair(std::string_view s, std::string_view salt)
      : s_(s), tags_(scan_storage_tags(s)), token_(dialect::salted("VELMORA_KEEP_", salt)) {
    options_.known_prefixes = {"ac", "ri"};
    options_.self_closed_empty = true;
    options_.markdown_safe = false;
  }

  // The element repaired, and in `tree` its parse.
  std::optional<std::string> run(std::unique_ptr<storage::Document>& tree) {
    std::optional<std::string> out = content(0, tags_.size(), 0, s_.size());
    if (!out || out->empty()) return std::nullopt;
    tree = parsed_fragment(*out);
    if (!tree) return std::nullopt;
    return out;
  }

 private:
  // The content from `begin` to `end` of the source, whose storage tags are
  // those from index `first` to `last`.
  std::optional<std::string> content(std::size_t first, std::size_t last, std::size_t begin, std::size_t end) {
    std::string html;
    std::vector<std::string> kept;
    std::size_t pos = begin;
    for (std::size_t k = first; k < last;) {
      const StorageTag& t = tags_[k];
      html.append(s_.substr(pos, t.begin - pos));
      if (t.close) {  // closes nothing: dropped
        pos = t.end;
        ++k;
        continue;
      }
      std::optional<std::string> child = element(k);
      if (!child) return std::nullopt;
      html += keep(kept, std::move(*child));
      const std::size_t after = t.empty || t.match == std::string_view::npos ? k : t.match;
      pos = tags_[after].end;
      k = after + 1;
    }
    html.append(s_.substr(pos, end - pos));
    // CDATA sections stay as written; the HTML parser would read them as
    // comments that end at the first ">".
    html = map_cdata(html, [&](std::string_view section, std::size_t) {
      return keep(kept, "<![CDATA[" + std::string(section) + "]]>");
    });
    return put_back(downwrite::html_to_xml(html, options_), kept);
  }

  std::optional<std::string> element(std::size_t k) {
    const StorageTag& t = tags_[k];
    std::string_view tag = s_.substr(t.begin, t.end - t.begin);
    std::string start(tag);
    if (!t.empty) start.insert(start.size() - 1, start[start.size() - 2] == ' ' ? "/" : " /");
    // Its start tag as an empty element; rewritten when its attributes are
    // not XML ("ac:name=x").
    if (!is_well_formed_storage(start)) {
      start = downwrite::html_to_xml(start, options_);
      if (!start.ends_with("/>") || !is_well_formed_storage(start)) return std::nullopt;
    }
    if (t.empty || t.match == std::string_view::npos) return start;
    const std::string name(t.name);
    std::optional<std::string> inner = content(k + 1, t.match, t.end, tags_[t.match].begin);
    if (!inner) return std::nullopt;
    start.erase(start.size() - 2);
    while (!start.empty() && start.back() == ' ') start.pop_back();
    return start + ">" + *inner + "</" + name + ">";
  }

  std::string keep(std::vector<std::string>& kept, std::string xml) {
    kept.push_back(std::move(xml));
    return token_ + std::to_string(kept.size() - 1) + "_";
  }

  // Every token back in place, each exactly once; nothing when the parser
  // moved one out of reach.
  std::optional<std::string> put_back(const std::string& xml, const std::vector<std::string>& kept) const {
    if (kept.empty()) return xml;
    std::string out;
    std::vector<bool> used(kept.size(), false);
    std::size_t from = 0;
    for (std::size_t hit = xml.find(token_); hit != std::string::npos; hit = xml.find(token_, from)) {
      std::size_t d = hit + token_.size(), n = 0;
      while (d < xml.size() && d - hit - token_.size() < 9 && xml[d] >= '0' && xml[d] <= '9') {
        n = n * 10 + static_cast<std::size_t>(xml[d++] - '0');
      }
      if (d == hit + token_.size() || d >= xml.size() || xml[d] != '_' || n >= kept.size() || used[n]) {
        return std::nullopt;
      }
      out.append(xml, from, hit - from);
      out += kept[n];
      used[n] = true;
      from = d + 1;
    }
    out.append(xml, from);
    if (std::find(used.begin(), used.end(), false) != used.end()) return std::nullopt;
    return out;
  }

  std::string_view s_;
  std::vector<StorageTag> tags_;
  std::string token_;
  downwrite::XmlOptions options_;
};

// The storage element as XML reads it: as written when it is well-formed
// (a start tag without end tag written as an empty element), otherwise
// repaired, with its parse in `tree`. Nothing when even that is no storage.
std::optional<std::string> storage_fragment(std::string_view trimmed, const StorageSpan& span,
                                            std::string_view salt, std::unique_ptr<storage::Document>& tree) {
  std::string fragment;
  fragment.reserve(span.end - span.begin + 2 * span.to_close.size());
  std::size_t pos = span.begin;
  for (std::size_t gt : span.to_close) {
    fragment.append(trimmed.substr(pos, gt - pos));
    // With a space before it, an unquoted value does not take the "/".
    fragment += trimmed[gt - 1] == ' ' ? "/" : " /";
    pos = gt;
  }
  fragment.append(trimmed.substr(pos, span.end - pos));
  if ((tree = parsed_fragment(fragment))) return fragment;
  return FragmentRepair(trimmed.substr(span.begin, span.end - span.begin), salt).run(tree);
}

// Preformatted text shows its Markdown as written, so a storage element
// inside a "pre" could not come back as an element: the whole "pre" travels
// as storage instead, as one span (marked by a lone npos in `to_close`).
std::vector<StorageSpan> spans_outside_pre(std::string_view s, std::vector<StorageSpan> spans) {
  if (spans.empty()) return spans;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto is_pre_tag = [&](std::size_t lt, bool close) {
    const std::size_t n = lt + 1 + (close ? 1 : 0);
    if (n + 3 > s.size()) return false;
    if (lower(s[n]) != 'p' || lower(s[n + 1]) != 'r' || lower(s[n + 2]) != 'e') return false;
    const char after = n + 3 < s.size() ? s[n + 3] : '>';
    return after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '/';
  };
  // The "pre" elements: from a start tag to the end tag that ends it (or the end).
  // A "<pre" inside another start tag is an attribute name, as the HTML
  // parser reads it.
  std::vector<std::pair<std::size_t, std::size_t>> pres;
  for (std::size_t at = s.find('<'); at != std::string_view::npos; at = s.find('<', at + 1)) {
    if (const std::size_t e = comment_end(s, at); e != std::string_view::npos) {
      if (e >= s.size()) break;
      at = e - 1;
      continue;
    }
    if (!is_pre_tag(at, false)) {
      const char c = at + 1 < s.size() ? s[at + 1] : 0;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        const std::size_t gt = html_tag_end(s, at + 1);
        if (gt == std::string_view::npos) break;
        at = gt;
      }
      continue;
    }
    // A "pre" inside it nests, as the parser nests it: the element ends at
    // the end tag that closes the first.
    std::size_t end = s.size(), depth = 1;
    for (std::size_t k = s.find('<', at + 1); k != std::string_view::npos; k = s.find('<', k + 1)) {
      if (is_pre_tag(k, false)) {
        ++depth;
      } else if (k + 1 < s.size() && s[k + 1] == '/' && is_pre_tag(k, true) && --depth == 0) {
        const std::size_t gt = s.find('>', k);
        end = gt == std::string_view::npos ? s.size() : gt + 1;
        break;
      }
    }
    pres.emplace_back(at, end);
    at = end - 1;
  }
  if (pres.empty()) return spans;
  std::vector<StorageSpan> out;
  std::size_t p = 0;
  for (StorageSpan& span : spans) {
    while (p < pres.size() && pres[p].second <= span.begin) ++p;
    if (p < pres.size() && pres[p].first <= span.begin) {
      if (!out.empty() && out.back().begin != pres[p].first && pres[p].first < out.back().end) {
        // The "pre" starts inside the storage element before: both travel
        // as one span.
        out.back().end = std::max(pres[p].second, span.end);
        out.back().to_close = {std::string_view::npos};
      } else if (out.empty() || out.back().begin != pres[p].first) {
        out.push_back({pres[p].first, std::max(pres[p].second, span.end), {std::string_view::npos}});
      } else {
        out.back().end = std::max(out.back().end, span.end);
      }
      continue;
    }
    if (!out.empty() && span.begin < out.back().end) continue;  // inside a "pre" span already
    out.push_back(std::move(span));
  }
  return out;
}

// Whether the storage element at [begin, end) stands between blocks: after
// the start of the body, a block's end tag, a container's start tag or the
// storage element before it when that one stood so, and before the end of the body, a block's start tag, a
// container's end tag or the next storage element. Such an element becomes
// a block of its own, not part of the text around it.
bool between_blocks(std::string_view s, std::size_t begin, std::size_t end, std::size_t previous_end) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The name of the tag starting at `lt` ("/div" for an end tag), lower case.
  auto tag_name = [&](std::size_t lt) {
    std::string name;
    for (std::size_t k = lt + 1; k < s.size() && name.size() < 12; ++k) {
      const char c = s[k];
      if (space(c) || c == '>' || (c == '/' && !name.empty())) break;
      name.push_back(lower(c));
    }
    return name;
  };
  static constexpr std::string_view kBlocks[] = {"p", "div", "ul", "ol", "dl", "table", "h1", "h2", "h3", "h4",
                                                 "h5", "h6", "pre", "blockquote", "section", "header", "footer",
                                                 "hr"};
  static constexpr std::string_view kContainers[] = {"div", "section", "blockquote", "body"};
  auto among = [](std::string_view name, auto& list) {
    for (std::string_view n : list) {
      if (n == name) return true;
    }
    return false;
  };
  std::size_t b = begin;
  while (b > 0 && space(s[b - 1])) --b;
  bool before = b == 0 || b == previous_end;
  if (!before && s[b - 1] == '>') {
    const std::size_t lt = s.rfind('<', b - 1);
    if (lt != std::string_view::npos) {
      const std::string name = tag_name(lt);
      before = (name.starts_with('/') && among(std::string_view(name).substr(1), kBlocks)) ||
               (!name.starts_with('/') && (among(name, kContainers) || name == "hr"));
    }
  }
  if (!before) return false;
  std::size_t a = end;
  while (a < s.size() && space(s[a])) ++a;
  if (a == s.size()) return true;
  if (s[a] != '<') return false;
  const std::string name = tag_name(a);
  if (name.starts_with("ac:") || name.starts_with("ri:")) return true;
  if (name.starts_with('/')) return among(std::string_view(name).substr(1), kContainers);
  return among(name, kBlocks);
}

std::string kept_whole(std::string_view storage);

// A body that is not well-formed, whole as one raw storage block, written as
// the HTML parser reads it (its CDATA sections kept) so that it applies
// again; else as a browser shows it (a CDATA section may hold what XML
// cannot), and as written only when even that is no storage.
std::string whole_body_block(std::string_view trimmed) {
  std::vector<std::string_view> sections;
  const std::string token = dialect::salted("VELMORA_CDATA_", dialect::token_salt(trimmed));
  const std::string shielded = map_cdata(trimmed, [&](std::string_view section, std::size_t n) {
    sections.push_back(section);
    return token + std::to_string(n) + "_";
  });
  downwrite::XmlOptions options;
  options.known_prefixes = {"ac", "ri"};
  options.self_closed_empty = true;
  options.markdown_safe = false;
  std::string xml = downwrite::html_to_xml(shielded, options);
  // Each token back in one pass; a token the parser moved into an attribute
  // makes no storage, which the check below sees.
  std::string restored;
  restored.reserve(xml.size());
  std::size_t from = 0;
  for (std::size_t hit = xml.find(token); hit != std::string::npos; hit = xml.find(token, from)) {
    std::size_t d = hit + token.size(), n = 0;
    while (d < xml.size() && d - hit - token.size() < 9 && xml[d] >= '0' && xml[d] <= '9') {
      n = n * 10 + static_cast<std::size_t>(xml[d++] - '0');
    }
    restored.append(xml, from, hit - from);
    if (d > hit + token.size() && d < xml.size() && xml[d] == '_' && n < sections.size()) {
      restored += "<![CDATA[" + std::string(sections[n]) + "]]>";
      from = d + 1;
    } else {
      restored.append(xml, hit, token.size());
      from = hit + token.size();
    }
  }
  restored.append(xml, from);
  const std::string_view written = text::trim(restored);
  if (written.empty() || !is_well_formed_storage(written)) {
    std::string shown = kept_whole(trimmed);
    return shown.empty() ? dialect::raw_storage_block(trimmed) : shown;
  }
  return dialect::raw_storage_block(written);
}

// A structured or legacy macro whose body is rich text.
bool holds_rich_text(std::string_view xml) {
  return (xml.starts_with("<ac:structured-macro") || xml.starts_with("<ac:macro")) &&
         xml.find("<ac:rich-text-body") != std::string_view::npos;
}

std::string convert_storage(const StoredBody& stored, bool* read_as_html, LegacyBody* read_body);

// The storage converter's Markdown for a well-formed fragment, from its tree
// (`tree`, parsed as a body is): as a block, or, inline, when it is one line
// of Markdown; empty when it is kept raw.
std::string fragment_markdown(const std::string& xml, bool block, std::unique_ptr<storage::Document> tree) {
  // A body's tree is of its text trimmed.
  if (text::trim_markup(xml).size() != xml.size()) tree.reset();
  std::string md = convert_storage(StoredBody(xml, std::move(tree)), nullptr, nullptr);
  if (md.empty() || md.starts_with("```") || md.starts_with("~~~")) return {};
  if (block) return md;
  const std::string unwrapped = std::string(dialect::kUnwrappedMarker) + "\n";
  if (!md.starts_with(unwrapped)) return {};
  md.erase(0, unwrapped.size());
  // A pipe would split a table cell it stands in.
  if (md.empty() || md.find_first_of("\n|`") != std::string::npos) return {};
  return md;
}

// Adds the table's attribute `name` of `value` to `marker`; false when a
// marker cannot say it.
bool table_attribute_on_marker(std::string_view name, std::string_view value, dialect::TableMarker& marker) {
  dialect::TableMarker alone;
  if (name == "class") {
    if (text::collapse_words(value) != value) return false;
    alone.table_class = std::string(value);
  } else if (name == "data-layout") {
    alone.layout = std::string(value);
  } else if (name == "data-table-width") {
    alone.table_width = std::string(value);
  } else {
    alone.attributes = {{std::string(name), std::string(value)}};
  }
  if (dialect::table_marker(alone).empty()) return false;
  if (!alone.table_class.empty()) marker.table_class = alone.table_class;
  if (!alone.layout.empty()) marker.layout = alone.layout;
  if (!alone.table_width.empty()) marker.table_width = alone.table_width;
  for (auto& a : alone.attributes) marker.attributes.push_back(std::move(a));
  return true;
}

// How a cell holds paragraphs: none, exactly one and nothing beside it but
// white space, or otherwise.
enum class CellParagraphs { None, One, Other };

CellParagraphs cell_paragraphs(const downwrite::Node& cell) {
  std::size_t paragraphs = 0;
  bool beside = false;
  if (const GumboVector* kids = downwrite::node_children(cell)) {
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* kid = static_cast<const downwrite::Node*>(kids->data[i]);
      if (downwrite::is_element(*kid) && downwrite::node_name(*kid) == "p") {
        ++paragraphs;
      } else if (!downwrite::is_text(*kid) || !text::is_blank(kid->v.text.text != nullptr ? kid->v.text.text : "")) {
        beside = true;
      }
    }
  }
  if (paragraphs == 0) return CellParagraphs::None;
  return paragraphs == 1 && !beside ? CellParagraphs::One : CellParagraphs::Other;
}

// A pipe table the converter writes for a table with no header cell says
// so on its marker line, or the push would make its first row one; the
// table's attributes (the old editor's "border" and "cellpadding", a class)
// stand there too, or the table keeps its markup.
class FallbackTableHandler : public downwrite::TableHandler {
 public:
  void handle(const downwrite::Node& node, downwrite::StructuredPrinter& printer) override {
    const std::size_t at = printer.markdown.size();
    downwrite::TableHandler::handle(node, printer);
    if (printer.markdown.compare(at, 3, "\n\n|") != 0) return;
    dialect::TableMarker marker;
    const GumboVector& attrs = node.v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      const std::string_view name = a->name ? a->name : "", value = a->value ? a->value : "";
      // Names with a prefix are the editors' bookkeeping, as are some others.
      if (name.find(':') == std::string_view::npos && !is_bookkeeping_attribute("table", "", name, value)) {
        table_attribute_on_marker(name, value, marker);
      }
    }
    bool header = false;
    // The paragraph a browser reads in a cell (its margins show), alone in
    // every cell: the marker says so, as the pipe table writes only its text.
    bool every_paragraph = true, any_cell = false;
    for (const downwrite::Node* row : downwrite::collect_table_rows(node)) {
      for (const downwrite::Node* cell : downwrite::collect_row_cells(*row)) {
        if (downwrite::node_name(*cell) == "th") header = true;
        const CellParagraphs paragraphs = cell_paragraphs(*cell);
        any_cell = true;
        every_paragraph = every_paragraph && paragraphs == CellParagraphs::One;
      }
    }
    if (!header) marker.head = "none";
    marker.paragraphs = any_cell && every_paragraph;
    if (marker == dialect::TableMarker{}) return;
    const std::string line = dialect::table_marker(marker);
    if (line.empty() || line.size() > dialect::kMaxMarkerBytes) {
      printer.markdown.resize(at);
      downwrite::write_block_html(node, printer);
      return;
    }
    printer.insert_at(at + 2, line + "\n");
  }

 protected:
  // The editors' own decorations say nothing a pipe table loses.
  bool carried(std::string_view element, std::string_view name, std::string_view value,
               bool first_row) const override {
    const std::size_t colon = name.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (element == "table" && colon == std::string_view::npos && !is_bookkeeping_attribute(element, prefix, local, value)) {
      dialect::TableMarker marker;
      if (table_attribute_on_marker(name, value, marker)) return true;
    }
    return is_bookkeeping_attribute(element, prefix, local, value) ||
           downwrite::TableHandler::carried(element, name, value, first_row);
  }
};

struct FallbackTableFactory : downwrite::HandlerFactory {
  std::unique_ptr<downwrite::TagHandler> new_handler() const override {
    return std::make_unique<FallbackTableHandler>();
  }
};

// An element kept as its tags around its Markdown where `keeps` says so,
// and written by `Plain` otherwise.
template <class Plain>
class KeptOrPlainHandler : public downwrite::TagHandler {
 public:
  void handle(const downwrite::Node& node, downwrite::StructuredPrinter& printer) override {
    kept_ = keeps(node, printer);
    if (kept_) {
      kept_inline_.handle(node, printer);
    } else {
      plain_.handle(node, printer);
    }
  }
  void after_handle(downwrite::StructuredPrinter& printer) override {
    if (kept_) {
      kept_inline_.after_handle(printer);
    } else {
      plain_.after_handle(printer);
    }
  }
  bool skip_descendants() const override { return kept_ ? kept_inline_.skip_descendants() : plain_.skip_descendants(); }

 protected:
  virtual bool keeps(const downwrite::Node& node, const downwrite::StructuredPrinter& printer) const = 0;

 private:
  bool kept_ = false;
  downwrite::KeptInlineHandler kept_inline_;
  Plain plain_;
};

// A link is a Markdown link only where push gives it back as the same link,
// as on the XML path: its address its one attribute, in no scheme of ours and
// to no "#anchor" (a storage link to that anchor on the way back), and a
// label with text and no white space at its edges (which a label loses).
// Any other keeps its tags around its Markdown.
class FallbackAnchorHandler : public KeptOrPlainHandler<downwrite::AnchorHandler> {
 protected:
  bool keeps(const downwrite::Node& node, const downwrite::StructuredPrinter&) const override {
    const std::optional<std::string> href = downwrite::get_tag_attr(node, "href");
    const std::string label = text_below(node);
    return !href || href->starts_with('#') || href->starts_with("velmora-") ||
           node.v.element.attributes.length != 1 || label.empty() ||
           downwrite::leading_space_len(label) != 0 || downwrite::trailing_space_len(label) != 0;
  }

 private:
  static std::string text_below(const downwrite::Node& node) {
    std::string out;
    std::vector<const downwrite::Node*> stack{&node};
    while (!stack.empty()) {
      const downwrite::Node* n = stack.back();
      stack.pop_back();
      if (downwrite::is_text(*n)) {
        out += n->v.text.text != nullptr ? n->v.text.text : "";
      } else if (const GumboVector* kids = downwrite::node_children(*n)) {
        for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const downwrite::Node*>(kids->data[i]));
      }
    }
    return out;
  }
};

struct FallbackAnchorFactory : downwrite::HandlerFactory {
  std::unique_ptr<downwrite::TagHandler> new_handler() const override {
    return std::make_unique<FallbackAnchorHandler>();
  }
};

// Whether HTML written out whole keeps every element below `node` as an
// element: names of ASCII letters, digits and "-" (any other, one of an
// unknown prefix say, would be written as text).
bool writes_whole(const downwrite::Node& node) {
  std::vector<const downwrite::Node*> stack{&node};
  while (!stack.empty()) {
    const downwrite::Node* n = stack.back();
    stack.pop_back();
    if (downwrite::is_element(*n)) {
      const std::string name = downwrite::node_name(*n);
      if (!std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
          })) {
        return false;
      }
    }
    if (const GumboVector* kids = downwrite::node_children(*n)) {
      for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const downwrite::Node*>(kids->data[i]));
    }
  }
  return true;
}

// A block the converter keeps as its tags around Markdown, since Markdown
// has no form for it (a list holding more than items, an item outside a
// list, a definition list), stays HTML whole unless it holds a storage
// fragment's token or what written whole would be text.
class FallbackKeptBlockHandler : public downwrite::TagHandler {
 public:
  void handle(const downwrite::Node& node, downwrite::StructuredPrinter& printer) override {
    inner_ = downwrite::default_handler(downwrite::node_name(node), node);
    whole_ = dynamic_cast<const downwrite::HtmlCherryPickHandler*>(inner_.get()) != nullptr &&
             !downwrite::holds_text(node, printer.opaque_marker) && writes_whole(node);
    if (whole_) {
      downwrite::write_block_html(node, printer);
    } else {
      inner_->handle(node, printer);
    }
  }
  void after_handle(downwrite::StructuredPrinter& printer) override {
    if (!whole_) inner_->after_handle(printer);
  }
  bool skip_descendants() const override { return whole_ || inner_->skip_descendants(); }

 private:
  bool whole_ = false;
  std::unique_ptr<downwrite::TagHandler> inner_;
};

struct FallbackKeptBlockFactory : downwrite::HandlerFactory {
  std::unique_ptr<downwrite::TagHandler> new_handler() const override {
    return std::make_unique<FallbackKeptBlockHandler>();
  }
};

// A fence shows its text alone: preformatted text that holds elements
// (formatting, another "pre") stays HTML, whole, unless it holds a token or
// what written whole would be text.
class FallbackPreHandler : public downwrite::TagHandler {
 public:
  void handle(const downwrite::Node& node, downwrite::StructuredPrinter& printer) override {
    whole_ = holds_elements(node) && !downwrite::holds_text(node, printer.opaque_marker) && writes_whole(node);
    if (whole_) {
      downwrite::write_block_html(node, printer);
    } else {
      code_.handle(node, printer);
    }
  }
  void after_handle(downwrite::StructuredPrinter& printer) override {
    if (!whole_) code_.after_handle(printer);
  }
  bool skip_descendants() const override { return whole_; }

 private:
  // An element HTML knows below it but a "code" of its own.
  static bool holds_elements(const downwrite::Node& pre) {
    bool known = false;
    std::vector<const downwrite::Node*> stack{&pre};
    while (!stack.empty()) {
      const downwrite::Node* n = stack.back();
      stack.pop_back();
      if (n != &pre && downwrite::is_element(*n) && !(n->parent == &pre && downwrite::node_name(*n) == "code")) {
        known = known || n->v.element.tag != GUMBO_TAG_UNKNOWN;
      }
      if (const GumboVector* kids = downwrite::node_children(*n)) {
        for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const downwrite::Node*>(kids->data[i]));
      }
    }
    return known;
  }

  bool whole_ = false;
  downwrite::CodeHandler code_;
};

struct FallbackPreFactory : downwrite::HandlerFactory {
  std::unique_ptr<downwrite::TagHandler> new_handler() const override {
    return std::make_unique<FallbackPreHandler>();
  }
};

// Code in a line with attributes (a language's class) keeps them as HTML,
// as the inline elements Markdown has no form for do; in preformatted text
// the fence takes the language.
struct FallbackCodeFactory : downwrite::HandlerFactory {
  std::unique_ptr<downwrite::TagHandler> new_handler() const override {
    return std::make_unique<FallbackCodeHandler>();
  }
  class FallbackCodeHandler : public KeptOrPlainHandler<downwrite::CodeHandler> {
   protected:
    bool keeps(const downwrite::Node& node, const downwrite::StructuredPrinter& printer) const override {
      return downwrite::has_attributes(node) &&
             std::find(printer.open_tags.begin(), printer.open_tags.end(), "pre") == printer.open_tags.end();
    }
  };
};

const downwrite::HandlerMap& fallback_handlers() {
  static const downwrite::HandlerMap handlers{{"table", std::make_shared<FallbackTableFactory>()},
                                              {"a", std::make_shared<FallbackAnchorFactory>()},
                                              {"ul", std::make_shared<FallbackKeptBlockFactory>()},
                                              {"ol", std::make_shared<FallbackKeptBlockFactory>()},
                                              {"menu", std::make_shared<FallbackKeptBlockFactory>()},
                                              {"li", std::make_shared<FallbackKeptBlockFactory>()},
                                              {"dl", std::make_shared<FallbackKeptBlockFactory>()},
                                              {"dt", std::make_shared<FallbackKeptBlockFactory>()},
                                              {"dd", std::make_shared<FallbackKeptBlockFactory>()},
                                              {"pre", std::make_shared<FallbackPreFactory>()},
                                              {"code", std::make_shared<FallbackCodeFactory>()}};
  return handlers;
}

// A storage element of a legacy body, read as XML reads it, and its tree.
struct ReadElement {
  StorageSpan span;
  std::string xml;
  std::unique_ptr<storage::Document> tree;
};

// Each storage element travels whole, its end tag and empty elements such
// as emoticons included; the HTML converter would drop them. Each one is
// read on its own, so what its HTML leaves open ends with it. One that even
// repaired is no storage is left out: its text is the HTML's.
std::vector<ReadElement> read_storage_elements(std::string_view trimmed, std::string_view salt) {
  std::vector<ReadElement> out;
  for (StorageSpan span : spans_outside_pre(trimmed, storage_element_spans(trimmed))) {
    std::unique_ptr<storage::Document> tree;
    std::optional<std::string> fragment =
        span.to_close.size() == 1 && span.to_close[0] == std::string_view::npos
            ? FragmentRepair(trimmed.substr(span.begin, span.end - span.begin), salt).run(tree)
            : storage_fragment(trimmed, span, salt, tree);
    if (fragment) out.push_back({std::move(span), std::move(*fragment), std::move(tree)});
  }
  return out;
}

// `trimmed` with each element of `reads` (read from it) in its place.
std::string with_read_elements(std::string_view trimmed, const std::vector<ReadElement>& reads) {
  std::string out;
  out.reserve(trimmed.size());
  std::size_t last = 0;
  for (const ReadElement& read : reads) {
    out.append(trimmed, last, read.span.begin - last);
    out += read.xml;
    last = read.span.end;
  }
  out.append(trimmed, last, std::string::npos);
  return out;
}

// `read_body`, when given, is the body `trimmed` was trimmed from: what the
// measure reads of it is kept there.
// Whether a line of the HTML converter's Markdown opens a run of colons
// and "velmora-": text the converter leaves as it is, which push would read
// as a macro fence or refuse as one it cannot read.
bool holds_fence_like_text(std::string_view markdown) {
  if (markdown.find(":::velmora-") == std::string_view::npos) return false;
  for (std::size_t pos = 0; pos <= markdown.size();) {
    std::size_t end = markdown.find('\n', pos);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view t = text::trim(dialect::strip_containers(markdown.substr(pos, end - pos), true));
    const std::size_t run = dialect::leading_run(t, ':');
    if (run >= 3 && t.substr(run).starts_with("velmora-")) return true;
    pos = end + 1;
  }
  return false;
}

std::string fallback_path(std::string_view trimmed, LegacyBody* read_body) {
  if (too_deep(trimmed, true)) return whole_body_block(trimmed);
  std::vector<Fragment> fragments;
  const std::string salt = dialect::token_salt(trimmed);
  std::vector<ReadElement> reads = read_storage_elements(trimmed, salt);
  if (read_body != nullptr) read_body->as_read = with_read_elements(trimmed, reads);
  std::string current;
  current.reserve(trimmed.size());
  {
    // A fragment is always well-formed, so the page applies again as pulled.
    std::size_t last = 0, previous_end = std::string_view::npos;  // of the last element between blocks
    for (ReadElement& read : reads) {
      const StorageSpan& span = read.span;
      current.append(trimmed, last, span.begin - last);
      // A "<" just before the token would open a tag with it: it is text,
      // as a browser reads it before the storage element.
      if (!current.empty() && current.back() == '<') current.replace(current.size() - 1, 1, "&lt;");
      const std::string token = dialect::salted(dialect::xml_placeholder(fragments.size()), salt);
      // The converter sets a "div" apart by blank lines and writes no tags
      // for it: the fence stands alone, never in a paragraph with the next.
      // A macro holding rich text is a block wherever it stands (the
      // editors show it as one), so it ends a paragraph left open.
      // A "<" right before the token would open a tag of its name.
      if (current.ends_with('<')) current.replace(current.size() - 1, 1, "&lt;");
      Fragment f{std::move(read.xml), false, {}};
      f.block = between_blocks(trimmed, span.begin, span.end, previous_end) || holds_rich_text(f.xml);
      if (f.block) {
        current += "<div>" + token + "</div>";
        previous_end = span.end;
      } else {
        current += token;
      }
      f.markdown = fragment_markdown(f.xml, f.block, std::move(read.tree));
      fragments.push_back(std::move(f));
      last = span.end;
    }
    current.append(trimmed, last, std::string::npos);
  }
  // The HTML parser reads CDATA as a comment that ends at its first ">"; its
  // text is text.
  if (current.find("<![CDATA[") != std::string::npos) {
    current = map_cdata(current, [](std::string_view content, std::size_t) {
      std::string escaped;
      for (char c : content) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else escaped.push_back(c);
      }
      return escaped;
    });
  }
  // An element written whole as HTML would spell a token's underscores as
  // references, where it could not be put back.
  const auto parsed = std::make_shared<const downwrite::ParsedText>(std::move(current));
  std::string converted = downwrite::convert_parsed_html(*parsed, fallback_handlers(),
                                                         dialect::salted(dialect::kXmlPlaceholderPrefix, salt));
  if (read_body != nullptr) read_body->html = parsed;
  if (holds_fence_like_text(converted)) return whole_body_block(trimmed);
  const std::optional<std::string> restored = restore_fragments(converted, fragments, salt);
  if (!restored) return whole_body_block(trimmed);
  return std::string(text::trim(*restored));
}

}  // namespace

std::string legacy_body_as_read(std::string_view body) {
  const std::string_view trimmed = text::trim_markup(body);
  if (too_deep(trimmed, true)) return std::string(trimmed);
  return with_read_elements(trimmed, read_storage_elements(trimmed, dialect::token_salt(trimmed)));
}

namespace {

// The Markdown for `storage`, and whether it was read as HTML (the body is
// not well-formed storage); then `read_body`, when given, is `storage` with
// what the measure reads of it.
std::string convert_storage(const StoredBody& stored, bool* read_as_html, LegacyBody* read_body = nullptr) {
  // HTML links in a placeholder scheme, and addresses apply would read as
  // links into the pulled tree, are copied spelt so that push keeps them.
  const std::optional<std::string>& spelt = stored.spelt();
  std::string_view trimmed = text::trim_markup(spelt ? std::string_view(*spelt) : stored.text());
  if (trimmed.empty()) return {};
  if (const storage::Document* doc = stored.converted_tree()) {
    // The block converters recurse once per level too.
    if (too_deep(trimmed, false)) return dialect::raw_storage_block(trimmed);
    return bounded(xml_path(*doc), trimmed);
  }
  // Spelt, the text read is not the body the measure reads.
  if (spelt) read_body = nullptr;
  // It did not parse trimmed, so it does not parse whole either: white
  // space at either end of an element's content is only more text.
  if (read_body != nullptr) read_body->not_well_formed = true;
  std::string markdown = fallback_path(trimmed, read_body);
  if (markdown.size() > kMaxGrowth * trimmed.size() + kGrowthSlack) markdown = whole_body_block(trimmed);
  if (read_as_html != nullptr) *read_as_html = true;
  return markdown;
}

// A body read as HTML, whole, as storage that shows what a browser reads.
std::string kept_whole(std::string_view storage) {
  const std::string written = legacy_body_as_storage(text::trim_markup(storage));
  const std::optional<std::string> spelt = pull::spell_held_addresses(written);
  const std::string_view kept = text::trim_markup(spelt ? std::string_view(*spelt) : std::string_view(written));
  if (kept.empty()) return {};
  return dialect::raw_storage_block(kept);
}

}  // namespace

std::string storage_to_markdown(std::string_view storage) { return convert_storage(StoredBody(storage), nullptr); }

namespace pull {

std::size_t growth_bound(std::size_t source_size) { return kMaxGrowth * source_size + kGrowthSlack; }

bool within_growth_bound(std::size_t markdown_size, std::string_view trimmed) {
  return markdown_size <= growth_bound(trimmed.size());
}

std::optional<std::string_view> parsed_body_source(NodeRef body, Source source) {
  // The children's source, in one piece when they lie end to end.
  NodeRef first = body.first_child();
  std::size_t end = first ? first.begin() : 0;
  for (NodeRef c = first; c; c = c.next_sibling()) {
    if (c.begin() != end || c.end() < c.begin() || c.end() > source.size()) return std::nullopt;
    end = c.end();
  }
  return first ? text::trim_markup(source.substr(first.begin(), end - first.begin())) : std::string_view();
}

std::string parsed_body_markdown(NodeRef body, Source source) {
  const std::optional<std::string_view> children = parsed_body_source(body, source);
  if (!children) return storage_to_markdown(inner_source(body, source));
  const std::string_view trimmed = *children;
  if (trimmed.empty()) return {};
  // The body is converted from the tree already parsed, as parsing it again
  // alone would give: a body nested N deep would otherwise be parsed N times.
  // It parsed inside its page, so it is no deeper than the page.
  return bounded(convert_block_children(body, source), trimmed);
}

namespace {

// Whether the start tag of `node` or of an element around it, below the
// root, declares a namespace.
bool declares_namespace_around(NodeRef node, Source source) {
  for (NodeRef at = node; at.is_element() && at.parent() && at.parent().is_element(); at = at.parent()) {
    const NodeRef first = at.first_child();
    const std::size_t end = first ? first.begin() : at.end();
    if (source.substr(at.begin(), end - at.begin()).find("xmlns") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string nested_body_markdown(NodeRef body, Source source) {
  // Its own tree reads as its text parsed alone would, unless the text needs
  // a namespace declared around it: then it is parsed alone.
  if (!declares_namespace_around(body, source)) {
    if (const std::optional<std::string_view> children = parsed_body_source(body, source)) {
      if (children->empty()) return {};
      return bounded(convert_block_children(body, source), *children);
    }
  }
  return storage_to_markdown(inner_source(body, source));
}

}  // namespace pull

std::string storage_to_markdown(std::string_view storage, const PageAttachmentTarget& other_page_attachment) {
  return storage_to_markdown(storage, other_page_attachment, PageUrlTarget{});
}

std::string storage_to_markdown(std::string_view storage, const PageAttachmentTarget& other_page_attachment,
                                const PageUrlTarget& page_url) {
  return storage_to_markdown(storage, other_page_attachment, page_url, LegacyBodyCheck{});
}

namespace {

// The targets the converters reach through `pull::other_page_attachment_target`
// and `pull::page_url_target`, nested conversions of macro bodies and layout
// cells included, set for one conversion; those before come back with it.
struct ScopedTargets {
  const PageAttachmentTarget* attachment = pull::active_attachment_target;
  const PageUrlTarget* page_url = pull::active_page_url_target;
  ScopedTargets(const PageAttachmentTarget& a, const PageUrlTarget& u) {
    pull::active_attachment_target = &a;
    pull::active_page_url_target = &u;
  }
  ScopedTargets(const ScopedTargets&) = delete;
  ScopedTargets& operator=(const ScopedTargets&) = delete;
  ~ScopedTargets() {
    pull::active_attachment_target = attachment;
    pull::active_page_url_target = page_url;
  }
};

// Whether an element's Markdown, converted on its own, shows the element
// again once pushed.
bool comes_back_alone(std::string_view element, const LegacyBodyCheck& shows_body) {
  const std::string_view trimmed = text::trim_markup(element);
  return shows_body(LegacyBody(trimmed), storage_to_markdown(trimmed));
}

// Whether an element, converted as its container alone, shows it again
// once pushed: a list item in a list of its own with its list's start tag,
// a cell in a table of one cell.
bool comes_back_in(std::string_view open, std::string_view element, std::string_view close,
                   const LegacyBodyCheck& shows_body) {
  std::string alone;
  alone.reserve(open.size() + element.size() + close.size());
  alone += open;
  alone += element;
  alone += close;
  return comes_back_alone(alone, shows_body);
}

bool is_html(pull::NodeRef n, std::string_view local) { return n.is_element() && !n.has_ns() && n.local() == local; }
bool is_list(pull::NodeRef n) { return is_html(n, "ul") || is_html(n, "ol"); }

// Finds what a smaller keep holds in place of an element that does not come
// back on its own, for `KeptStorage::Smallest`: the smallest blocks that do
// not, each kept as its own storage where Markdown has a place for storage
// there. A block of the body, of a layout cell, of a macro's body or of a
// table cell, a list item (at any depth) and its paragraphs, and a table
// cell (which turns its table into an HTML table) have one.
class KeptFinder {
 public:
  KeptFinder(pull::Source source, const LegacyBodyCheck& shows_body, KeptStorage width, std::vector<const char*>& kept)
      : source_(source), shows_body_(shows_body), width_(width), kept_(kept) {}

  // Every block element among the children of `container` whose Markdown
  // does not come back on its own, or the smallest inside it that do not;
  // with `among`, only the children that overlap one of those byte ranges
  // (in order) are looked at.
  void blocks(pull::NodeRef container, const std::vector<StoredBody::ByteRange>* among = nullptr) {
    std::size_t range = 0;
    for (pull::NodeRef c = container.first_child(); c; c = c.next_sibling()) {
      if (!c.is_element()) continue;
      if (among != nullptr) {
        while (range < among->size() && (*among)[range].second <= c.begin()) ++range;
        if (range == among->size()) break;
        if (c.end() <= (*among)[range].first) continue;
      }
      if (comes_back_alone(node_source(c), shows_body_)) continue;
      const std::size_t before = kept_.size();
      if (width_ == KeptStorage::Smallest) inside(c);
      // Nothing smaller fails alone: what does not come back is the element's own.
      if (kept_.size() == before) keep(c);
    }
  }

 private:
  void inside(pull::NodeRef element) {
    using namespace pull;
    if (is_ac(element, "layout")) {
      for (NodeRef section = element.first_child(); section; section = section.next_sibling())
        if (is_ac(section, "layout-section"))
          for (NodeRef cell = section.first_child(); cell; cell = cell.next_sibling())
            if (is_ac(cell, "layout-cell")) blocks(cell);
    } else if (is_ac(element, "structured-macro") || is_ac(element, "macro")) {
      if (NodeRef body = find_child_element(element, dialect::kAcNamespace, "rich-text-body")) blocks(body);
    } else if (is_list(element)) {
      items(element);
    } else if (is_html(element, "table")) {
      for (NodeRef cell : table_cells(element)) {
        if (comes_back_in("<table><tbody><tr>", node_source(cell), "</tr></tbody></table>", shows_body_)) continue;
        const std::size_t before = kept_.size();
        // Blocks of their own the cell's Markdown holds; inline content, one
        // line of the cell, goes with the cell.
        if (holds_only_blocks(cell)) blocks(cell);
        if (kept_.size() == before) keep(cell);
      }
    }
  }

  // The items of a list that do not come back, each as small as it goes.
  void items(pull::NodeRef list) {
    const pull::NodeRef first = list.first_child();
    if (!first) return;
    const std::string_view open = source_.substr(list.begin(), first.begin() - list.begin());
    const std::string close = "</" + std::string(list.local()) + ">";
    for (pull::NodeRef item = first; item; item = item.next_sibling()) {
      if (!is_html(item, "li") || comes_back_in(open, node_source(item), close, shows_body_)) continue;
      const std::size_t before = kept_.size();
      // Its lists' items and its paragraphs; else its text in no paragraph,
      // before lists of its own that come back, or the whole item.
      for (pull::NodeRef c = item.first_child(); c; c = c.next_sibling()) {
        if (is_list(c) && !comes_back_alone(node_source(c), shows_body_)) items(c);
        if (is_html(c, "p") && !comes_back_alone(node_source(c), shows_body_)) keep(c);
      }
      if (kept_.size() == before) keep(text_before_lists(open, item, close));
    }
  }

  // The first node of the item's text before its first list, where that
  // text alone does not come back; else the item.
  pull::NodeRef text_before_lists(std::string_view open, pull::NodeRef item, std::string_view close) const {
    pull::NodeRef first = item.first_child();
    while (first && first.is_text() && text::is_markup_blank(first.text())) first = first.next_sibling();
    pull::NodeRef list = first;
    while (list && !is_list(list)) list = list.next_sibling();
    if (!first || first == list || !list) return item;
    const pull::NodeRef inner = item.first_child();
    std::string alone(source_.substr(item.begin(), inner.begin() - item.begin()));
    alone += source_.substr(first.begin(), list.begin() - first.begin());
    alone += "</li>";
    return comes_back_in(open, alone, close, shows_body_) ? item : first;
  }

  std::string_view node_source(pull::NodeRef n) const { return pull::node_source(n, source_); }
  void keep(pull::NodeRef n) { kept_.push_back(source_.data() + n.begin()); }

  pull::Source source_;
  const LegacyBodyCheck& shows_body_;
  KeptStorage width_;
  std::vector<const char*>& kept_;
};

}  // namespace

std::string storage_to_markdown_keeping(std::string_view storage, const PageAttachmentTarget& other_page_attachment,
                                        const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body,
                                        KeptStorage width) {
  return storage_to_markdown_keeping(StoredBody(storage), other_page_attachment, page_url, shows_body, width);
}

namespace {

thread_local const StoredBody* active_failed = nullptr;

// The blocks of `stored` a push that failed showed otherwise, noted on it
// or on the body of its text a KeepingAmongDiffering names, by their bytes
// in `doc`, the tree it converts: nothing where none was noted, or where
// `doc` is not the tree the push was compared with. The rest came back.
const std::vector<StoredBody::ByteRange>* differing_blocks(const StoredBody& stored, const storage::Document* doc) {
  const StoredBody* noted = &stored;
  if (!stored.differing_blocks() && active_failed != nullptr && active_failed->text() == stored.text())
    noted = active_failed;
  // Bodies of one text parse alike: their trees' bytes stand at the same
  // places.
  if (!noted->differing_blocks() || doc != stored.tree()) return nullptr;
  return &*noted->differing_blocks();
}

}  // namespace

KeepingAmongDiffering::KeepingAmongDiffering(const StoredBody& failed) : before_(active_failed) {
  active_failed = &failed;
}
KeepingAmongDiffering::~KeepingAmongDiffering() { active_failed = before_; }

std::string storage_to_markdown_keeping(const StoredBody& stored, const PageAttachmentTarget& other_page_attachment,
                                        const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body,
                                        KeptStorage width) {
  const std::optional<std::string>& spelt = stored.spelt();
  const std::string_view trimmed = text::trim_markup(spelt ? std::string_view(*spelt) : stored.text());
  const storage::Document* doc = trimmed.empty() ? nullptr : stored.converted_tree();
  if (doc == nullptr || too_deep(trimmed, false) || !shows_body)
    return storage_to_markdown(stored, other_page_attachment, page_url, shows_body);
  if (width == KeptStorage::Whole) return dialect::raw_storage_block(trimmed);
  pull::NodeRef root_element = doc->root().first_child();
  while (root_element && !root_element.is_element()) root_element = root_element.next_sibling();
  std::vector<const char*> kept;
  {
    // Each element is checked as the check pushes it: with no link made
    // relative to the tree.
    const PageAttachmentTarget no_attachment;
    const PageUrlTarget no_page_url;
    const ScopedTargets plain(no_attachment, no_page_url);
    KeptFinder(doc->source(), shows_body, width, kept).blocks(root_element, differing_blocks(stored, doc));
  }
  std::sort(kept.begin(), kept.end());
  const ScopedTargets targets(other_page_attachment, page_url);
  struct KeptScope {
    const std::vector<const char*>* before = pull::active_kept;
    ~KeptScope() { pull::active_kept = before; }
  } kept_scope;
  pull::active_kept = &kept;
  return bounded(xml_path(*doc), trimmed);
}

std::string storage_to_markdown(std::string_view storage, const PageAttachmentTarget& other_page_attachment,
                                const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body) {
  return storage_to_markdown(StoredBody(storage), other_page_attachment, page_url, shows_body);
}

std::string storage_to_markdown(const StoredBody& stored, const PageAttachmentTarget& other_page_attachment,
                                const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body) {
  const std::string_view storage = stored.text();
  const ScopedTargets targets(other_page_attachment, page_url);
  if (!shows_body) return convert_storage(stored, nullptr);
  // Whether a target answered: only then does the Markdown hold a link made
  // relative to the tree.
  bool answered = false;
  const PageAttachmentTarget attachment_seen = [&](const PageAttachmentRef& ref) {
    std::optional<AttachmentTarget> t = other_page_attachment ? other_page_attachment(ref) : std::nullopt;
    answered = answered || t.has_value();
    return t;
  };
  const PageUrlTarget page_url_seen = [&](std::string_view href) {
    std::optional<std::string> t = page_url ? page_url(href) : std::nullopt;
    answered = answered || t.has_value();
    return t;
  };
  pull::active_attachment_target = &attachment_seen;
  pull::active_page_url_target = &page_url_seen;
  bool read_as_html = false;
  LegacyBody body(storage);
  std::string markdown = convert_storage(stored, &read_as_html, &body);
  if (!read_as_html) return markdown;
  // The check pushes without the tree, so it reads the body with no link
  // made relative to it: links of either form push back to the same storage.
  if (answered) {
    const PageAttachmentTarget no_attachment;
    const PageUrlTarget no_page_url;
    pull::active_attachment_target = &no_attachment;
    pull::active_page_url_target = &no_page_url;
    LegacyBody plain(storage);
    const std::string plain_markdown = convert_storage(stored, nullptr, &plain);
    const bool shown = shows_body(plain, plain_markdown);
    pull::active_attachment_target = &other_page_attachment;
    pull::active_page_url_target = &page_url;
    return shown ? markdown : kept_whole(storage);
  }
  return shows_body(body, markdown) ? markdown : kept_whole(storage);
}

}  // namespace velmora
