// markdown_to_storage: the fixed pipeline of text passes of the push direction.
#include "markdown/push/to_storage.h"

#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/push/internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>

namespace velmora::push {
namespace {

// Tokens of the outermost call are the dialect's own; a nested call adds its
// level ("VELMORA_XML_PLACEHOLDER_D1_0"), which no token of another level
// begins with.
std::string token(std::string_view prefix, const Context& ctx, std::size_t index) {
  // Without a format: every fence and raw block asks for one.
  std::string out = dialect::salted(prefix, ctx.salt);
  if (ctx.depth > 0) {
    out += 'D';
    out += std::to_string(ctx.depth);
    out += '_';
  }
  out += std::to_string(index);
  return out;
}

// Puts every fragment back in place of its token in one pass over the text,
// with the outcome of restoring the three lists one after another (raw XML,
// then macros, then layouts), each from its last index down to 0: a token
// stands for the longest number that names a fragment, "<p>" and "</p>"
// around a token alone in its paragraph go with it (as does the line break
// before the token of a fence in a list item that is not), and a token inside a
// fragment is restored when its own turn would have come after that
// fragment's, which is how a fence nested in a later fence's body comes back.
// Done this way the work grows with the output, not with the number of
// tokens times the length of the text.
class Restorer {
 public:
  // `markdown` is the text that was rendered, where a token's line is found.
  Restorer(const Context& ctx, std::string_view markdown)
      : ctx_(ctx), markdown_(markdown), stem_("VELMORA" + ctx.salt + "_"), in_items_(&ctx.macros_in_items) {
    lists_[0] = &ctx.raw_xml;
    lists_[1] = &ctx.layouts;
    lists_[2] = &ctx.macros;
    for (int k = 0; k < 3; ++k) {
      prefixes_[k] = k == 0 ? ctx.xml_token(0) : k == 1 ? ctx.layout_token(0) : ctx.macro_token(0);
      prefixes_[k].pop_back();  // the "0"
      expanded_[k].resize(lists_[k]->size());
      misplaced_[k].assign(lists_[k]->size(), false);
    }
    // A fragment only holds tokens restored after it: layouts (cut out
    // first) depend on lower layouts, macros on lower macros and on layouts
    // (a layout in a macro body), raw XML on all.
    for (int k : {1, 2, 0}) {
      for (std::size_t i = 0; i < lists_[k]->size(); ++i) {
        expanded_[k][i] = expand((*lists_[k])[i], k, i);
        expanded_size_ += expanded_[k][i].size();
      }
    }
  }

  // The text with every fragment back, or the failure of a block that
  // ended up in a line of text.
  Result<std::string> restore(std::string_view html) {
    std::string out = expand(html, -1, 0);
    if (error_) return std::move(*error_);
    return out;
  }

 private:
  // Whether a token of list `k` and index `i` is restored inside a fragment
  // of list `in_k` and index `in_i` (`in_k` -1: the rendered text itself).
  static bool restored_inside(int k, std::size_t i, int in_k, std::size_t in_i) {
    constexpr int kRank[3] = {2, 0, 1};  // raw XML, layouts, macros
    return in_k < 0 || kRank[k] < kRank[in_k] || (k == in_k && i < in_i);
  }

  // Where a token stands in the rendered text: a fence typed inside a link
  // label or title comes back inside a CDATA section or an attribute value,
  // where its markup must stay text.
  enum class Place { Text, Tag, Quoted, Cdata, Comment, Instruction };
  // An element open where the scan stands: where its start tag begins and
  // ends in the text scanned.
  struct Open {
    std::size_t begin, end;
  };
  static std::string_view name_of(std::string_view s, const Open& open) {
    std::size_t end = open.begin + 1;
    while (end < open.end && s[end] != ' ' && s[end] != '\t' && s[end] != '\n' && s[end] != '/' && s[end] != '>') ++end;
    return s.substr(open.begin + 1, end - open.begin - 1);
  }
  struct Scanner {
    Place place = Place::Text;
    char quote = 0;
    std::size_t at = 0;
    std::size_t tag = 0;  // where the tag being read begins
    std::vector<Open> open;
    // Takes the tag [tag, gt] just read into the open elements: the
    // renderer and the fragments write well-formed XML, so an end tag closes
    // the innermost one.
    void took_tag(std::string_view s, std::size_t gt) {
      if (s[tag + 1] == '/') {
        if (!open.empty()) open.pop_back();
        return;
      }
      if (s[gt - 1] != '/' && s[tag + 1] != '!') open.push_back({tag, gt + 1});
    }
    // Jumps from one byte that can change the place to the next.
    void to(std::string_view s, std::size_t end) {
      // Searched no further than `end` (an end mark may start before it), so
      // that the tokens of one long stretch do not scan it each again.
      const std::string_view before = s.substr(0, end), marks = s.substr(0, end + 2);
      while (at < end) {
        std::size_t next = std::string_view::npos;
        switch (place) {
          case Place::Text: next = before.find('<', at); break;
          case Place::Tag:
            next = at;
            while (next < end && s[next] != '"' && s[next] != '\'' && s[next] != '>') ++next;
            break;
          case Place::Quoted: next = before.find(quote, at); break;
          case Place::Cdata: next = marks.find("]]>", at); break;
          case Place::Comment: next = marks.find("-->", at); break;
          // A processing instruction's quotes and "<" are its text.
          case Place::Instruction: next = marks.find("?>", at); break;
        }
        if (next >= end) {
          at = end;
          return;
        }
        at = next;
        const char c = s[at];
        switch (place) {
          case Place::Text:
            // Most marks open a tag: only "<!" and "<?" are looked at further.
            if (at + 1 >= s.size() || (s[at + 1] != '!' && s[at + 1] != '?')) {
              place = Place::Tag;
              tag = at;
            } else if (s.compare(at, 9, "<![CDATA[") == 0) {
              place = Place::Cdata;
              at += 8;
            } else if (s.compare(at, 4, "<!--") == 0) {
              place = Place::Comment;
              at += 3;
            } else if (s.compare(at, 2, "<?") == 0) {
              place = Place::Instruction;
              at += 1;
            } else {
              place = Place::Tag;
              tag = at;
            }
            break;
          case Place::Tag:
            if (c == '>') {
              place = Place::Text;
              took_tag(s, at);
            } else {
              place = Place::Quoted;
              quote = c;
            }
            break;
          case Place::Quoted:
            place = Place::Tag;
            break;
          case Place::Cdata:
          case Place::Comment:
            place = Place::Text;
            at += 2;
            break;
          case Place::Instruction:
            place = Place::Text;
            at += 1;
            break;
        }
        ++at;
      }
    }
  };

  std::string expand(std::string_view text, int in_k, std::size_t in_i) {
    // Fragments copied into each other many times over (only literal token
    // texts typed in a body can do that) stop growing here.
    constexpr std::size_t kCap = std::size_t{256} << 20;
    std::string out;
    std::size_t pos = 0, copied = 0;
    Scanner scan;
    while ((pos = text.find(stem_, pos)) != std::string_view::npos) {
      int kind = -1;
      for (int k = 0; k < 3 && kind < 0; ++k) {
        if (text.substr(pos, prefixes_[k].size()) == prefixes_[k]) kind = k;
      }
      if (kind < 0) {
        pos += stem_.size();
        continue;
      }
      const std::size_t digits_at = pos + prefixes_[kind].size();
      std::size_t digits_end = digits_at;
      while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9' &&
             digits_end - digits_at < 19) {
        ++digits_end;
      }
      // The longest number that names a fragment restored here; each
      // number's value is that of the one a digit shorter, one digit on
      // (19 digits fit in 64 bits).
      std::size_t values[20] = {};
      for (std::size_t e = digits_at; e < digits_end; ++e) {
        values[e - digits_at + 1] = values[e - digits_at] * 10 + static_cast<std::size_t>(text[e] - '0');
      }
      std::size_t chosen_end = 0, chosen = 0;
      for (std::size_t e = digits_end; e > digits_at; --e) {
        if (e - digits_at > 1 && text[digits_at] == '0') continue;
        const std::size_t n = values[e - digits_at];
        if (n < lists_[kind]->size() && restored_inside(kind, n, in_k, in_i)) {
          chosen_end = e;
          chosen = n;
          break;
        }
      }
      if (chosen_end == 0 || out.size() > kCap) {
        pos = digits_at;
        continue;
      }
      // Room for the text and what can come back in it, so that the
      // output is not copied as it grows. Only the body itself takes in
      // every fragment: a fragment that asked as much would hold a buffer
      // the size of all before it, which the heap hands back to the system
      // and faults in again on each page.
      if (out.empty() && in_k < 0) out.reserve(std::min(text.size() + expanded_size_, kCap));
      out.append(text.substr(copied, pos - copied));
      std::size_t after = chosen_end;
      scan.to(text, pos);
      scan.at = after;
      if (scan.place == Place::Cdata) {
        out += text::replace_all(expanded_[kind][chosen], "]]>", "]]]]><![CDATA[>");
      } else if (scan.place == Place::Quoted) {
        out += escape_xml_attribute(expanded_[kind][chosen]);
      } else {
        const std::string_view token = text.substr(pos, chosen_end - pos);
        const Open* inner = scan.open.empty() ? nullptr : &scan.open.back();
        const std::string_view inner_name = inner != nullptr ? name_of(text, *inner) : std::string_view();
        if (out.size() >= 3 && out.compare(out.size() - 3, 3, "<p>") == 0 &&
            text.substr(after, 4) == "</p>") {
          out.resize(out.size() - 3);
          after += 4;
          scan.at = after;
          if (inner_name == "p") scan.open.pop_back();
          out += expanded_[kind][chosen];
        } else if (inner_name == "p") {
          // A fence's line in a paragraph (one indented into a loose list
          // item, right under or above its text) ends the paragraph, as
          // CommonMark's fenced code does: the fragment stands between its
          // two halves.
          const std::string_view start_tag = text.substr(inner->begin, inner->end - inner->begin);
          const bool at_start = inner->end == pos && out.ends_with(start_tag);
          const bool line_start = at_start || (pos > 0 && text[pos - 1] == '\n');
          const bool at_end = text.substr(after, 4) == "</p>";
          if (!line_start || (!at_end && (after >= text.size() || text[after] != '\n'))) {
            misplaced(in_k, in_i, token);
          }
          if (at_start) {
            out.resize(out.size() - start_tag.size());
          } else {
            while (!out.empty() && out.back() == '\n') out.pop_back();
            out += "</p>\n";
          }
          out += expanded_[kind][chosen];
          if (at_end) {
            after += 4;
            scan.open.pop_back();
          } else {
            out += '\n';
            out += start_tag;
            if (after < text.size() && text[after] == '\n') ++after;
          }
          scan.at = after;
        } else {
          if (is_inline_context(inner_name)) misplaced(in_k, in_i, token);
          if (kind == 2 && in_items_->count(chosen) != 0 && !out.empty() && out.back() == '\n') {
            // A fence on the line after a list item's text (or after
            // another fence) follows it directly, as the item held them.
            out.pop_back();
          }
          out += expanded_[kind][chosen];
        }
        // A fragment that held one in a line of text is such a fragment too.
        if (misplaced_[kind][chosen]) misplaced(in_k, in_i, token);
      }
      copied = pos = after;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
  }

  // Elements whose content is a line of text, where no block stands.
  static bool is_inline_context(std::string_view name) {
    static constexpr std::string_view kInline[] = {
        "h1",  "h2",     "h3",   "h4",     "h5",  "h6",    "a",      "abbr",  "b",          "big",
        "cite", "code",  "del",  "dfn",    "em",  "font",  "i",      "ins",   "kbd",        "mark",
        "q",   "s",      "samp", "small",  "span", "strike", "strong", "sub",  "sup",        "tt",
        "u",   "var",    "ac:link", "ac:link-body", "ac:parameter", "ac:plain-text-link-body"};
    return std::find(std::begin(kInline), std::end(kInline), name) != std::end(kInline);
  }

  // A block fragment in a line of text: the first such fault ends the
  // conversion, named at the line of the token that holds it, at the top.
  void misplaced(int in_k, std::size_t in_i, std::string_view token) {
    if (in_k >= 0) {
      misplaced_[in_k][in_i] = true;
      return;
    }
    if (error_) return;
    const std::size_t at = markdown_.find(token);
    std::string message =
        "a macro, layout or raw storage block ended up inside a line of text; give the block lines of its own, "
        "with a blank line before and after it";
    if (at == std::string_view::npos || ctx_.depth > 0) {
      error_ = Error(std::move(message));
      return;
    }
    const std::size_t line = static_cast<std::size_t>(std::count(markdown_.begin(), markdown_.begin() + at, '\n'));
    error_ = located(Error(std::move(message)), ctx_, markdown_, line);
  }

  const Context& ctx_;
  std::string_view markdown_;
  std::optional<Error> error_;
  std::vector<bool> misplaced_[3];
  std::string stem_;  // "VELMORA" with the salt and "_"
  const std::set<std::size_t>* in_items_;
  const std::vector<std::string>* lists_[3];
  std::string prefixes_[3];
  std::vector<std::string> expanded_[3];
  std::size_t expanded_size_ = 0;  // of the fragments expanded so far
};

bool opens_storage_tag(std::string_view s, std::size_t lt_end) {
  if (lt_end < s.size() && s[lt_end] == '/') ++lt_end;
  return s.compare(lt_end, 3, "ac:") == 0 || s.compare(lt_end, 3, "ri:") == 0;
}

// Storage markup typed outside a raw storage block: the rendered HTML shows
// more escaped start or end tags of ac or ri elements outside code elements
// (code shows markup on purpose) and macro parameters (the values of an
// inline macro's placeholder, which push writes as text) than the Markdown
// spells as text ("\\<ac:", as pull writes it, or "&lt;ac:").
bool escaped_storage_markup(std::string_view markdown, std::string_view html) {
  if (html.find("&lt;") == std::string_view::npos) return false;
  std::size_t shown = 0;
  bool in_code = false, in_parameter = false;
  for (std::size_t at = 0; at < html.size(); ++at) {
    if (html[at] == '<') {
      if (html.compare(at, 5, "<code") == 0 && at + 5 < html.size() &&
          (html[at + 5] == '>' || html[at + 5] == ' ')) {
        in_code = true;
      }
      if (html.compare(at, 7, "</code>") == 0) in_code = false;
      if (html.compare(at, 14, "<ac:parameter ") == 0) in_parameter = true;
      if (html.compare(at, 15, "</ac:parameter>") == 0) in_parameter = false;
      // An attribute value shows no markup: an emoticon's name written from
      // its placeholder may hold "&lt;ac:".
      const std::size_t name = at + (html.compare(at, 2, "</") == 0 ? 2 : 1);
      if (name < html.size() && std::isalpha(static_cast<unsigned char>(html[name])) != 0) {
        if (const std::size_t end = text::tag_end(html, name); end < html.size()) at = end;
      }
    } else if (!in_code && !in_parameter && html[at] == '&' && html.compare(at, 4, "&lt;") == 0 &&
               opens_storage_tag(html, at + 4)) {
      ++shown;
    }
  }
  if (shown == 0) return false;
  // Pull escapes the ":" of a "://" after the prefix too: "\<ac\://".
  auto spelt_tag = [&](std::size_t lt_end) {
    if (opens_storage_tag(markdown, lt_end)) return true;
    if (lt_end < markdown.size() && markdown[lt_end] == '/') ++lt_end;
    return markdown.compare(lt_end, 4, "ac\\:") == 0 || markdown.compare(lt_end, 4, "ri\\:") == 0;
  };
  std::size_t spelt = 0;
  for (std::size_t at = markdown.find('<'); at != std::string_view::npos; at = markdown.find('<', at + 1)) {
    if (at > 0 && markdown[at - 1] == '\\' && spelt_tag(at + 1)) ++spelt;
  }
  for (std::size_t at = markdown.find("&lt;"); at != std::string_view::npos;
       at = markdown.find("&lt;", at + 1)) {
    if (spelt_tag(at + 4)) ++spelt;
  }
  return shown > spelt;
}

// The line (from 1) of `markdown` that holds a fence nothing closes: the
// first header of its kind after the last closing line of its kind, or,
// when a later line holds the closing text with more text after it (typed
// onto it, or joined to it by a file without a final line break), that
// line. True in `text_after` for the second.
std::size_t unclosed_fence_line(std::string_view markdown, const Context::Unclosed& fence, bool& text_after) {
  const std::vector<std::string_view> lines = split_lines(markdown);
  std::size_t from = 0;
  for (std::size_t k = lines.size(); k-- > 0;) {
    if (text::trim(lines[k]) == fence.close) {
      from = k + 1;
      break;
    }
  }
  std::size_t header = from;
  while (header < lines.size() && text::trim(lines[header]) != fence.header) ++header;
  if (header >= lines.size()) {
    header = 0;
    while (header < lines.size() && text::trim(lines[header]) != fence.header) ++header;
  }
  text_after = false;
  for (std::size_t k = header + 1; k < lines.size(); ++k) {
    const std::string_view t = text::trim(lines[k]);
    if (!t.starts_with(fence.close)) continue;
    const std::string_view rest = t.substr(fence.close.size());
    if (rest.empty() || rest.front() == fence.close.front() || rest.starts_with("velmora-")) continue;
    text_after = true;
    return k + 1;
  }
  return std::min(header, lines.size()) + 1;
}

// The end of the token (of this conversion or an enclosing one) that starts
// at `at`, just after the stem "VELMORA{salt}_"; `at` itself when none does.
std::size_t token_end(std::string_view text, std::size_t at) {
  constexpr std::string_view kStem = "VELMORA_";
  for (std::string_view prefix :
       {dialect::kXmlPlaceholderPrefix, dialect::kMacroPlaceholderPrefix, dialect::kLayoutPlaceholderPrefix}) {
    const std::string_view kind = prefix.substr(kStem.size());
    if (text.compare(at, kind.size(), kind) != 0) continue;
    std::size_t end = at + kind.size();
    auto digits = [&](std::size_t from) {
      std::size_t e = from;
      while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
      return e;
    };
    if (end < text.size() && text[end] == 'D') {
      const std::size_t level = digits(end + 1);
      if (level > end + 1 && level < text.size() && text[level] == '_') end = level + 1;
    }
    const std::size_t number = digits(end);
    return number > end ? number : at;
  }
  return at;
}

// A block's token stands on a line of its own, and its lines are those of a
// block, as a fenced code block's are to CommonMark: at the margin it ends
// the paragraph, block quote, list item or table row on the line above, and
// the line below starts a block of its own; behind a list item's marker, an
// item's indentation or a block quote's marker, a line below outside that
// container does. Blank lines are written where that needs them; nothing
// when none is needed.
std::optional<std::string> separate_block_tokens(std::string_view text, Context& ctx) {
  const std::string stem = dialect::salted("VELMORA_", ctx.salt);
  std::string out;
  std::size_t copied = 0, last_blank = std::string_view::npos;
  auto add_blank = [&](std::size_t at, std::string_view token) {
    if (at == last_blank) return;
    if (out.empty()) out.reserve(text.size() + 64);
    out.append(text.substr(copied, at - copied));
    out += '\n';
    copied = last_blank = at;
    note_added_line(ctx, std::string(token));
  };
  for (std::size_t at = text.find(stem); at != std::string_view::npos; at = text.find(stem, at + 1)) {
    const std::size_t end = token_end(text, at + stem.size());
    if (end == at + stem.size() || (end < text.size() && text[end] != '\n')) continue;
    const std::size_t line_begin = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    const std::string_view line = text.substr(line_begin, end - line_begin);
    const std::string_view prefix = line.substr(0, at - line_begin);
    if (strip_containers(line, true).data() != text.data() + at) continue;
    const std::string_view token = text.substr(at, end - at);
    auto line_at = [&](std::size_t from) {
      return text.substr(from, std::min(text.find('\n', from), text.size()) - from);
    };
    if (prefix.empty() && line_begin > 0) {
      const std::size_t above = line_begin == 1 ? 0 : text.rfind('\n', line_begin - 2) + 1;
      if (!text::is_blank(line_at(above))) add_blank(line_begin, token);
    }
    if (end >= text.size()) continue;
    const std::string_view below = line_at(end + 1);
    if (text::is_blank(below)) continue;
    bool outside = prefix.empty();
    if (!outside && prefix.find('>') != std::string_view::npos) {
      outside = !text::trim_start(below).starts_with('>');
    } else if (!outside) {
      // Less indented than the container the token stands in, and no item
      // of a list: the line lies outside it.
      const std::size_t column = leading_spaces(prefix) > 0 ? leading_spaces(prefix) : prefix.size();
      const std::string_view item = below.substr(leading_spaces(below));
      outside = leading_spaces(below) < column && strip_containers(item, false).data() == item.data();
    }
    if (outside) add_blank(end + 1, token);
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

Result<std::string> run_passes(std::string_view markdown, Context& ctx);

Result<std::string> run(std::string_view markdown, Context& ctx) {
  auto converted = run_passes(markdown, ctx);
  if (converted.ok() || ctx.depth > 0 || !ctx.unclosed) return converted;
  bool text_after = false;
  const std::size_t line = unclosed_fence_line(markdown, *ctx.unclosed, text_after);
  CliError error(CliErrorKind::InvalidInput,
                 text_after ? fmt::format("{} (text follows its closing `{}` on the same line)",
                                          std::move(converted).error().display(), ctx.unclosed->close)
                            : std::move(converted).error().display());
  error.details = nlohmann::json{{"line", line}};
  return Error(std::move(error));
}

Result<std::string> run_passes(std::string_view markdown, Context& ctx) {
  // A step that may not change the text is left out rather than give back
  // a copy: a body holds every fence nested in it, copied at each level.
  // The fence steps run in this order. Only the text the last step wrote is
  // kept, so that the heap hands the memory of the one before to the next
  // step rather than take more (fresh memory of a large body faults in page
  // by page).
  std::string_view text = markdown;
  const FenceKinds kinds = fence_kinds(text);
  if (ctx.depth == 0 && kinds.joined) {
    if (std::optional<Error> collapsed = collapsed_fence_error(text, ctx)) return std::move(*collapsed);
  }
  struct Pass {
    bool FenceKinds::*held;  // null: the step's own test alone
    bool (*may_change)(std::string_view);
    Result<std::string> (*convert)(std::string_view, Context&);
  };
  static constexpr Pass kFencePasses[] = {
      {nullptr, layout_sections_may_change, convert_layout_sections},
      {&FenceKinds::admonition, admonition_fences_may_change, convert_admonition_fences},
      {nullptr, macro_fences_may_change, convert_macro_fences},
      {&FenceKinds::expand, expand_fences_may_change, convert_expand_fences},
      {&FenceKinds::code, code_fences_may_change, convert_code_fences},
      {&FenceKinds::noformat, noformat_fences_may_change, convert_noformat_fences},
  };
  std::string current;
  const bool macro_markers = text.find("<!-- velmora-macro ") != std::string_view::npos;
  for (std::size_t k = 0; k < std::size(kFencePasses); ++k) {
    if (kFencePasses[k].held != nullptr && !(kinds.*kFencePasses[k].held)) continue;
    if (!kFencePasses[k].may_change(text)) continue;
    VM_TRY(converted, kFencePasses[k].convert(text, ctx));
    text = current = std::move(converted);
    // A marker goes with its macro before a later pass takes both into the
    // body of a fence around them, whose conversion knows no macro of this one.
    if (macro_markers && macro_markers_may_change(text, ctx)) text = current = apply_macro_markers(text, ctx);
  }
  if (raw_storage_blocks_may_change(text)) {
    VM_TRY(stashed, stash_raw_storage_blocks(text, ctx));
    text = current = std::move(stashed);
  }
  if (std::optional<Error> unread = unread_fence_error(text, ctx)) return std::move(*unread);
  if (!ctx.raw_xml.empty() || !ctx.layouts.empty() || !ctx.macros.empty() || ctx.depth > 0) {
    if (std::optional<std::string> separated = separate_block_tokens(text, ctx))
      text = current = std::move(*separated);
  }
  std::vector<std::string> problems;
  std::optional<std::size_t> problem_line;
  std::optional<DialectFault> fault;
  std::string html = render_commonmark_in_pieces(text, problems, ctx.depth == 0 ? &problem_line : nullptr, fault);
  if (fault) {
    // Never stored as something else, whatever the lossy switch says.
    return conversion_error(std::move(fault->message),
                            ctx.depth == 0 ? std::optional(given_line(ctx, text, fault->line - 1)) : std::nullopt,
                            std::move(fault->hint));
  }
  if (problem_line) problem_line = given_line(ctx, text, *problem_line - 1);
  // Checked before the fragments go back: raw storage may show markup as
  // text, and nested bodies were checked by their own conversion.
  if (escaped_storage_markup(text, html)) problems.emplace_back(kEscapedStorageMessage);
  if (!ctx.raw_xml.empty() || !ctx.layouts.empty() || !ctx.macros.empty()) {
    VM_TRY(restored, Restorer(ctx, text).restore(html));
    html = std::move(restored);
  }
  if (checkbox_lists_may_change(html)) html = convert_checkbox_lists(html);
  if (!ctx.allow_lossy && !problems.empty()) {
    std::string message;
    for (const std::string& p : problems) {
      if (!message.empty()) message += "; ";
      message += p;
    }
    return conversion_error(std::move(message), problem_line);
  }
  // Only the white space a browser drops: a no-break space at an edge is text.
  // Cut where it stands: a copy of a large body costs more than the cut.
  const std::string_view trimmed = text::trim_markup(html);
  if (trimmed.empty()) return std::string();
  const std::size_t begin = static_cast<std::size_t>(trimmed.data() - html.data());
  html.resize(begin + trimmed.size());
  html.erase(0, begin);
  return html;
}

}  // namespace

std::string Context::xml_token(std::size_t index) const {
  return token(dialect::kXmlPlaceholderPrefix, *this, index);
}
std::string Context::macro_token(std::size_t index) const {
  return token(dialect::kMacroPlaceholderPrefix, *this, index);
}
std::string Context::layout_token(std::size_t index) const {
  return token(dialect::kLayoutPlaceholderPrefix, *this, index);
}

Result<std::string> convert_nested(std::string_view markdown, const Context& parent) {
  // Each nested body is a call of its own: deeper ones are refused before
  // they exhaust the stack. Pull writes none so deep (it keeps a body over
  // 1000 elements deep as storage, and a nested body takes two at least).
  constexpr unsigned kMaxNestedBodies = 512;
  if (parent.depth >= kMaxNestedBodies) {
    return Error(fmt::format("velmora fences nested more than {} deep", kMaxNestedBodies));
  }
  Context ctx;
  ctx.allow_lossy = parent.allow_lossy;
  ctx.depth = parent.depth + 1;
  ctx.salt = parent.salt;
  auto converted = run(markdown, ctx);
  if (!converted.ok() && conversion_error_line(converted.error()))
    return conversion_error(converted.error().display(), std::nullopt, conversion_error_hint(converted.error()));
  return converted;
}

void note_token_lines(Context& ctx, const std::string& token, std::string_view consumed, std::size_t dropped) {
  if (ctx.depth != 0) return;
  std::size_t breaks = 0;
  for (std::size_t at = consumed.find('\n'); at != std::string_view::npos; at = consumed.find('\n', at + 1)) ++breaks;
  const std::ptrdiff_t lines = static_cast<std::ptrdiff_t>(breaks - (consumed.ends_with('\n') ? 1 : 0) + dropped) +
                               lines_in_tokens(ctx, consumed);
  if (lines != 0) ctx.token_lines[token] += lines;
}

void note_added_line(Context& ctx, const std::string& token) {
  if (ctx.depth == 0) --ctx.token_lines[token];
}

std::ptrdiff_t lines_in_tokens(const Context& ctx, std::string_view text) {
  if (ctx.token_lines.empty()) return 0;
  // Every kind of token starts with "VELMORA", the salt and "_": the text is
  // read once for all three.
  constexpr std::string_view kStem = "VELMORA_";
  const std::string stem = dialect::salted(kStem, ctx.salt);
  std::ptrdiff_t lines = 0;
  for (std::size_t at = text.find(stem); at != std::string_view::npos; at = text.find(stem, at + 1)) {
    const std::string_view after = text.substr(at + stem.size());
    for (std::string_view prefix :
         {dialect::kLayoutPlaceholderPrefix, dialect::kMacroPlaceholderPrefix, dialect::kXmlPlaceholderPrefix}) {
      const std::string_view kind = prefix.substr(kStem.size());
      if (!after.starts_with(kind)) continue;
      std::size_t end = at + stem.size() + kind.size();
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (const auto found = ctx.token_lines.find(text.substr(at, end - at)); found != ctx.token_lines.end())
        lines += found->second;
      break;
    }
  }
  return lines;
}

std::size_t given_line(const Context& ctx, std::string_view text, std::size_t line) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < line && end != std::string_view::npos; ++k) {
    end = text.find('\n', end);
    if (end != std::string_view::npos) ++end;
  }
  const std::ptrdiff_t given =
      static_cast<std::ptrdiff_t>(line + 1) + lines_in_tokens(ctx, text.substr(0, std::min(end, text.size())));
  return given > 0 ? static_cast<std::size_t>(given) : 1;
}

Error located(Error failure, const Context& ctx, std::string_view text, std::size_t line) {
  if (ctx.depth != 0 || conversion_error_line(failure)) return failure;
  return conversion_error(failure.display(), given_line(ctx, text, line), conversion_error_hint(failure));
}

}  // namespace velmora::push

namespace velmora {

Error conversion_error(std::string text, std::optional<std::size_t> line, std::optional<std::string> hint) {
  CliError error(CliErrorKind::InvalidInput, std::move(text));
  if (line) error.details = nlohmann::json{{"line", *line}};
  error.hint = std::move(hint);
  return Error(std::move(error));
}

std::optional<std::string> conversion_error_hint(const Error& error) {
  const CliError* cli = error.find_cli_error();
  return cli != nullptr ? cli->hint : std::nullopt;
}

std::optional<std::size_t> conversion_error_line(const Error& error) {
  const CliError* cli = error.find_cli_error();
  if (cli == nullptr || !cli->details || !cli->details->is_object()) return std::nullopt;
  const auto line = cli->details->find("line");
  if (line == cli->details->end() || !line->is_number_unsigned()) return std::nullopt;
  return line->get<std::size_t>();
}

Error document_conversion_error(std::string_view document, std::size_t lines_before, const Error& failure,
                                std::optional<std::size_t> line) {
  if (!line) line = conversion_error_line(failure);
  const std::optional<std::string> hint = conversion_error_hint(failure);
  if (!line)
    return Error::cli(CliErrorKind::InvalidInput, fmt::format("document {}: {}", document, failure.display()),
                      hint.value_or("fix the Markdown and rerun"));
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("document {} (line {}): {}", document, *line + lines_before, failure.display()),
                    hint.value_or("fix the Markdown at that line and rerun"));
}

Result<std::string> markdown_to_storage(std::string_view markdown, bool allow_lossy) {
  push::Context ctx;
  ctx.allow_lossy = allow_lossy;
  ctx.salt = dialect::token_salt(markdown);
  return push::run(markdown, ctx);
}

}  // namespace velmora
