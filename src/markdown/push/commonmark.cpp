// CommonMark rendering of the push conversion: cmark-gfm with its table,
// strikethrough and task-list extensions and footnotes, plus small passes of
// our own for the extensions it lacks (metadata blocks, subscript,
// superscript, math, heading attributes, definition lists, wiki links). No
// smart punctuation: quotes, dashes and dots come back as written. Every
// element written is well-formed XML.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/push/internal.h"
#include "markdown/push/wide.h"
#include "markdown/push/to_storage.h"
#include "markdown/text_util.h"
#include "downwrite/arena.h"
#include "records/utf8.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm/buffer.h>
#include <cmark-gfm/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <limits>
#include <memory>
#include <unordered_map>

namespace velmora::push {
namespace {

// Backslash-escaped characters that our own passes treat as syntax travel
// through the parser as private-use characters (U+F0000 + the character), so
// the passes never see them; they become the plain character again in text
// and the backslash sequence again in code and raw HTML. Each is written
// between two U+2E2E marks: punctuation, as the character it stands for, so
// that emphasis next to it opens and closes as it would next to the
// character. A mark the text holds itself travels guarded too (as U+F007F),
// so that no text reads as a guard.
constexpr std::string_view kGuarded = "^~$[]{}:";
constexpr char32_t kGuardBase = 0xF0000;
constexpr std::string_view kGuardMark = "\xE2\xB8\xAE";
constexpr char kGuardedMark = 0x7F;
// The caret of a label kept from reading as a footnote reference (see
// `plain_broken_footnote_labels`) travels guarded as U+F0003 and comes back
// as a plain caret everywhere, code included, since the text never held a
// backslash there; right after parsing, so that our own passes read the text
// as it would be without the guard.
constexpr char kPlainCaret = 0x03;


bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Whether `guard_escapes` would change a text: most texts hold neither, and
// are fed to the parser where they stand rather than copied.
bool needs_guards(std::string_view in) {
  return in.find('\\') != std::string_view::npos || in.find(kGuardMark) != std::string_view::npos;
}

std::string guard_escapes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in.substr(i, kGuardMark.size()) == kGuardMark) {
      out += kGuardMark;
      append_utf8(out, kGuardBase + static_cast<unsigned char>(kGuardedMark));
      out += kGuardMark;
      i += kGuardMark.size() - 1;
      continue;
    }
    if (in[i] == '\\' && i + 1 < in.size() && is_ascii_punct(in[i + 1])) {
      if (kGuarded.find(in[i + 1]) != std::string_view::npos) {
        out += kGuardMark;
        append_utf8(out, kGuardBase + static_cast<unsigned char>(in[i + 1]));
        out += kGuardMark;
      } else {
        out += in[i];
        out += in[i + 1];
      }
      ++i;
      continue;
    }
    out += in[i];
  }
  return out;
}

constexpr std::size_t kGuardSize = 2 * kGuardMark.size() + 4;

// The character guarded at `i`, or 0 when no guard starts there.
inline char guard_at(std::string_view s, std::size_t i) {
  constexpr std::size_t kMark = kGuardMark.size();
  if (s[i] != kGuardMark[0] || s.substr(i, kMark) != kGuardMark || i + kGuardSize > s.size() ||
      s.substr(i + kMark + 4, kMark) != kGuardMark || static_cast<unsigned char>(s[i + kMark]) != 0xF3 ||
      static_cast<unsigned char>(s[i + kMark + 1]) != 0xB0) {
    return 0;
  }
  // U+F0000 + c for c < 0x40 encodes as F3 B0 80 (80 + c); for c >= 0x40
  // the third byte is 81.
  const unsigned char third = static_cast<unsigned char>(s[i + kMark + 2]);
  const unsigned char low = static_cast<unsigned char>(s[i + kMark + 3]) & 0x3F;
  return static_cast<char>(third == 0x80 ? low : third == 0x81 ? (0x40 | low) : 0);
}

// Replaces guarded characters by the plain character or by the backslash
// sequence.
std::string unguard(std::string_view s, bool keep_backslash) {
  // Most texts hold no guard: copied whole, not byte by byte.
  std::size_t i = s.find(kGuardMark);
  if (i == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, i));
  for (; i < s.size(); ++i) {
    if (const char c = guard_at(s, i)) {
      if (c == kGuardedMark) {
        out += kGuardMark;
        i += kGuardSize - 1;
        continue;
      }
      if (kGuarded.find(c) != std::string_view::npos) {
        if (keep_backslash) out += '\\';
        out += c;
        i += kGuardSize - 1;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A "[^" label that runs over a line break is one the parser takes for a
// footnote reference, when it makes no link, and then cuts by its columns,
// dropping text or splitting a character. No footnote label holds a line
// break, so the caret of a label that may run over one travels guarded: the
// parser reads the brackets as any other, a link where they make one and
// the reader's text where not. A link definition or a one-line label that
// names the same link has its caret guarded too, so that the label still
// finds its definition.
namespace broken_labels {

bool is_break(char c) { return c == '\n' || c == '\r'; }

// The label of the "[^" at `open`, up to the first "]" after it, and
// whether the parser may close the label on a later line: a line break or
// a nested bracket comes first, or no "]" comes at all, or the label opens
// what may hold that "]" and end after it (a code span, raw HTML, an
// autolink). Escaped brackets no longer read as brackets here.
struct Label {
  std::string_view text;
  bool may_cross;
};

class Labels {
 public:
  explicit Labels(std::string_view s) : s_(s) {}

  // Called for labels in the order they stand in.
  Label at(std::size_t open) {
    if (starts_block(open)) {
      const std::size_t end = s_.find_first_of("] \t\r\n", open + 2);
      if (end != std::string_view::npos && end > open + 2 && s_[end] == ']' && end + 1 < s_.size() &&
          s_[end + 1] == ':') {
        return {s_.substr(open + 1, end - open - 1), false};  // a footnote definition, which is no inline
      }
    }
    const std::size_t close = s_.find_first_of("]\r\n[", open + 2);
    if (close == std::string_view::npos) return {s_.substr(open + 1), true};
    const std::string_view text = s_.substr(open + 1, close - open - 1);
    if (s_[close] != ']') return {text, true};
    auto ends_after = [&](char opener, Next& closer) {
      if (text.find(opener) == std::string_view::npos) return false;
      const std::size_t end = closer.from(s_, close);
      return end != std::string_view::npos && end < blank_.from(s_, close);
    };
    return {text, ends_after('`', backtick_) || ends_after('<', gt_)};
  }

 private:
  // Only block quote markers and less indentation than code stand before
  // `at` on its line.
  bool starts_block(std::size_t at) const {
    int spaces = 0;
    for (; at > 0 && !is_break(s_[at - 1]); --at) {
      if (s_[at - 1] == '>') {
        spaces = 0;
      } else if (s_[at - 1] != ' ' || ++spaces > 3) {
        return false;
      }
    }
    return true;
  }

  // The first place at or after a position that holds what is looked for,
  // kept for the next position, which is never before it: the text is read
  // once over all labels.
  struct Next {
    explicit Next(char c) : c(c) {}
    std::size_t from(std::string_view s, std::size_t pos) {
      if (found == kUnread || (found != std::string_view::npos && found < pos)) found = find(s, pos);
      return found;
    }
    std::size_t find(std::string_view s, std::size_t pos) const {
      if (c != '\n') return s.find(c, pos);
      // A blank line, which ends the paragraph: code and raw HTML end before.
      for (std::size_t at = s.find_first_of("\r\n", pos); at != std::string_view::npos;
           at = s.find_first_of("\r\n", at + 1)) {
        std::size_t i = at + 1 + (s[at] == '\r' && at + 1 < s.size() && s[at + 1] == '\n');
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size() || is_break(s[i])) return at;
      }
      return s.size();
    }
    static constexpr std::size_t kUnread = std::string_view::npos - 1;
    char c;
    std::size_t found = kUnread;
  };

  std::string_view s_;
  Next backtick_{'`'}, gt_{'>'}, blank_{'\n'};
};

// Labels longer than this, or holding a bracket, name no link definition.
constexpr std::size_t kLongestLabel = 999;

// Where a label that may cross reads on to its first "]", when that can
// name a definition.
std::optional<std::string_view> naming_label(std::string_view s, std::size_t open) {
  const std::size_t close = s.find_first_of("[]", open + 2);
  if (close == std::string_view::npos || s[close] != ']' || close - open > kLongestLabel) return std::nullopt;
  return s.substr(open + 1, close - open - 1);
}

// A label as the parser matches it with link definitions: letters case
// folded as the parser folds them, white space runs as one space, trimmed.
// The block quote markers and indentation that start a line are not part
// of the paragraph the parser reads.
std::string normalised(std::string_view label) {
  std::string lines;
  lines.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    if (!is_break(label[i])) {
      lines += label[i++];
      continue;
    }
    lines += ' ';
    i += 1 + (label[i] == '\r' && i + 1 < label.size() && label[i + 1] == '\n');
    while (i < label.size() && (label[i] == ' ' || label[i] == '\t' || label[i] == '>')) ++i;
  }
  cmark_strbuf folded;
  cmark_strbuf_init(cmark_get_default_mem_allocator(), &folded, 0);
  cmark_utf8proc_case_fold(&folded, reinterpret_cast<const std::uint8_t*>(lines.data()),
                           static_cast<bufsize_t>(lines.size()));
  std::string out;
  out.reserve(static_cast<std::size_t>(folded.size));
  bool space = false;
  for (bufsize_t i = 0; i < folded.size; ++i) {
    const char c = static_cast<char>(folded.ptr[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  cmark_strbuf_free(&folded);
  return out;
}

// The guarded caret, and text with each one a plain caret again.
const std::string& plain_caret() {
  static const std::string caret = [] {
    std::string c(kGuardMark);
    append_utf8(c, kGuardBase + static_cast<unsigned char>(kPlainCaret));
    return c + std::string(kGuardMark);
  }();
  return caret;
}

// Guard by guard from the start, so that the marks of two guards side by
// side never read as a third between them.
std::string with_plain_carets(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const char c = guard_at(s, i)) {
      if (c == kPlainCaret) out += '^';
      else out.append(s.substr(i, kGuardSize));
      i += kGuardSize;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// A label a footnote definition could have: something after the caret, and
// no white space.
bool footnote_shaped(std::string_view label) {
  return label.size() > 1 && label.find_first_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace broken_labels

// Whether any caret was guarded.
bool plain_broken_footnote_labels(std::string& s) {
  using namespace broken_labels;
  std::vector<std::size_t> opens;
  for (std::size_t at = s.find("[^"); at != std::string::npos; at = s.find("[^", at + 2)) opens.push_back(at);
  if (opens.empty()) return false;
  Labels labels(s);
  std::vector<std::size_t> guarded;
  std::vector<std::pair<std::size_t, std::string_view>> others;
  std::vector<std::string> names;
  for (std::size_t open : opens) {
    if (const Label label = labels.at(open); !label.may_cross) {
      others.emplace_back(open, label.text);
      continue;
    }
    guarded.push_back(open);
    if (const auto label = naming_label(s, open)) names.push_back(normalised(*label));
  }
  if (guarded.empty()) return false;
  if (!names.empty()) {
    std::sort(names.begin(), names.end());
    for (const auto& [open, label] : others) {
      if (label.size() < kLongestLabel && !footnote_shaped(label) &&
          std::binary_search(names.begin(), names.end(), normalised(label))) {
        guarded.push_back(open);
      }
    }
    std::sort(guarded.begin(), guarded.end());
  }
  const std::string& caret = plain_caret();
  std::string out;
  out.reserve(s.size() + guarded.size() * caret.size());
  std::size_t pos = 0;
  for (std::size_t open : guarded) {
    out.append(s, pos, open + 1 - pos);
    out += caret;
    pos = open + 2;
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
  return true;
}

bool has_guard(const char* s) { return s != nullptr && std::strstr(s, "\xF3\xB0") != nullptr; }

// --- leading metadata blocks -------------------------------------------------
// "---" (closed by "---" or "...") or "+++" (closed by "+++") on the first
// line, directly followed by a non-blank line; the whole block renders nothing.
std::string_view strip_metadata(std::string_view text) {
  auto line_end = [&](std::size_t from) {
    std::size_t e = text.find('\n', from);
    return e == std::string_view::npos ? text.size() : e;
  };
  std::size_t first_end = line_end(0);
  std::string_view first = trim_trailing_ascii_blanks(text.substr(0, first_end));
  if (first != "---" && first != "+++") return text;
  if (first_end >= text.size()) return text;
  std::size_t second_end = line_end(first_end + 1);
  if (text::is_blank(text.substr(first_end + 1, second_end - first_end - 1))) return text;
  std::size_t pos = first_end + 1;
  while (pos < text.size()) {
    std::size_t end = line_end(pos);
    std::string_view line = trim_trailing_ascii_blanks(text.substr(pos, end - pos));
    if (line == first || (first == "---" && line == "...")) {
      return end >= text.size() ? std::string_view() : text.substr(end + 1);
    }
    pos = end + 1;
  }
  return text;
}

// --- memory of one rendering --------------------------------------------------
// The tree, its strings and the renderer's buffers are many small pieces
// that all die together when a rendering is done: cmark takes them from
// this thread's arena, which the rendering empties at its end.
using downwrite::Arena;

thread_local Arena arena{kPushMemoryKept};
std::atomic<std::size_t> push_memory_kept{kPushMemoryKept};
// The arena while a rendering is under way, else null: cmark asks for each
// piece through this plain pointer, which costs no check that the arena
// above was made, as using the arena itself does.
thread_local Arena* rendering_arena = nullptr;

void* arena_calloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) [[unlikely]] Arena::out_of_memory();
  return std::memset(rendering_arena->allocate(bytes), 0, bytes);
}
void* arena_realloc(void* p, std::size_t size) { return rendering_arena->reallocate(p, size); }
void arena_free(void*) {}
cmark_mem arena_memory = {arena_calloc, arena_realloc, arena_free};

// The arena emptied when the rendering ends, however it ends. A rendering
// begun inside another would empty the outer one's tree under it, so that
// stops the program rather than reading freed nodes.
struct ArenaRendering {
  ArenaRendering() {
    if (rendering_arena != nullptr) std::abort();
    rendering_arena = &arena;
  }
  ArenaRendering(const ArenaRendering&) = delete;
  ArenaRendering& operator=(const ArenaRendering&) = delete;
  ~ArenaRendering() {
    // A rendering of more than twice what the arena keeps is of a page far
    // larger than most: what it kept would sit unused beside the stages
    // that follow it (an apply's check, its request), so it all goes back.
    const std::size_t keep = push_memory_kept.load(std::memory_order_relaxed);
    rendering_arena->set_keep(keep);
    if (rendering_arena->held() > 2 * keep) rendering_arena->release();
    else rendering_arena->empty();
    rendering_arena = nullptr;
  }
};

cmark_node* new_node(cmark_node_type type) { return cmark_node_new_with_mem(type, &arena_memory); }

// --- inline passes over consolidated text nodes --------------------------------
cmark_node* text_node(std::string_view s) {
  cmark_node* n = new_node(CMARK_NODE_TEXT);
  cmark_node_set_literal(n, std::string(s).c_str());
  return n;
}
cmark_node* html_node(const std::string& s) {
  cmark_node* n = new_node(CMARK_NODE_HTML_INLINE);
  cmark_node_set_literal(n, s.c_str());
  return n;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Replaced blocks stay allocated until rendering is done: the inline nodes
// moved out of them still point into their text.
thread_local std::vector<cmark_node*>* graveyard = nullptr;

void retire(cmark_node* node) {
  cmark_node_unlink(node);
  graveyard->push_back(node);
}

// The first word of the dialect the rendering cannot read, by its line.
thread_local std::optional<DialectFault>* unread_word = nullptr;

void refuse_word(cmark_node* node, std::string message, std::string hint) {
  const std::size_t line = static_cast<std::size_t>(std::max(cmark_node_get_start_line(node), 1));
  if (*unread_word && (*unread_word)->line <= line) return;
  *unread_word = DialectFault{line, std::move(message), std::move(hint)};
}

// A block around inline children with no line breaks of the renderer's own
// inside the element.
cmark_node* inline_block(const std::string& enter, const std::string& exit) {
  cmark_node* block = new_node(CMARK_NODE_CUSTOM_BLOCK);
  cmark_node* span = new_node(CMARK_NODE_CUSTOM_INLINE);
  cmark_node_set_on_enter(span, enter.c_str());
  cmark_node_set_on_exit(span, exit.c_str());
  cmark_node_append_child(block, span);
  return block;
}

// `inline_block` around the children of `from` (none when it is null),
// which it takes from there.
cmark_node* inline_block_of(cmark_node* from, const std::string& enter, const std::string& exit) {
  cmark_node* block = inline_block(enter, exit);
  cmark_node* span = cmark_node_first_child(block);
  while (cmark_node* child = from != nullptr ? cmark_node_first_child(from) : nullptr) {
    cmark_node_unlink(child);
    cmark_node_append_child(span, child);
  }
  return block;
}

// One inline construct found in a text: [begin, end) and its nodes.
struct Span {
  std::size_t begin = std::string_view::npos, end = 0;
  std::string open, close;     // HTML around the content
  std::string content;         // literal content
  std::string link_target;     // wiki links: the link's URL
};

// The closing delimiter of a "x" ... "x" span starting at `i`: no white
// space just inside either delimiter, no delimiter inside.
std::size_t delimited(std::string_view s, std::size_t i, char d) {
  if (i + 2 >= s.size() || is_space(s[i + 1]) || s[i + 1] == d) return std::string_view::npos;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\n') return std::string_view::npos;
    if (s[j] == d) return is_space(s[j - 1]) ? std::string_view::npos : j;
  }
  return std::string_view::npos;
}

Span find_span(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '^' || (c == '~' && (i + 1 >= s.size() || s[i + 1] != '~') && (i == 0 || s[i - 1] != '~'))) {
      std::size_t j = delimited(s, i, c);
      if (j != std::string_view::npos && !(c == '~' && j + 1 < s.size() && s[j + 1] == '~')) {
        Span sp{i, j + 1, c == '^' ? "<sup>" : "<sub>", c == '^' ? "</sup>" : "</sub>",
                std::string(s.substr(i + 1, j - i - 1)), {}};
        return sp;
      }
    } else if (c == '$') {
      if (i + 1 < s.size() && s[i + 1] == '$') {
        std::size_t j = s.find("$$", i + 2);
        if (j != std::string_view::npos && j > i + 2) {
          return {i, j + 2, "<span class=\"math math-display\">", "</span>",
                  std::string(s.substr(i + 2, j - i - 2)), {}};
        }
        ++i;
        continue;
      }
      std::size_t j = delimited(s, i, '$');
      // "$5 and $10": a closing "$" followed by a digit closes nothing.
      if (j != std::string_view::npos && !(j + 1 < s.size() && s[j + 1] >= '0' && s[j + 1] <= '9')) {
        return {i, j + 1, "<span class=\"math math-inline\">", "</span>",
                std::string(s.substr(i + 1, j - i - 1)), {}};
      }
    } else if (c == '[' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = s.find("]]", i + 2);
      if (j != std::string_view::npos && j > i + 2) {
        std::string_view inner = s.substr(i + 2, j - i - 2);
        if (inner.find('[') == std::string_view::npos && inner.find('\n') == std::string_view::npos) {
          std::size_t bar = inner.find('|');
          std::string_view target = text::trim(inner.substr(0, bar));
          std::string_view label = bar == std::string_view::npos ? target : text::trim(inner.substr(bar + 1));
          if (!target.empty()) {
            Span sp;
            sp.begin = i;
            sp.end = j + 2;
            sp.content = std::string(label.empty() ? target : label);
            sp.link_target = std::string(target);
            return sp;
          }
        }
      }
    }
  }
  return {};
}

// Whether a text node holds a mark an inline span starts with: only those
// are read again.
bool may_hold_span(cmark_node* text) {
  const char* literal = cmark_node_get_literal(text);
  return literal != nullptr && std::strpbrk(literal, "^~$[") != nullptr;
}

bool is_anchor_link(const char* url);

// A text node that may hold a span; the wiki links to an anchor it makes
// go to `anchor_links`.
void inline_pass(cmark_node* node, std::vector<cmark_node*>& anchor_links) {
  std::string s = cmark_node_get_literal(node);
  Span sp = find_span(s);
  if (sp.begin == std::string_view::npos) return;
  std::size_t pos = 0;
  while (sp.begin != std::string_view::npos) {
    const std::size_t b = pos + sp.begin, e = pos + sp.end;
    if (b > pos) cmark_node_insert_before(node, text_node(std::string_view(s).substr(pos, b - pos)));
    if (!sp.link_target.empty()) {
      cmark_node* link = new_node(CMARK_NODE_LINK);
      cmark_node_set_url(link, unguard(sp.link_target, false).c_str());
      cmark_node_append_child(link, text_node(sp.content));
      cmark_node_insert_before(node, link);
      if (is_anchor_link(cmark_node_get_url(link))) anchor_links.push_back(link);
    } else {
      cmark_node_insert_before(node, html_node(sp.open));
      cmark_node_insert_before(node, text_node(sp.content));
      cmark_node_insert_before(node, html_node(sp.close));
    }
    pos = e;
    sp = find_span(std::string_view(s).substr(pos));
  }
  if (pos < s.size()) cmark_node_insert_before(node, text_node(std::string_view(s).substr(pos)));
  retire(node);
}

// --- heading attributes: "# Title {#id .class key=value}" ----------------------
void heading_attributes(cmark_node* heading) {
  cmark_node* last = cmark_node_last_child(heading);
  if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_TEXT) return;
  std::string s = cmark_node_get_literal(last);
  std::string_view t = text::trim_end(s);
  if (t.empty() || t.back() != '}') return;
  std::size_t open = t.rfind('{');
  if (open == std::string_view::npos || t.find('}', open) != t.size() - 1) return;
  if (open > 0 && !is_space(t[open - 1])) return;
  std::string_view inner = t.substr(open + 1, t.size() - open - 2);
  std::string id, classes, others;
  std::size_t pos = 0;
  bool any = false;
  while (pos < inner.size()) {
    while (pos < inner.size() && is_space(inner[pos])) ++pos;
    std::size_t end = pos;
    while (end < inner.size() && !is_space(inner[end])) ++end;
    if (end == pos) break;
    std::string_view word = inner.substr(pos, end - pos);
    if (word.size() > 1 && word[0] == '#') {
      id = std::string(word.substr(1));
    } else if (word.size() > 1 && word[0] == '.') {
      if (!classes.empty()) classes += ' ';
      classes += word.substr(1);
    } else if (std::size_t eq = word.find('='); eq != std::string_view::npos && eq > 0) {
      others += " " + escape_xml_attribute(word.substr(0, eq)) + "=\"" + escape_xml_attribute(word.substr(eq + 1)) + "\"";
      // Attribute names must stay names.
      for (char c : word.substr(0, eq)) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return;
      }
    } else {
      return;
    }
    any = true;
    pos = end;
  }
  if (!any) return;
  std::string rest(text::trim_end(t.substr(0, open)));
  if (rest.empty()) {
    retire(last);
  } else {
    cmark_node_set_literal(last, rest.c_str());
  }
  const int level = cmark_node_get_heading_level(heading);
  std::string tag = "h" + std::to_string(level);
  std::string on_enter = "<" + tag;
  if (!id.empty()) on_enter += " id=\"" + escape_xml_attribute(unguard(id, false)) + "\"";
  if (!classes.empty()) on_enter += " class=\"" + escape_xml_attribute(unguard(classes, false)) + "\"";
  on_enter += others + ">";
  cmark_node* custom = inline_block_of(heading, on_enter, "</" + tag + ">");
  cmark_node_insert_before(heading, custom);
  retire(heading);
}

// --- definition lists: a one-line term, then lines beginning ": " ------------
void definition_list(cmark_node* para) {
  // The second line must start a definition.
  cmark_node* brk = cmark_node_first_child(para);
  while (brk != nullptr && cmark_node_get_type(brk) != CMARK_NODE_SOFTBREAK) {
    if (cmark_node_get_type(brk) == CMARK_NODE_LINEBREAK) return;
    brk = cmark_node_next(brk);
  }
  if (brk == nullptr) return;
  auto starts_definition = [](cmark_node* n) {
    if (n == nullptr || cmark_node_get_type(n) != CMARK_NODE_TEXT) return false;
    const char* lit = cmark_node_get_literal(n);
    return lit[0] == ':' && (lit[1] == ' ' || lit[1] == '\t');
  };
  if (!starts_definition(cmark_node_next(brk))) return;
  cmark_node* dl = inline_block("<dl>", "</dl>");
  cmark_node* items = cmark_node_first_child(dl);
  auto item = [&](const char* enter, const char* exit) {
    cmark_node* n = new_node(CMARK_NODE_CUSTOM_INLINE);
    cmark_node_set_on_enter(n, enter);
    cmark_node_set_on_exit(n, exit);
    cmark_node_append_child(items, n);
    return n;
  };
  cmark_node* current = item("<dt>", "</dt>");
  cmark_node* child = cmark_node_first_child(para);
  while (child != nullptr) {
    cmark_node* next = cmark_node_next(child);
    if (cmark_node_get_type(child) == CMARK_NODE_SOFTBREAK && starts_definition(next)) {
      retire(child);
      std::string lit = cmark_node_get_literal(next);
      std::string_view rest = text::trim_start(std::string_view(lit).substr(1));
      current = item("<dd>", "</dd>");
      if (rest.empty()) {
        cmark_node* after = cmark_node_next(next);
        retire(next);
        next = after;
      } else {
        cmark_node_set_literal(next, std::string(rest).c_str());
      }
      child = next;
      continue;
    }
    cmark_node_unlink(child);
    cmark_node_append_child(current, child);
    child = next;
  }
  cmark_node_insert_before(para, dl);
  retire(para);
}

// Raw HTML may write a void element the HTML way (`<img src="a">`); storage
// is XML, so such a tag is self-closed. Comments, CDATA sections and
// processing instructions, which hold text, are left as written. None where
// no tag needs it: most raw HTML is copied no more.
std::optional<std::string> close_void_elements(std::string_view html) {
  std::string out;
  std::size_t i = 0, copied = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    const bool comment = html.substr(lt, 4) == "<!--", cdata = html.substr(lt, 9) == "<![CDATA[",
               instruction = html.substr(lt, 2) == "<?";
    if (comment || cdata || instruction) {
      const std::string_view close = comment ? "-->" : cdata ? "]]>" : "?>";
      const std::size_t end = html.find(close, lt + (comment ? 4 : cdata ? 9 : 2));
      i = end == std::string_view::npos ? html.size() : end + close.size();
      continue;
    }
    std::size_t name_end = lt + 1;
    while (name_end < html.size() && text::is_ascii_alnum(html[name_end])) ++name_end;
    const bool is_void = text::is_void_html_element(html.substr(lt + 1, name_end - lt - 1));
    const char after = name_end < html.size() ? html[name_end] : '\0';
    if (!is_void || !(after == '>' || after == '/' || std::isspace(static_cast<unsigned char>(after)))) {
      i = name_end;
      continue;
    }
    // The tag's end, past quoted attribute values.
    const std::size_t j = text::tag_end(html, name_end);
    if (j >= html.size()) break;
    if (html[j - 1] != '/') {
      out.append(html.substr(copied, j - copied));
      out.push_back('/');
      copied = j;
    }
    i = j + 1;
  }
  if (copied == 0) return std::nullopt;
  out.append(html.substr(copied));
  return out;
}

// Rewrites the guarded characters of every literal, destination and title
// with `restore(text, keep_backslash)`.
template <typename Restore>
void restore_guards(cmark_node* root, const Restore& restore) {
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE: {
        const char* lit = cmark_node_get_literal(n);
        if (has_guard(lit)) {
          const bool keep = cmark_node_get_type(n) != CMARK_NODE_TEXT;
          cmark_node_set_literal(n, restore(lit, keep).c_str());
        }
        if (cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK && has_guard(cmark_node_get_fence_info(n))) {
          cmark_node_set_fence_info(n, restore(cmark_node_get_fence_info(n), false).c_str());
        }
        break;
      }
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        if (has_guard(cmark_node_get_url(n))) cmark_node_set_url(n, restore(cmark_node_get_url(n), false).c_str());
        if (has_guard(cmark_node_get_title(n))) cmark_node_set_title(n, restore(cmark_node_get_title(n), false).c_str());
        break;
      default:
        break;
    }
  }
  cmark_iter_free(it);
}

// Link and image destinations the renderer would percent-encode (spaces,
// brackets, letters beyond ASCII) stand as tokens while it runs, so that they
// come back as written; others it writes unchanged. Taken before our own
// passes make wiki links, whose targets are encoded as the renderer does.
// A link to "#anchor" becomes a storage link in `anchor_links`; its target
// is never rendered.
bool is_anchor_link(const char* url) { return url != nullptr && url[0] == '#' && url[1] != '\0'; }

// ASCII letters and digits (what isalnum says in the C locale, which the
// program never leaves) and these marks, looked up in a table.
bool renders_unchanged(const char* url) {
  static constexpr std::array<bool, 256> kUnchanged = [] {
    std::array<bool, 256> kept{};
    for (int c = 0; c < 256; ++c) kept[c] = text::is_ascii_alnum(static_cast<char>(c));
    for (char c : std::string_view("-_.+!*'(),%#@?=;:/&$~")) kept[static_cast<unsigned char>(c)] = true;
    return kept;
  }();
  for (const char* c = url; *c != '\0'; ++c) {
    if (!kUnchanged[static_cast<unsigned char>(*c)]) return false;
  }
  return true;
}

std::string destination_token(std::string_view salt, std::size_t index) {
  return "VELMORA" + std::string(salt) + "_HREF_" + std::to_string(index);
}

// Puts the token in place of the destination of a link or image that the
// renderer would change, keeping the destination in `urls`.
void keep_destination(cmark_node* link, std::string_view salt, std::vector<std::string>& urls) {
  const char* url = cmark_node_get_url(link);
  if (url == nullptr || renders_unchanged(url) || (cmark_node_get_type(link) == CMARK_NODE_LINK && is_anchor_link(url))) {
    return;
  }
  urls.push_back(has_guard(url) ? unguard(url, false) : std::string(url));
  cmark_node_set_url(link, destination_token(salt, urls.size() - 1).c_str());
}

// Also finds, in the same walk, the links to an anchor (those it makes
// too) and the lists, which no later pass before their own adds or drops.
// What `run_passes` reads of the tree, found in the walk before the passes
// that come first (see `Walked::take`): those passes make no node of these
// kinds, but may retire some, which `run_passes` then leaves alone.
struct Walked {
  std::vector<cmark_node*> nodes;
  // Of the kinds `run_passes` reads: text that may hold a span, headings,
  // HTML, links, images, lists, paragraphs and tables.
  void take(cmark_node* n) {
    static cmark_syntax_extension* const table_extension = cmark_find_syntax_extension("table");
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
        if (may_hold_span(n)) nodes.push_back(n);
        break;
      case CMARK_NODE_HEADING:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
      case CMARK_NODE_LIST:
      case CMARK_NODE_PARAGRAPH:
        nodes.push_back(n);
        break;
      default:
        if (table_extension != nullptr && cmark_node_get_syntax_extension(n) == table_extension &&
            std::strcmp(cmark_node_get_type_string(n), "table") == 0) {
          nodes.push_back(n);
        }
        break;
    }
  }
};

bool in_document(cmark_node* n, cmark_node* root);

// The headings go to `headings` as the walk found them, before the
// attribute pass replaced some. `retired` says whether a pass retired a
// node since the walk: only then is a node looked up to the root.
void run_passes(cmark_node* root, const Walked& walked, bool retired, std::string_view salt,
                std::vector<std::string>& urls, std::vector<cmark_node*>& tables,
                std::vector<cmark_node*>& anchor_links, std::vector<cmark_node*>& lists,
                std::vector<cmark_node*>& headings) {
  std::vector<cmark_node*> texts, paragraphs;
  bool reshaped = false;
  cmark_iter* it = nullptr;
  cmark_event_type ev;
  const auto standing = [&](cmark_node* n) { return !retired || in_document(n, root); };
  for (cmark_node* n : walked.nodes) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
        if (standing(n)) texts.push_back(n);
        break;
      case CMARK_NODE_HEADING: headings.push_back(n); break;
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE: {
        // Read now: a pass since the walk may have written it.
        const char* lit = cmark_node_get_literal(n);
        if (lit != nullptr && std::strchr(lit, '<') != nullptr) {
          if (const std::optional<std::string> closed = close_void_elements(lit)) {
            cmark_node_set_literal(n, closed->c_str());
          }
        }
        break;
      }
      case CMARK_NODE_LINK:
        if (!standing(n)) break;
        if (is_anchor_link(cmark_node_get_url(n))) anchor_links.push_back(n);
        keep_destination(n, salt, urls);
        break;
      case CMARK_NODE_IMAGE:
        if (standing(n)) keep_destination(n, salt, urls);
        break;
      case CMARK_NODE_LIST:
        lists.push_back(n);
        break;
      case CMARK_NODE_PARAGRAPH:
        // Only a paragraph of more than one line can hold a definition.
        for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
          if (cmark_node_get_type(c) == CMARK_NODE_SOFTBREAK) {
            if (standing(n)) paragraphs.push_back(n);
            break;
          }
        }
        break;
      default:
        tables.push_back(n);
        break;
    }
  }
  const std::size_t retired_before = graveyard->size();
  for (cmark_node* h : headings) heading_attributes(h);
  for (cmark_node* p : paragraphs) definition_list(p);
  reshaped = graveyard->size() != retired_before;
  if (reshaped) {
    // Blocks were replaced: collect the text nodes again from the new tree.
    texts.clear();
    it = cmark_iter_new(root);
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
      cmark_node* n = cmark_iter_get_node(it);
      if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_TEXT && may_hold_span(n)) {
        texts.push_back(n);
      }
    }
    cmark_iter_free(it);
  }
  for (cmark_node* t : texts) inline_pass(t, anchor_links);
}

// The tokens of `keep_destination`, each as the value of an attribute.
std::string put_back_destinations(std::string html, std::string_view salt, const std::vector<std::string>& urls) {
  if (urls.empty()) return html;
  const std::string stem = "\"VELMORA" + std::string(salt) + "_HREF_";
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  for (std::size_t at = html.find(stem); at != std::string::npos; at = html.find(stem, pos)) {
    std::size_t digits = at + stem.size(), end = digits;
    while (end < html.size() && html[end] >= '0' && html[end] <= '9') ++end;
    if (end == digits || end - digits > 18 || end >= html.size() || html[end] != '"' ||
        std::stoull(html.substr(digits, end - digits)) >= urls.size()) {
      out.append(html, pos, digits - pos);
      pos = digits;
      continue;
    }
    out.append(html, pos, at + 1 - pos);
    out += escape_xml_attribute(urls[std::stoull(html.substr(digits, end - digits))]);
    pos = end;
  }
  out.append(html, pos, std::string::npos);
  return out;
}

// Attributes the renderer writes without a value get an empty one. Only the
// inside of tags is looked at, outside quoted values: text, comments, CDATA
// and attribute values of copied markup that name them stay as they are.
std::string with_attribute_values(std::string_view html) {
  static constexpr std::string_view kBare[] = {"data-footnote-ref", "data-footnotes", "data-footnote-backref"};
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  std::string out;
  out.reserve(html.size() + 16);
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    out.append(html.substr(i, lt - i));
    i = lt;
    const std::string_view rest = html.substr(lt);
    std::string_view close;
    if (rest.starts_with("<!--")) close = "-->";
    else if (rest.starts_with("<![CDATA[")) close = "]]>";
    else if (rest.starts_with("<?")) close = "?>";
    if (!close.empty() || !alpha(rest[1])) {
      const std::size_t e = close.empty() ? std::string_view::npos : html.find(close, lt + 2);
      const std::size_t next = close.empty() ? lt + 1 : e == std::string_view::npos ? html.size() : e + close.size();
      out.append(html.substr(lt, next - lt));
      i = next;
      continue;
    }
    // A start tag: its attribute words, past quoted values, up to ">".
    std::size_t j = lt + 1;
    char quote = 0;
    for (; j < html.size(); ++j) {
      const char c = html[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c == '>') break;
      if (!space(html[j - 1])) continue;
      for (std::string_view word : kBare) {
        const std::size_t after = j + word.size();
        if (html.compare(j, word.size(), word) == 0 && after < html.size() &&
            (space(html[after]) || html[after] == '>' || html[after] == '/')) {
          out.append(html.substr(i, after - i));
          out += "=\"\"";
          i = after;
          j = after - 1;
          break;
        }
      }
    }
    const std::size_t next = j < html.size() ? j + 1 : html.size();
    out.append(html.substr(i, next - i));
    i = next;
  }
  if (i < html.size()) out.append(html.substr(i));
  return out;
}

std::string well_formed(std::string html) {
  // Looked for by its "-f", which little other HTML holds.
  if (wide::holds(html, "data-footnote", 4)) html = with_attribute_values(html);
  // Characters XML does not allow become U+FFFD.
  for (std::size_t i = wide::find_control(html, 0); i < html.size(); i = wide::find_control(html, i + 3))
    html.replace(i, 1, "\xEF\xBF\xBD");
  return html;
}

// The table as Confluence stores it: the header row is the first row of
// the body, so the page the server gives back pulls to the same pipe table.
// The renderer writes cells on one line each, so its own section tags are
// the only ones that stand on lines of their own.
std::string header_row_in_body(std::string html) {
  constexpr std::string_view kOpen = "<table>\n<thead>\n";
  constexpr std::string_view kClose = "</tr>\n</thead>\n";
  if (!html.starts_with(kOpen)) return html;
  const std::size_t close = html.find(kClose);
  if (close == std::string::npos) return html;
  const std::size_t after = close + kClose.size();
  if (html.compare(after, 8, "<tbody>\n") == 0) {
    html.erase(close + 6, kClose.size() - 6 + 8);
  } else {
    html.replace(close + 6, kClose.size() - 6, "</tbody>\n");
  }
  html.replace(0, kOpen.size(), "<table>\n<tbody>\n");
  return html;
}

// The table as its marker line says it was stored: the table's attributes
// and columns, where header cells stand, a paragraph around every cell's
// content and the classes of cells.
// The table's start tag and column group as its marker says them, for a
// table of that many columns; no column group when the marker names none.
std::string table_start(const dialect::TableMarker& marker, std::size_t columns) {
  std::string out = "<table";
  if (!marker.table_class.empty()) out += " class=\"" + escape_xml_attribute(marker.table_class) + "\"";
  if (!marker.layout.empty()) out += " data-layout=\"" + escape_xml_attribute(marker.layout) + "\"";
  if (!marker.table_width.empty()) out += " data-table-width=\"" + escape_xml_attribute(marker.table_width) + "\"";
  if (!marker.style_width.empty()) out += " style=\"width: " + escape_xml_attribute(marker.style_width) + ";\"";
  for (const auto& [name, value] : marker.attributes) out += " " + name + "=\"" + escape_xml_attribute(value) + "\"";
  out += ">\n";
  if (marker.columns || !marker.widths.empty() || marker.column_count > 0) {
    // One column per column; columns the marker has no width for are bare.
    out += "<colgroup>";
    for (std::size_t i = 0; i < columns; ++i) {
      const bool sized = !marker.columns && i < marker.widths.size() && !marker.widths[i].empty();
      out += sized ? "<col style=\"" +
                         escape_xml_attribute(dialect::column_width_style(marker.widths[i], marker.col_style)) + "\" />"
                   : "<col />";
    }
    out += "</colgroup>\n";
  }
  return out;
}

std::string table_with_marker(cmark_node* table, const dialect::TableMarker& marker, int options,
                              cmark_llist* extensions) {
  cmark_node* header = cmark_node_first_child(table);
  std::size_t columns = 0;
  for (cmark_node* cell = header ? cmark_node_first_child(header) : nullptr; cell; cell = cmark_node_next(cell)) {
    ++columns;
  }
  std::string out = table_start(marker, columns);
  const bool bare = marker.rows == "bare", thead = marker.rows == "thead", head = marker.rows == "head";
  out += bare ? "" : thead || head ? "<thead>\n" : "<tbody>\n";
  const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(table);
  const std::size_t align_count = cmark_gfm_extensions_get_table_columns(table);
  std::size_t r = 0;
  std::vector<std::size_t> below;  // for each column, the rows a merged cell above still spans
  for (cmark_node* row = header; row; row = cmark_node_next(row), ++r) {
    out += "<tr>\n";
    std::vector<bool> spanned(below.size());
    for (std::size_t col = 0; col < below.size(); ++col) {
      spanned[col] = below[col] > 0;
      if (below[col] > 0) --below[col];
    }
    std::size_t c = 0;
    std::size_t covered = 0;  // empty cells left that a merged cell before them spans
    for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell), ++c) {
      if (covered > 0) {
        --covered;
        if (cmark_node_first_child(cell) == nullptr) continue;
        covered = 0;  // text written into a spanned cell keeps its cell
      } else if (c < spanned.size() && spanned[c] && cmark_node_first_child(cell) == nullptr) {
        continue;
      }
      const bool th = marker.head.empty() ? r == 0
                      : marker.head == "column" ? c == 0
                      : marker.head == "both"   ? r == 0 || c == 0
                                                : false;
      const std::string name = th ? "th" : "td";
      out += "<" + name;
      std::string cls = th ? marker.th_class : marker.td_class;
      const dialect::TableMarker::Colour* colour = nullptr;
      for (const dialect::TableMarker::Colour& k : marker.colours) {
        if (k.row == r + 1 && k.column == c + 1) colour = &k;
      }
      if (colour != nullptr && colour->with_class) cls = "highlight-" + colour->colour + (cls.empty() ? "" : " " + cls);
      if (!cls.empty()) out += " class=\"" + escape_xml_attribute(cls) + "\"";
      for (const auto& [attribute, cells] : {std::pair{" colspan=\"", &marker.colspan_one},
                                             std::pair{" rowspan=\"", &marker.rowspan_one}}) {
        const auto here = std::find_if(cells->begin(), cells->end(), [&](const dialect::TableMarker::Cell& k) {
          return k.row == r + 1 && k.column == c + 1;
        });
        if (here == cells->end()) continue;
        out += attribute + std::to_string(here->span) + "\"";
        if (cells == &marker.colspan_one) covered = here->span - 1;
        if (cells == &marker.rowspan_one && here->span > 1) {
          // The columns of this cell, its own and those it spans to its right.
          if (below.size() < c + covered + 1) below.resize(c + covered + 1);
          for (std::size_t col = c; col <= c + covered; ++col) below[col] = here->span - 1;
        }
      }
      if (colour != nullptr) out += " data-highlight-colour=\"" + escape_xml_attribute(colour->colour) + "\"";
      if (aligns != nullptr && c < align_count) {
        if (aligns[c] == 'l') out += " align=\"left\"";
        if (aligns[c] == 'r') out += " align=\"right\"";
        if (aligns[c] == 'c') out += " align=\"center\"";
      }
      out += ">";
      const bool in_paragraph =
          marker.paragraphs && std::none_of(marker.inline_cells.begin(), marker.inline_cells.end(),
                                            [&](const dialect::TableMarker::Cell& k) {
                                              return k.row == r + 1 && k.column == c + 1;
                                            });
      if (in_paragraph) {
        std::string style;
        for (const dialect::TableMarker::Alignment& a : marker.alignments) {
          if (a.row == r + 1 && a.column == c + 1) style = dialect::paragraph_align_style(a.align);
        }
        out += style.empty() ? "<p>" : "<p style=\"" + escape_xml_attribute(style) + "\">";
      }
      for (cmark_node* n = cmark_node_first_child(cell); n; n = cmark_node_next(n)) {
        char* html = cmark_render_html(n, options, extensions);
        out += html;
      }
      if (in_paragraph) out += "</p>";
      out += "</" + name + ">\n";
    }
    out += "</tr>\n";
    if (thead && r == 0) out += "</thead>\n<tbody>\n";
  }
  out += bare ? "</table>\n" : head ? "</thead>\n</table>\n" : "</tbody>\n</table>\n";
  return out;
}

void tables_as_stored(const std::vector<cmark_node*>& tables, int options, cmark_llist* extensions) {
  for (cmark_node* table : tables) {
    // The marker line before the table gives back what a pipe table cannot
    // say; a table without one is written as the renderer writes it.
    std::string stored;
    cmark_node* before = cmark_node_previous(table);
    if (before != nullptr && cmark_node_get_type(before) == CMARK_NODE_HTML_BLOCK &&
        cmark_node_get_literal(before) != nullptr) {
      std::string_view literal = cmark_node_get_literal(before);
      while (literal.ends_with('\n')) literal.remove_suffix(1);
      // A marker of an HTML table's cells says nothing of a pipe table.
      if (const auto marker = dialect::parse_table_marker(literal); marker && !marker->html) {
        stored = table_with_marker(table, *marker, options, extensions);
        cmark_node_unlink(before);
        graveyard->push_back(before);
      }
    }
    if (stored.empty()) {
      char* html = cmark_render_html(table, options, extensions);
      stored = header_row_in_body(html);
    }
    cmark_node* block = new_node(CMARK_NODE_HTML_BLOCK);
    cmark_node_set_literal(block, stored.c_str());
    cmark_node_insert_before(table, block);
    cmark_node_unlink(table);
    graveyard->push_back(table);
  }
}

// The nodes each of `wanted` takes, in document order, found in one walk
// of the tree: for passes that add, drop or change no node another of them
// looks for.
// `sieve` passes at least every node one of them takes: the others are not
// asked about the nodes it turns away.
// `each` sees every node of the walk first, for a later pass that reads
// the same tree: a walk of a large tree costs a cache miss a node.
template <typename Each, typename Sieve, typename... Wanted>
std::array<std::vector<cmark_node*>, sizeof...(Wanted)> walked_nodes_for(cmark_node* root, Each each, Sieve sieve,
                                                                         Wanted... wanted) {
  std::array<std::vector<cmark_node*>, sizeof...(Wanted)> found;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    each(n);
    if (!sieve(n)) continue;
    std::size_t k = 0;
    ((wanted(n) ? found[k].push_back(n) : void(), ++k), ...);
  }
  cmark_iter_free(it);
  return found;
}

template <typename... Wanted>
std::array<std::vector<cmark_node*>, sizeof...(Wanted)> nodes_for(cmark_node* root, Wanted... wanted) {
  return walked_nodes_for(
      root, [](cmark_node*) {}, [](cmark_node*) { return true; }, wanted...);
}

bool is_heading(cmark_node* n) { return cmark_node_get_type(n) == CMARK_NODE_HEADING; }

// What the marker line right before `n` says, as `parse` reads it.
template <typename Parse>
auto marker_before(cmark_node* n, Parse parse) -> std::invoke_result_t<Parse, std::string_view> {
  cmark_node* before = cmark_node_previous(n);
  if (before == nullptr || cmark_node_get_type(before) != CMARK_NODE_HTML_BLOCK ||
      cmark_node_get_literal(before) == nullptr) {
    return std::nullopt;
  }
  std::string_view literal = cmark_node_get_literal(before);
  while (literal.ends_with('\n')) literal.remove_suffix(1);
  return parse(literal);
}

// Of `nodes`, those that stand right after a marker line `parse` reads,
// with what it read, in their order.
template <typename Parse>
auto marked_nodes(const std::vector<cmark_node*>& nodes, Parse parse) {
  using Marker = typename std::invoke_result_t<Parse, std::string_view>::value_type;
  std::vector<std::pair<cmark_node*, Marker>> found;
  for (cmark_node* n : nodes) {
    if (auto marker = marker_before(n, parse)) found.emplace_back(n, std::move(*marker));
  }
  return found;
}

// The node after a marker line, and the line, give way to the node's
// storage as one HTML block.
void stored_in_place_of_marked(cmark_node* node, const std::string& stored) {
  retire(cmark_node_previous(node));
  cmark_node* block = new_node(CMARK_NODE_HTML_BLOCK);
  cmark_node_set_literal(block, stored.c_str());
  cmark_node_insert_before(node, block);
  retire(node);
}

// A list after its marker line gets back the attributes the line carries.
// The list's own first number wins over the marker's start, so a renumbered
// list starts where the user put it; a start of 1 is written only where the
// marker says it was.
void lists_as_stored(const std::vector<cmark_node*>& all_lists, int options, cmark_llist* extensions) {
  const auto lists = marked_nodes(all_lists, dialect::parse_list_marker);
  // Inner lists first, so an outer one is written with them in place.
  for (auto l = lists.rbegin(); l != lists.rend(); ++l) {
    cmark_node* list = l->first;
    const dialect::ListMarker& marker = l->second;
    const bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
    std::string attributes;
    if (ordered && !marker.start.empty() && cmark_node_get_list_start(list) == 1) attributes += " start=\"1\"";
    if (ordered && !marker.type.empty()) attributes += " type=\"" + escape_xml_attribute(marker.type) + "\"";
    if (!marker.list_class.empty()) attributes += " class=\"" + escape_xml_attribute(marker.list_class) + "\"";
    // The item's text in a paragraph, as a loose list writes it.
    if (marker.paragraphs) cmark_node_set_list_tight(list, 0);
    char* html = cmark_render_html(list, options, extensions);
    std::string stored = html;
    const std::size_t open_end = stored.find('>');
    if (open_end == std::string::npos) continue;
    stored.insert(open_end, attributes);
    // Each item's id, in order, on the list's own items: tags of the lists
    // inside them are counted past.
    std::size_t item = 0;
    int depth = 0;
    for (std::size_t at = stored.find('<'); at != std::string::npos && item < marker.item_ids.size();
         at = stored.find('<', at + 1)) {
      const std::string_view tag = std::string_view(stored).substr(at);
      if (tag.starts_with("<ul") || tag.starts_with("<ol")) ++depth;
      if (tag.starts_with("</ul>") || tag.starts_with("</ol>")) --depth;
      if (depth == 1 && (tag.starts_with("<li>") || tag.starts_with("<li "))) {
        if (!marker.item_ids[item].empty()) stored.insert(at + 3, " id=\"" + escape_xml_attribute(marker.item_ids[item]) + "\"");
        ++item;
      }
    }
    // The text of the items the marker names in a paragraph, up to the
    // item's end or the first list inside it.
    if (!marker.paragraph_items.empty() && cmark_node_get_list_tight(list)) {
      std::size_t number = 0;
      auto wanted = marker.paragraph_items.begin();
      depth = 0;
      for (std::size_t at = stored.find('<'); at != std::string::npos && wanted != marker.paragraph_items.end();
           at = stored.find('<', at + 1)) {
        const std::string_view tag = std::string_view(stored).substr(at);
        if (tag.starts_with("<ul") || tag.starts_with("<ol")) ++depth;
        if (tag.starts_with("</ul>") || tag.starts_with("</ol>")) --depth;
        if (depth != 1 || !(tag.starts_with("<li>") || tag.starts_with("<li "))) continue;
        if (++number != *wanted) continue;
        ++wanted;
        const std::size_t open = stored.find('>', at) + 1;
        std::size_t close = std::min({stored.find("\n<ul", open), stored.find("\n<ol", open), stored.find("</li>", open)});
        if (close == std::string::npos) break;
        stored.insert(close, "</p>");
        stored.insert(open, "<p>");
        at = open;
      }
    }
    stored_in_place_of_marked(list, stored);
  }
}

bool is_paragraph(cmark_node* n) { return cmark_node_get_type(n) == CMARK_NODE_PARAGRAPH; }

// A paragraph after its marker line gets back the alignment the line carries.
void paragraphs_as_stored(cmark_node* root, int options, cmark_llist* extensions) {
  const auto paragraphs = marked_nodes(nodes_for(root, is_paragraph)[0], dialect::parse_paragraph_marker);
  for (const auto& [paragraph, align] : paragraphs) {
    char* html = cmark_render_html(paragraph, options, extensions);
    std::string stored = html;
    // A paragraph of a tight list item has no tags to carry it.
    if (!stored.starts_with("<p>")) continue;
    stored.insert(2, " style=\"" + escape_xml_attribute(dialect::paragraph_align_style(align)) + "\"");
    stored_in_place_of_marked(paragraph, stored);
  }
}

// Whether `n` still stands in the document of `root`: a retired node, or
// one inside it, does not.
bool in_document(cmark_node* n, cmark_node* root) {
  while (cmark_node* up = cmark_node_parent(n)) n = up;
  return n == root;
}

// A heading after its marker line gets back the id the line carries.
// `found` holds every heading the tree held before the passes, in document
// order; those passes add none, so the ones still in the document are all
// there are, found without walking the whole tree again.
void headings_as_stored(cmark_node* root, const std::vector<cmark_node*>& found, int options,
                        cmark_llist* extensions) {
  std::vector<cmark_node*> standing;
  for (cmark_node* n : found)
    if (is_heading(n) && in_document(n, root)) standing.push_back(n);
  const auto headings = marked_nodes(standing, dialect::parse_heading_marker);
  for (const auto& [heading, id] : headings) {
    char* html = cmark_render_html(heading, options, extensions);
    std::string stored = html;
    // "<hN>": the id goes before the ">".
    if (stored.size() < 4 || !stored.starts_with("<h") || stored[3] != '>') continue;
    stored.insert(3, " id=\"" + escape_xml_attribute(id) + "\"");
    stored_in_place_of_marked(heading, stored);
  }
}

// The task list extension marks an item done when "[x]" occurs anywhere on
// its first line ("- [ ] see [x](u)"); the item's own box decides.
bool is_task_item(cmark_node* node) {
  static cmark_syntax_extension* const tasklist = cmark_find_syntax_extension("tasklist");
  return tasklist != nullptr && cmark_node_get_type(node) == CMARK_NODE_ITEM &&
         cmark_node_get_syntax_extension(node) == tasklist;
}

void set_task_states(const std::vector<cmark_node*>& items, std::string_view source) {
  // Where each line starts, found at the first task item: most bodies have none.
  std::vector<std::size_t> line_starts;
  for (cmark_node* node : items) {
    if (line_starts.empty()) {
      line_starts.push_back(0);
      for (std::size_t i = source.find('\n'); i != std::string_view::npos; i = source.find('\n', i + 1)) {
        line_starts.push_back(i + 1);
      }
    }
    const int line = cmark_node_get_start_line(node) - 1, column = cmark_node_get_start_column(node) - 1;
    if (line < 0 || column < 0 || static_cast<std::size_t>(line) >= line_starts.size()) continue;
    std::size_t pos = line_starts[line] + static_cast<std::size_t>(column);
    while (pos < source.size() && std::isdigit(static_cast<unsigned char>(source[pos]))) ++pos;
    if (pos < source.size() && std::strchr("-*+.)", source[pos]) != nullptr) ++pos;
    while (pos < source.size() && (source[pos] == ' ' || source[pos] == '\t')) ++pos;
    if (pos + 2 < source.size() && source[pos] == '[' && source[pos + 2] == ']') {
      cmark_gfm_extensions_set_tasklist_item_checked(node, source[pos + 1] == 'x' || source[pos + 1] == 'X');
    }
  }
}

// A link to "#anchor" reaches the anchor only as a storage link: the pages
// show anchor IDs with a prefix of their own. Its body is as pull writes
// it: none when the label is the anchor, a plain one for text, a rich one
// for anything else, unless the link marker after it says otherwise.
void anchor_links(const std::vector<cmark_node*>& links) {
  for (cmark_node* link : links) {
    const std::string anchor = cmark_node_get_url(link) + 1;
    dialect::LinkMarker marker;
    cmark_node* next = cmark_node_next(link);
    if (next != nullptr && cmark_node_get_type(next) == CMARK_NODE_HTML_INLINE) {
      const char* literal = cmark_node_get_literal(next);
      auto found = dialect::parse_link_marker(literal != nullptr ? literal : "");
      if (found && !found->url && !found->space_key && !found->content_id) {
        marker = *found;
        retire(next);
      }
    }
    std::string label;
    bool only_text = true;
    for (cmark_node* c = cmark_node_first_child(link); c; c = cmark_node_next(c)) {
      if (cmark_node_get_type(c) != CMARK_NODE_TEXT) {
        only_text = false;
        break;
      }
      label += cmark_node_get_literal(c);
    }
    std::string open = "<ac:link ac:anchor=\"" + escape_xml_attribute(anchor) + "\"";
    if (!marker.card.empty()) open += " ac:card-appearance=\"" + escape_xml_attribute(marker.card) + "\"";
    open += ">";
    if (only_text && !marker.rich) {
      // White space at the label's edges is the body's own (pull writes it
      // as references).
      std::string body;
      if (!text::is_blank(label) && (label != anchor || marker.plain)) {
        body = "<ac:plain-text-link-body><![CDATA[" + text::replace_all(label, "]]>", "]]]]><![CDATA[>") +
               "]]></ac:plain-text-link-body>";
      }
      cmark_node_insert_before(link, html_node(open + body + "</ac:link>"));
    } else {
      // Inline HTML around the body, not a custom inline: a table cell
      // takes no custom nodes, and the body would go with the link.
      cmark_node_insert_before(link, html_node(open + "<ac:link-body>"));
      while (cmark_node* c = cmark_node_first_child(link)) cmark_node_insert_before(link, c);
      cmark_node_insert_before(link, html_node("</ac:link-body></ac:link>"));
    }
    retire(link);
  }
}

// The dialect's inline stand-ins for storage elements: anchor markers
// become anchor macros, emoticon and date placeholder links the emoticon and
// the date. A date link whose label is text gives that text, so an edited
// label is the new date.
bool is_storage_inline(cmark_node* n) {
  const cmark_node_type type = cmark_node_get_type(n);
  if (type == CMARK_NODE_HTML_INLINE) {
    const char* literal = cmark_node_get_literal(n);
    if (literal == nullptr) return false;
    const std::string_view l = literal;
    return l.starts_with(dialect::kAnchorMarkerOpen) || l.starts_with(dialect::kCommentMarkerOpen) ||
           l.starts_with(dialect::kCommentStartMarkerOpen) || l == dialect::kJoinMarker;
  }
  if (type != CMARK_NODE_LINK) return false;
  const char* url = cmark_node_get_url(n);
  // Every scheme below starts so: most links are told apart at once.
  constexpr std::string_view kSchemes = "velmora-";
  static_assert(dialect::kEmoticonScheme.starts_with(kSchemes) && dialect::kTimeScheme.starts_with(kSchemes) &&
                dialect::kInstructionScheme.starts_with(kSchemes) && dialect::kCommentScheme.starts_with(kSchemes) &&
                dialect::kMacroScheme.starts_with(kSchemes));
  if (url == nullptr || std::strncmp(url, kSchemes.data(), kSchemes.size()) != 0) return false;
  return (std::string_view(url).starts_with(dialect::kEmoticonScheme) ||
                            std::string_view(url).starts_with(dialect::kTimeScheme) ||
                            std::string_view(url).starts_with(dialect::kInstructionScheme) ||
                            std::string_view(url).starts_with(dialect::kCommentScheme) ||
                            std::string_view(url).starts_with(dialect::kColourScheme) ||
                            std::string_view(url).starts_with(dialect::kMacroScheme));
}

// A comment marker right after a link (and its link marker) puts the
// inline comment around the link, whatever storage the link becomes.
void comments_around_links(const std::vector<cmark_node*>& found) {
  // A start marker and the comment marker after it among its siblings, of
  // the same ref, are the comment's tags around what stands between them.
  for (cmark_node* n : found) {
    if (cmark_node_get_type(n) != CMARK_NODE_HTML_INLINE) continue;
    const std::optional<std::string> ref = dialect::parse_comment_start_marker(cmark_node_get_literal(n));
    if (!ref) continue;
    for (cmark_node* end = cmark_node_next(n); end != nullptr; end = cmark_node_next(end)) {
      if (cmark_node_get_type(end) != CMARK_NODE_HTML_INLINE || dialect::parse_comment_marker(cmark_node_get_literal(end)) != ref) {
        continue;
      }
      cmark_node_set_literal(n, ("<ac:inline-comment-marker ac:ref=\"" + escape_xml_attribute(*ref) + "\">").c_str());
      cmark_node_set_literal(end, "</ac:inline-comment-marker>");
      break;
    }
  }
  for (cmark_node* n : found) {
    if (cmark_node_get_type(n) != CMARK_NODE_HTML_INLINE) continue;
    const std::optional<std::string> ref = dialect::parse_comment_marker(cmark_node_get_literal(n));
    if (!ref) continue;
    cmark_node* link = cmark_node_previous(n);
    if (link != nullptr && cmark_node_get_type(link) == CMARK_NODE_HTML_INLINE &&
        std::string_view(cmark_node_get_literal(link)).starts_with(dialect::kLinkMarkerOpen)) {
      link = cmark_node_previous(link);
    }
    if (link == nullptr || cmark_node_get_type(link) != CMARK_NODE_LINK) continue;
    cmark_node_insert_before(link, html_node("<ac:inline-comment-marker ac:ref=\"" + escape_xml_attribute(*ref) + "\">"));
    cmark_node_set_literal(n, "</ac:inline-comment-marker>");
  }
}

void storage_inlines(const std::vector<cmark_node*>& found) {
  for (cmark_node* n : found) {
    if (cmark_node_get_type(n) == CMARK_NODE_HTML_INLINE) {
      std::string_view marker = cmark_node_get_literal(n);
      // The join marker only let strikethrough's markers open or close.
      if (marker == dialect::kJoinMarker) {
        retire(n);
        continue;
      }
      if (!marker.starts_with(dialect::kAnchorMarkerOpen) || !marker.ends_with(dialect::kAnchorMarkerClose) ||
          marker.size() <= dialect::kAnchorMarkerOpen.size() + dialect::kAnchorMarkerClose.size()) {
        continue;
      }
      const std::string_view word = marker.substr(
          dialect::kAnchorMarkerOpen.size(), marker.size() - dialect::kAnchorMarkerOpen.size() - dialect::kAnchorMarkerClose.size());
      std::optional<std::string> name = word.find(' ') == std::string_view::npos ? dialect::parse_marker_value(word) : std::nullopt;
      if (!name) continue;
      cmark_node_set_literal(n, ("<ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"\">" +
                                 escape_xml(*name) + "</ac:parameter></ac:structured-macro>")
                                    .c_str());
      continue;
    }
    // Only the placeholder of the scheme the URL starts with can read it.
    const std::string_view raw_url = cmark_node_get_url(n);
    const auto scheme = [raw_url](std::string_view s) { return raw_url.starts_with(s); };
    const std::string url = unguard(raw_url, false);
    std::string storage;
    if (auto e = scheme(dialect::kEmoticonScheme) ? parse_emoticon_placeholder(url) : std::nullopt) {
      storage = "<ac:emoticon ac:name=\"" + escape_xml_attribute(e->name) + "\"";
      if (e->shortname) storage += " ac:emoji-shortname=\"" + escape_xml_attribute(*e->shortname) + "\"";
      if (e->id) storage += " ac:emoji-id=\"" + escape_xml_attribute(*e->id) + "\"";
      if (e->fallback) storage += " ac:emoji-fallback=\"" + escape_xml_attribute(*e->fallback) + "\"";
      storage += " />";
    } else if (auto t = scheme(dialect::kTimeScheme) ? parse_time_placeholder(url) : std::nullopt) {
      std::string label;
      bool only_text = true;
      for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
        if (cmark_node_get_type(c) != CMARK_NODE_TEXT) {
          only_text = false;
          break;
        }
        label += unguard(cmark_node_get_literal(c), false);
      }
      const std::string_view shown = text::trim(label);
      const std::string datetime = only_text && !shown.empty() ? std::string(shown) : t->datetime;
      // The label is the date: one that reads as none would be stored as
      // a date no editor shows.
      if (!only_text || (datetime != t->datetime && !dialect::is_date(datetime))) {
        refuse_word(n, fmt::format("the label of the date link to `{}` is no date: {}", t->datetime,
                                   only_text ? fmt::format("\"{}\"", shown) : std::string("it is formatted")),
                    "write the date as the link's text alone, as YYYY-MM-DD (2024-03-12)");
        continue;
      }
      storage = "<time datetime=\"" + escape_xml_attribute(datetime) + "\" />";
    } else if (auto instruction = scheme(dialect::kInstructionScheme) ? parse_instruction_placeholder(url) : std::nullopt) {
      // Its text, the label's: the text alone, as the label is written.
      std::string label;
      bool only_text = true;
      for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
        only_text = only_text && cmark_node_get_type(c) == CMARK_NODE_TEXT;
        if (only_text) label += unguard(cmark_node_get_literal(c), false);
      }
      if (!only_text) {
        refuse_word(n, fmt::format("the label of the instruction text link `{}` is formatted", url),
                    "instruction text is plain: remove the formatting from the link's text");
        continue;
      }
      storage = "<ac:placeholder";
      if (instruction->type) storage += " ac:type=\"" + escape_xml_attribute(*instruction->type) + "\"";
      storage += ">" + escape_xml(label) + "</ac:placeholder>";
    } else if (auto comment = scheme(dialect::kCommentScheme) ? parse_comment_placeholder(url) : std::nullopt) {
      // The marker around the label's content.
      cmark_node_insert_before(n, html_node("<ac:inline-comment-marker ac:ref=\"" + escape_xml_attribute(comment->ref) + "\">"));
      while (cmark_node* c = cmark_node_first_child(n)) cmark_node_insert_before(n, c);
      cmark_node_insert_before(n, html_node("</ac:inline-comment-marker>"));
      retire(n);
      continue;
    } else if (auto colour = scheme(dialect::kColourScheme) ? parse_colour_placeholder(url) : std::nullopt) {
      // A span in the colour around the label's content.
      cmark_node_insert_before(
          n, html_node("<span style=\"" + escape_xml_attribute(dialect::colour_style(colour->colour)) + "\">"));
      while (cmark_node* c = cmark_node_first_child(n)) cmark_node_insert_before(n, c);
      cmark_node_insert_before(n, html_node("</span>"));
      retire(n);
      continue;
    } else if (auto macro = scheme(dialect::kMacroScheme) ? parse_macro_placeholder(url) : std::nullopt) {
      // The label names the macro: text alone, of a name's characters.
      std::string name;
      for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
        if (cmark_node_get_type(c) != CMARK_NODE_TEXT) {
          name.clear();
          break;
        }
        name += unguard(cmark_node_get_literal(c), false);
      }
      if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                              std::string::npos) {
        refuse_word(n, fmt::format("the label of the inline macro link `{}` is no macro name", url),
                    "the link's text names the macro: letters, digits and \"-\" alone");
        continue;
      }
      storage = "<ac:structured-macro ac:name=\"" + name + "\"";
      if (macro->parameters.empty()) {
        storage += " />";
      } else {
        storage += ">";
        for (const auto& [key, value] : macro->parameters) {
          storage += "<ac:parameter ac:name=\"" + escape_xml_attribute(key) + "\">" + escape_xml(value) + "</ac:parameter>";
        }
        storage += "</ac:structured-macro>";
      }
    } else {
      continue;
    }
    cmark_node_insert_before(n, html_node(storage));
    retire(n);
  }
}

// A paragraph after the unwrapped marker line is its content alone.
bool is_unwrapped_marker(cmark_node* n) {
  if (cmark_node_get_type(n) != CMARK_NODE_HTML_BLOCK) return false;
  std::string_view literal = cmark_node_get_literal(n);
  if (literal.ends_with('\n')) literal.remove_suffix(1);
  cmark_node* next = cmark_node_next(n);
  return literal == dialect::kUnwrappedMarker && next != nullptr && cmark_node_get_type(next) == CMARK_NODE_PARAGRAPH;
}

void unwrapped_paragraphs(const std::vector<cmark_node*>& markers) {
  for (cmark_node* marker : markers) {
    cmark_node* paragraph = cmark_node_next(marker);
    cmark_node* block = inline_block_of(paragraph, "", "");
    cmark_node_insert_before(paragraph, block);
    retire(paragraph);
    retire(marker);
  }
}

// --- words of the dialect push cannot read ------------------------------------
// A marker comment, or a link or image of a "velmora-" scheme: what the
// checks below read.
bool is_dialect_word(cmark_node* n) {
  const cmark_node_type type = cmark_node_get_type(n);
  if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) {
    const char* literal = cmark_node_get_literal(n);
    return literal != nullptr && std::string_view(literal).starts_with(dialect::kMarkerStart);
  }
  if (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE) return false;
  const char* url = cmark_node_get_url(n);
  return url != nullptr && strncasecmp(url, "velmora-", 8) == 0;
}

// Links and images of the dialect's schemes that push cannot read whole.
void unread_addresses(const std::vector<cmark_node*>& words) {
  for (cmark_node* n : words) {
    const cmark_node_type type = cmark_node_get_type(n);
    if (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE) continue;
    // Most addresses hold no guard: read where they stand.
    const std::string_view raw = cmark_node_get_url(n);
    std::string unguarded;
    if (raw.find(kGuardMark) != std::string_view::npos) unguarded = unguard(raw, false);
    const std::string_view url = unguarded.empty() ? raw : std::string_view(unguarded);
    if (std::optional<UnreadPlaceholder> unread =
            type == CMARK_NODE_IMAGE ? unread_image_placeholder(url) : unread_placeholder(url)) {
      refuse_word(n, std::move(unread->message), std::move(unread->hint));
    }
  }
}

// The marker kinds: the start of the comment, what it stands beside, and
// whether its words read.
struct MarkerKind {
  std::string_view open, name, place;
  bool (*reads)(std::string_view literal);
};
template <auto Parse>
bool parses(std::string_view literal) {
  return Parse(literal).has_value();
}
bool reads_layout(std::string_view literal) { return dialect::parse_layout_marker(literal).has_value(); }
bool reads_unwrapped(std::string_view literal) { return literal == dialect::kUnwrappedMarker; }
bool reads_join(std::string_view literal) { return literal == dialect::kJoinMarker; }
bool reads_anchor(std::string_view literal) {
  if (!literal.starts_with(dialect::kAnchorMarkerOpen) || !literal.ends_with(dialect::kAnchorMarkerClose)) return false;
  const std::string_view word = literal.substr(dialect::kAnchorMarkerOpen.size(),
                                               literal.size() - dialect::kAnchorMarkerOpen.size() -
                                                   std::min(literal.size() - dialect::kAnchorMarkerOpen.size(),
                                                            dialect::kAnchorMarkerClose.size()));
  return !word.empty() && word.find(' ') == std::string_view::npos && dialect::parse_marker_value(word).has_value();
}
bool reads_wrapper_end(std::string_view literal) { return literal == dialect::kWrapperEndMarker; }
bool reads_task(std::string_view literal) { return dialect::parse_task_marker(literal).has_value(); }

// Longer openings before the shorter ones they start with.
constexpr MarkerKind kMarkerKinds[] = {
    {"<!-- velmora-table", "table marker", "on the line right before its pipe table", parses<dialect::parse_table_marker>},
    {"<!-- velmora-list", "list marker", "on the line right before its list", parses<dialect::parse_list_marker>},
    {"<!-- velmora-heading", "heading marker", "on the line right before its heading", parses<dialect::parse_heading_marker>},
    {"<!-- velmora-paragraph", "paragraph marker", "on the line right before its paragraph",
     parses<dialect::parse_paragraph_marker>},
    {"<!-- velmora-unwrapped", "unwrapped marker", "on the line right before its paragraph", reads_unwrapped},
    {"<!-- velmora-macro", "macro marker", "on the line right before its macro's fence", parses<dialect::parse_macro_marker>},
    {"<!-- velmora-layout", "layout marker", "on the line right before a layout section", reads_layout},
    {"<!-- velmora-link", "link marker", "right after its link", parses<dialect::parse_link_marker>},
    {"<!-- velmora-image", "image marker", "right after its image", parses<dialect::parse_image_marker>},
    {"<!-- velmora-task", "task marker", "at the end of its task's line", reads_task},
    {"<!-- velmora-comment-start", "comment start marker", "before what the comment is on, with its comment marker after it",
     parses<dialect::parse_comment_start_marker>},
    {"<!-- velmora-comment", "comment marker", "right after the link the comment is on",
     parses<dialect::parse_comment_marker>},
    {"<!-- velmora-anchor", "anchor marker", "in a line of text", reads_anchor},
    {"<!-- velmora-wrapper-end", "wrapper end marker", "among the blocks its start marker line stands among",
     reads_wrapper_end},
    {"<!-- velmora-wrapper", "wrapper marker", "among the blocks its end marker line stands among",
     parses<dialect::parse_wrapper_marker>},
    {"<!-- velmora-join", "join marker", "between strikethrough's `~~` and a letter", reads_join},
};

// Whether a marker the sync engine reads stands where it reads it: a link
// or image marker right after its link or image, a task marker at the end
// of its task's text.
bool read_later(const MarkerKind& kind, cmark_node* n) {
  cmark_node* before = cmark_node_previous(n);
  if (kind.open == "<!-- velmora-link") return before != nullptr && cmark_node_get_type(before) == CMARK_NODE_LINK;
  if (kind.open == "<!-- velmora-image") return before != nullptr && cmark_node_get_type(before) == CMARK_NODE_IMAGE;
  // A wrapper line left without its other half is named by the wrapper pass.
  if (kind.open.starts_with("<!-- velmora-wrapper")) return true;
  if (kind.open != "<!-- velmora-task") return false;
  cmark_node* paragraph = cmark_node_parent(n);
  cmark_node* item = paragraph != nullptr ? cmark_node_parent(paragraph) : nullptr;
  if (item == nullptr || !is_task_item(item) || cmark_node_first_child(item) != paragraph) return false;
  for (cmark_node* after = cmark_node_next(n); after != nullptr; after = cmark_node_next(after)) {
    const char* literal = cmark_node_get_literal(after);
    if (cmark_node_get_type(after) != CMARK_NODE_TEXT || literal == nullptr || !text::is_blank(literal)) return false;
  }
  return true;
}

// The markers no pass took and none read later: a marker whose words do not
// read, or that stands where no marker of its kind belongs, would be stored
// as a comment, what it says lost.
void unread_markers(const std::vector<cmark_node*>& words, cmark_node* root) {
  for (cmark_node* n : words) {
    const cmark_node_type type = cmark_node_get_type(n);
    if (type != CMARK_NODE_HTML_BLOCK && type != CMARK_NODE_HTML_INLINE) continue;
    const char* raw = cmark_node_get_literal(n);
    if (raw == nullptr || !std::string_view(raw).starts_with(dialect::kMarkerStart) || !in_document(n, root))
      continue;  // taken: rewritten or retired
    std::string_view literal = raw;
    while (literal.ends_with('\n')) literal.remove_suffix(1);
    const MarkerKind* kind = nullptr;
    for (const MarkerKind& k : kMarkerKinds) {
      if (literal.starts_with(k.open) && literal.size() > k.open.size() &&
          (literal[k.open.size()] == ' ' || literal[k.open.size()] == '=')) {
        kind = &k;
        break;
      }
    }
    if (kind == nullptr) {
      refuse_word(n, fmt::format("`{}` is no marker of the dialect", literal),
                  "correct the marker's kind (velmora-table, velmora-list, velmora-image, …) or delete the line");
    } else if (!kind->reads(literal)) {
      refuse_word(n, fmt::format("the {} `{}` holds words push does not read", kind->name, literal),
                  fmt::format("correct or delete the words of the {}; docs/dialect.md lists them", kind->name));
    } else if (!read_later(*kind, n)) {
      refuse_word(n, fmt::format("the {} `{}` stands where no {} is read", kind->name, literal, kind->name),
                  fmt::format("a {} stands {}; move it there, or delete it with what it stood for", kind->name,
                              kind->place));
    }
  }
}

// --- HTML tables of one-line cells ----------------------------------------
// After a table marker that says "html", a cell of the HTML table whose
// tags and content stand on one line holds inline Markdown there: the text
// of its one paragraph, or its content where the marker says so ("inline=",
// or no "p"). Counted as pull counts them: rows in the order of the table,
// cells by their place in the row.

struct OneLineCell {
  std::string open, content, close;
};

std::optional<OneLineCell> one_line_cell(std::string_view line) {
  static const RE2 pattern(R"re(<(t[dh])((?:\s[^>]*)?)>(.*)</(t[dh])>)re");
  std::string name, attributes, content, close_name;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &name, &attributes, &content, &close_name) ||
      name != close_name) {
    return std::nullopt;
  }
  return OneLineCell{"<" + name + attributes + ">", std::move(content), "</" + name + ">"};
}

// Whether `line` opens a tag of `name` ("<tr", "<td") somewhere, or at its start.
std::size_t tag_count(std::string_view line, std::string_view open) {
  std::size_t n = 0;
  for (std::size_t at = line.find(open); at != std::string_view::npos; at = line.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after == line.size() || line[after] == ' ' || line[after] == '>' || line[after] == '/' || line[after] == '\t') ++n;
  }
  return n;
}
bool starts_tag(std::string_view line, std::string_view open) {
  return line.starts_with(open) && tag_count(line.substr(0, open.size() + 1), open) == 1;
}

// The lines of an HTML block, read one after another, with what their
// comments, CDATA sections and processing instructions hold written over
// with "-": a tag written there (a cell's comment may hold "<table>") opens
// or closes nothing. A section may run on over the lines after it.
class OpaqueLines {
 public:
  std::string blanked(std::string_view line) {
    std::string out(line);
    const auto blank = [&](std::size_t from, std::size_t to) { std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(from), to - from, '-'); };
    std::size_t lt = 0;
    if (!close_.empty()) {
      const std::size_t end = line.find(close_);
      if (end == std::string_view::npos) {
        blank(0, line.size());
        return out;
      }
      lt = end + close_.size();
      blank(0, lt);
      close_ = {};
    }
    for (lt = line.find('<', lt); lt != std::string_view::npos; lt = line.find('<', lt)) {
      const std::string_view rest = line.substr(lt);
      const std::string_view close = rest.starts_with("<!--")        ? "-->"
                                     : rest.starts_with("<![CDATA[") ? "]]>"
                                     : rest.starts_with("<?")        ? "?>"
                                                                     : "";
      if (close.empty()) {
        ++lt;
        continue;
      }
      const std::size_t end = line.find(close, lt + 2);
      if (end == std::string_view::npos) {
        blank(lt, line.size());
        close_ = close;
        return out;
      }
      blank(lt, end + close.size());
      lt = end + close.size();
    }
    return out;
  }

  // The last line was Markdown read by itself (a one-line cell's): a "<!--"
  // or "<?" there that Markdown reads as text (escaped, in code) opens no
  // section over the lines after it.
  void end_sections() { close_ = {}; }

 private:
  std::string_view close_;  // the end of the section open at the next line's start
};

cmark_node* html_block_node(const std::string& literal) {
  cmark_node* n = new_node(CMARK_NODE_HTML_BLOCK);
  cmark_node_set_literal(n, literal.c_str());
  return n;
}

// The cell as a block of its inline Markdown between its tags, and its
// paragraph's where it has one; nothing where the Markdown is more than one
// paragraph's text (the line then stays the markup it is).
cmark_node* cell_block(const OneLineCell& cell, bool paragraph, std::string_view align, int options,
                       const std::array<cmark_syntax_extension*, 3>& extensions) {
  cmark_parser* parser = cmark_parser_new_with_mem(options, &arena_memory);
  for (cmark_syntax_extension* ext : extensions) {
    if (ext != nullptr) cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, cell.content.data(), cell.content.size());
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_parser_free(parser);
  cmark_node* only = cmark_node_first_child(doc);
  if (only != nullptr && (cmark_node_next(only) != nullptr || cmark_node_get_type(only) != CMARK_NODE_PARAGRAPH)) {
    return nullptr;
  }
  const std::string style = dialect::paragraph_align_style(align);
  const std::string p = !paragraph ? "" : style.empty() ? "<p>" : "<p style=\"" + escape_xml_attribute(style) + "\">";
  return inline_block_of(only, cell.open + p, (paragraph ? "</p>" : "") + cell.close);
}

// The lines of the HTML blocks of one marked table, from `first` (whose
// first line opens the table) to the line that closes it, each one-line
// cell at its top level written as its Markdown; a table whose facts the
// marker says gains them at its bare tags ("<table>", its first row's end
// and "</table>").
void html_table_as_stored(cmark_node* first, const dialect::TableMarker& marker, int options,
                          const std::array<cmark_syntax_extension*, 3>& extensions) {
  const bool facts = marker.says_table();
  const bool bare = marker.rows == "bare", thead = marker.rows == "thead", head = marker.rows == "head";
  const std::string section = bare ? "" : thead || head ? "thead" : "tbody";
  std::size_t depth = 0, row = 0, column = 0;
  bool opened = false, head_closed = false;
  for (cmark_node* n = first; n != nullptr && !(opened && depth == 0);) {
    cmark_node* next = cmark_node_next(n);
    if (cmark_node_get_type(n) != CMARK_NODE_HTML_BLOCK || cmark_node_get_literal(n) == nullptr) {
      n = next;
      continue;
    }
    const std::string literal = cmark_node_get_literal(n);
    OpaqueLines opaque;
    std::string pending;
    bool split = false, changed = false;
    for (std::size_t at = 0; at < literal.size();) {
      const std::size_t end = std::min(literal.find('\n', at), literal.size());
      const std::string_view line = std::string_view(literal).substr(at, end - at);
      const std::string tags = opaque.blanked(line);
      const std::string_view t = text::trim(line), outside = text::trim(tags);
      at = end + 1;
      if (opened && depth == 1) {
        if (starts_tag(outside, "<tr")) {
          ++row;
          column = 0;
        } else if (starts_tag(outside, "<td") || starts_tag(outside, "<th")) {
          ++column;
          if (const std::optional<OneLineCell> cell = one_line_cell(t)) {
            const bool named = std::any_of(marker.inline_cells.begin(), marker.inline_cells.end(),
                                           [&](const auto& c) { return c.row == row && c.column == column; });
            std::string align;
            for (const auto& a : marker.alignments) {
              if (a.row == row && a.column == column) align = a.align;
            }
            if (cmark_node* block = cell_block(*cell, marker.paragraphs && !named, align, options, extensions)) {
              if (!pending.empty()) cmark_node_insert_before(n, html_block_node(std::exchange(pending, {})));
              cmark_node_insert_before(n, block);
              split = true;
              opaque.end_sections();
              continue;
            }
          }
        }
      }
      const std::size_t opens = tag_count(outside, "<table"), closes = tag_count(outside, "</table");
      if (facts && !opened) {
        // The bare start tag, the first line.
        pending += table_start(marker, marker.column_count > 0 ? marker.column_count : marker.widths.size());
        if (!section.empty()) pending += "<" + section + ">\n";
        opened = changed = true;
        depth = 1;
        continue;
      }
      if (facts && depth == 1 && closes > 0 && opens == 0) {
        if (!section.empty() && !head_closed) pending += "</" + section + ">\n";
        if (thead && head_closed) pending += "</tbody>\n";
        changed = true;
      }
      opened = opened || opens > 0;
      depth = depth + opens >= closes ? depth + opens - closes : 0;
      pending.append(line).push_back('\n');
      if (facts && thead && !head_closed && depth == 1 && tag_count(outside, "</tr") > 0) {
        // The head's one row.
        pending += "</thead>\n<tbody>\n";
        head_closed = changed = true;
      }
    }
    if (split) {
      if (!pending.empty()) cmark_node_insert_before(n, html_block_node(pending));
      retire(n);
    } else if (changed) {
      cmark_node_set_literal(n, pending.c_str());
    }
    n = next;
  }
}

bool is_html_block(cmark_node* n) { return cmark_node_get_type(n) == CMARK_NODE_HTML_BLOCK; }

// Which markers the text may hold, found in one search for the markers'
// common start: a table marker that may say "html" (the word stands before
// the end of the line that closes its comment), a paragraph or a heading
// marker. Most texts hold none, and their tree is not walked for them.
struct MarkersHeld {
  bool html_table = false, paragraph = false, heading = false;
};
MarkersHeld markers_held(std::string_view text) {
  static_assert(dialect::kTableMarkerOpen.starts_with(dialect::kMarkerStart) &&
                dialect::kParagraphMarkerOpen.starts_with(dialect::kMarkerStart) &&
                dialect::kHeadingMarkerOpen.starts_with(dialect::kMarkerStart));
  MarkersHeld held;
  for (std::size_t at = text.find(dialect::kMarkerStart); at != std::string_view::npos;
       at = text.find(dialect::kMarkerStart, at + 1)) {
    const std::string_view rest = text.substr(at);
    held.paragraph = held.paragraph || rest.starts_with(dialect::kParagraphMarkerOpen);
    held.heading = held.heading || rest.starts_with(dialect::kHeadingMarkerOpen);
    if (held.html_table || !rest.starts_with(dialect::kTableMarkerOpen)) continue;
    const std::size_t close = text.find("-->", at + dialect::kTableMarkerOpen.size());
    const std::size_t end = close == std::string_view::npos ? text.size() : std::min(text.find('\n', close), text.size());
    held.html_table = text.substr(at, end - at).find("html") != std::string_view::npos;
  }
  return held;
}

// Every table after a marker that says "html", the marker taken out. The
// last first, so a table nested in another's cell has its one-line cells
// written as their Markdown before the table around it counts the tags of
// its lines: an escaped "\<table>" in such a cell's text opens nothing.
void html_tables_as_stored(cmark_node* root, int options, const std::array<cmark_syntax_extension*, 3>& extensions) {
  const auto [blocks] = nodes_for(root, is_html_block);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    cmark_node* marker_node = *it;
    std::string_view literal = cmark_node_get_literal(marker_node) != nullptr ? cmark_node_get_literal(marker_node) : "";
    literal = text::trim(literal);
    if (!literal.starts_with(dialect::kTableMarkerOpen)) continue;
    const std::optional<dialect::TableMarker> marker = dialect::parse_table_marker(literal);
    cmark_node* table = cmark_node_next(marker_node);
    if (!marker || !marker->html || table == nullptr || !is_html_block(table) ||
        cmark_node_get_literal(table) == nullptr ||
        !starts_tag(text::trim_start(cmark_node_get_literal(table)), "<table")) {
      continue;
    }
    // The facts of a table go with its bare tags alone.
    const std::string_view start = cmark_node_get_literal(table);
    if (marker->says_table() && text::trim(start.substr(0, start.find('\n'))) != "<table>") continue;
    retire(marker_node);
    html_table_as_stored(table, *marker, options, extensions);
  }
}

// --- wrappers --------------------------------------------------------------
// A wrapper's start and end marker lines among the blocks of one container
// give way to the element's tags around the blocks between them.

// What a marker line stands for: a start (with what it says) or an end.
std::optional<std::optional<dialect::WrapperMarker>> wrapper_line(cmark_node* n) {
  if (cmark_node_get_type(n) != CMARK_NODE_HTML_BLOCK || cmark_node_get_literal(n) == nullptr) return std::nullopt;
  const std::string_view literal = text::trim(cmark_node_get_literal(n));
  if (literal == dialect::kWrapperEndMarker) return std::optional<dialect::WrapperMarker>();
  if (!literal.starts_with(dialect::kWrapperMarkerOpen)) return std::nullopt;
  if (auto marker = dialect::parse_wrapper_marker(literal)) return marker;
  return std::nullopt;
}

bool is_wrapper_line(cmark_node* n) { return wrapper_line(n).has_value(); }

// Pairs the marker lines (in document order) of each container, inner pairs
// first, and writes the tags of each pair; a line left without its other
// half stays the comment it is and is a problem, `line` set to the first.
void wrappers_as_stored(const std::vector<cmark_node*>& lines, std::vector<std::string>& problems,
                        std::optional<std::size_t>& line) {
  std::vector<std::pair<cmark_node*, dialect::WrapperMarker>> open;
  std::vector<cmark_node*> unpaired;
  for (cmark_node* n : lines) {
    std::optional<dialect::WrapperMarker> start = *wrapper_line(n);
    if (start) {
      open.emplace_back(n, std::move(*start));
      continue;
    }
    // The nearest start still open among the same container's blocks.
    auto same = std::find_if(open.rbegin(), open.rend(),
                             [&](const auto& o) { return cmark_node_parent(o.first) == cmark_node_parent(n); });
    if (same == open.rend()) {
      unpaired.push_back(n);
      continue;
    }
    std::string tag = "<" + same->second.element;
    for (const auto& [name, value] : same->second.attributes) tag += " " + name + "=\"" + escape_xml_attribute(value) + "\"";
    cmark_node_set_literal(same->first, (tag + ">\n").c_str());
    cmark_node_set_literal(n, ("</" + same->second.element + ">\n").c_str());
    open.erase(std::next(same).base());
  }
  for (const auto& [n, marker] : open) unpaired.push_back(n);
  if (unpaired.empty()) return;
  cmark_node* first = *std::min_element(unpaired.begin(), unpaired.end(), [](cmark_node* a, cmark_node* b) {
    return cmark_node_get_start_line(a) < cmark_node_get_start_line(b);
  });
  if (problems.empty()) line = static_cast<std::size_t>(cmark_node_get_start_line(first));
  problems.push_back(fmt::format("the wrapper marker line \"{}\" has no {} among the blocks beside it",
                                 text::trim(cmark_node_get_literal(first)),
                                 wrapper_line(first)->has_value() ? "end marker line" : "start marker line"));
}

}  // namespace

namespace {

// Whether a line of the text holds a fence run ("```", "~~~") followed by
// a word and more: only then can a code block's info say more than its
// language, and the tree is walked for it.
bool may_hold_long_info(std::string_view markdown) {
  // Found by their first, rare byte: cheaper than memmem for so short a needle.
  if (markdown.find("```") == std::string_view::npos && markdown.find("~~~") == std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos < markdown.size()) {
    const std::size_t line_end = std::min(markdown.find('\n', pos), markdown.size());
    std::string_view line = text::trim_start(markdown.substr(pos, line_end - pos));
    pos = line_end + 1;
    // A fence may stand in a list item or a quote, after its markers.
    const std::size_t lead = line.find_first_not_of(" \t>-*+.)0123456789");
    line.remove_prefix(lead == std::string_view::npos ? line.size() : lead);
    if (line.size() < 3 || (line.front() != '`' && line.front() != '~')) continue;
    std::size_t run = 0;
    while (run < line.size() && line[run] == line.front()) ++run;
    if (run < 3) continue;
    const std::string_view info = text::trim(line.substr(run));
    const std::size_t space = info.find_first_of(" \t");
    if (space != std::string_view::npos && !text::trim(info.substr(space)).empty()) return true;
  }
  return false;
}

// The info of the first code block that says more than its language: the
// HTML code block keeps the first word alone, as its language class. `line`
// is set to the line the block opens at.
std::optional<std::string> info_after_language(cmark_node* root, std::size_t& line) {
  std::optional<std::string> found;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; !found && (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(n) != CMARK_NODE_CODE_BLOCK) continue;
    const char* info = cmark_node_get_fence_info(n);
    const std::string_view words = text::trim(info != nullptr ? info : "");
    const std::size_t space = words.find_first_of(" \t");
    if (space != std::string_view::npos && !text::trim(words.substr(space)).empty()) {
      found = std::string(words);
      line = static_cast<std::size_t>(cmark_node_get_start_line(n));
    }
  }
  cmark_iter_free(it);
  return found;
}

// A code block whose info is a language then `title="…"` is the code
// macro of that language and title, as storage keeps both.
void titled_code_blocks(cmark_node* root) {
  static const RE2 titled(R"re(([^ \t]+)[ \t]+title="([^"]*)"[ \t]*)re");
  std::vector<cmark_node*> found;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK) found.push_back(n);
  }
  cmark_iter_free(it);
  for (cmark_node* n : found) {
    const char* info = cmark_node_get_fence_info(n);
    const std::string_view words = text::trim(info != nullptr ? info : "");
    std::string language, title;
    if (!RE2::FullMatch(re2::StringPiece(words.data(), words.size()), titled, &language, &title)) continue;
    std::string_view code = cmark_node_get_literal(n) != nullptr ? cmark_node_get_literal(n) : "";
    while (code.ends_with('\n')) code.remove_suffix(1);
    cmark_node* block = new_node(CMARK_NODE_HTML_BLOCK);
    cmark_node_set_literal(block, ("<ac:structured-macro ac:name=\"code\">" +
                                   write_macro_parameters({{"language", language}, {"title", title}}) +
                                   "<ac:plain-text-body><![CDATA[" + cdata_text(code) +
                                   "]]></ac:plain-text-body></ac:structured-macro>")
                                      .c_str());
    cmark_node_insert_before(n, block);
    cmark_node_unlink(n);
    graveyard->push_back(n);
  }
}

}  // namespace

std::string render_commonmark(std::string_view markdown, std::vector<std::string>& problems,
                              std::optional<std::size_t>* problem_line, std::optional<DialectFault>& fault) {
  // Registered and looked up once: every body and nested body renders.
  static const std::array<cmark_syntax_extension*, 3> extensions = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return std::array{cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
                      cmark_find_syntax_extension("tasklist")};
  }();
  const int options = CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE |
                      CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;
  const std::string_view shown = strip_metadata(markdown);
  // The text as the parser reads it: `shown` itself unless a guard or a
  // caret changes it, then the copy that holds the change.
  std::string changed;
  std::string_view guarded = shown;
  if (needs_guards(shown)) guarded = changed = guard_escapes(shown);
  bool plain_carets = false;
  if (guarded.find("[^") != std::string_view::npos) {
    if (changed.empty()) changed = std::string(shown);
    plain_carets = plain_broken_footnote_labels(changed);
    guarded = changed;
  }
  const ArenaRendering rendering;
  cmark_parser* parser = cmark_parser_new_with_mem(options, &arena_memory);
  for (cmark_syntax_extension* ext : extensions) {
    if (ext != nullptr) cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, guarded.data(), guarded.size());
  cmark_node* root = cmark_parser_finish(parser);
  if (plain_carets) {
    restore_guards(root, [](std::string_view s, bool) { return broken_labels::with_plain_carets(s); });
  }
  std::vector<cmark_node*> retired;
  graveyard = &retired;
  // Before the passes, which read the Markdown of one-line cells too.
  const MarkersHeld markers = markers_held(guarded);
  if (markers.html_table) html_tables_as_stored(root, options, extensions);
  // None of these changes what another looks for.
  // Each of them takes only items, HTML, links or images: the text and
  // containers of the rest of the tree are turned away by their type alone.
  const auto of_wanted_type = [](cmark_node* n) {
    const cmark_node_type type = cmark_node_get_type(n);
    return type == CMARK_NODE_ITEM || type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE ||
           type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE;
  };
  Walked walked;
  const auto [task_items, stand_ins, unwrapped_markers, wrapper_lines, dialect_words] =
      walked_nodes_for(root, [&walked](cmark_node* n) { walked.take(n); }, of_wanted_type, is_task_item,
                       is_storage_inline, is_unwrapped_marker, is_wrapper_line, is_dialect_word);
  const std::size_t retired_at_walk = retired.size();
  set_task_states(task_items, guarded);
  std::optional<DialectFault> unread;
  unread_word = &unread;
  unread_addresses(dialect_words);
  comments_around_links(stand_ins);
  storage_inlines(stand_ins);
  unwrapped_paragraphs(unwrapped_markers);
  if (!wrapper_lines.empty()) {
    std::optional<std::size_t> line;
    wrappers_as_stored(wrapper_lines, problems, line);
    // Lines of `markdown`: a metadata block taken off counts too.
    if (line && problem_line != nullptr)
      *problem_line = *line + static_cast<std::size_t>(std::count(markdown.data(), shown.data(), '\n'));
  }
  const std::string salt = dialect::token_salt(markdown);
  std::vector<std::string> urls;
  std::vector<cmark_node*> tables, links, lists, headings;
  run_passes(root, walked, retired.size() != retired_at_walk, salt, urls, tables, links, lists, headings);
  if (guarded.find("\xF3\xB0") != std::string_view::npos) restore_guards(root, unguard);
  std::size_t info_line = 0;
  const bool long_info = may_hold_long_info(guarded);
  if (long_info) titled_code_blocks(root);
  if (const std::optional<std::string> info = long_info ? info_after_language(root, info_line) : std::nullopt) {
    // Lines of `markdown`: a metadata block taken off counts too.
    if (problem_line != nullptr && problems.empty() && info_line > 0)
      *problem_line = info_line + static_cast<std::size_t>(std::count(markdown.data(), shown.data(), '\n'));
    problems.push_back(fmt::format("the code block's info \"{}\" says more than its language, which is all storage keeps",
                                   *info));
  }
  // A storage link to an anchor has no title: one written would be lost.
  for (cmark_node* link : links) {
    const char* title = cmark_node_get_title(link);
    if (title == nullptr || *title == '\0') continue;
    if (problem_line != nullptr && problems.empty()) {
      cmark_node* at = link;
      while (at != nullptr && cmark_node_get_start_line(at) == 0) at = cmark_node_parent(at);
      if (at != nullptr)
        *problem_line = static_cast<std::size_t>(cmark_node_get_start_line(at)) +
                        static_cast<std::size_t>(std::count(markdown.data(), shown.data(), '\n'));
    }
    problems.push_back(fmt::format("the link to \"{}\" has a title, which a link to an anchor cannot keep",
                                   cmark_node_get_url(link)));
    break;
  }
  // Anchor links and tables change no list, and what stands before a list
  // is never a table's marker line.
  anchor_links(links);
  tables_as_stored(tables, options, cmark_parser_get_syntax_extensions(parser));
  // Before the lists, which are written with what their items hold.
  if (markers.paragraph) {
    paragraphs_as_stored(root, options, cmark_parser_get_syntax_extensions(parser));
  }
  lists_as_stored(lists, options, cmark_parser_get_syntax_extensions(parser));
  if (markers.heading) {
    headings_as_stored(root, headings, options, cmark_parser_get_syntax_extensions(parser));
  }
  unread_markers(dialect_words, root);
  if (unread) {
    // Lines of `markdown`: a metadata block taken off counts too.
    unread->line += static_cast<std::size_t>(std::count(markdown.data(), shown.data(), '\n'));
    fault = std::move(unread);
  }
  unread_word = nullptr;
  char* html = cmark_render_html(root, options, cmark_parser_get_syntax_extensions(parser));
  std::string out = well_formed(put_back_destinations(html, salt, urls));
  // The tree, the retired nodes and the HTML go with the arena.
  graveyard = nullptr;
  cmark_parser_free(parser);
  return out;
}

}  // namespace velmora::push

namespace velmora {

void set_push_memory_kept(std::size_t bytes) { push::push_memory_kept.store(bytes, std::memory_order_relaxed); }

}  // namespace velmora
