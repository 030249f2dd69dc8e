// markdown_to_storage: the fixed pipeline of text passes of the push direction.
#include "markdown/to_storage.h"

#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/push_internal.h"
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
  explicit Restorer(const Context& ctx) : stem_("VELMORA" + ctx.salt + "_"), in_items_(&ctx.macros_in_items) {
    lists_[0] = &ctx.raw_xml;
    lists_[1] = &ctx.layouts;
    lists_[2] = &ctx.macros;
    for (int k = 0; k < 3; ++k) {
      prefixes_[k] = k == 0 ? ctx.xml_token(0) : k == 1 ? ctx.layout_token(0) : ctx.macro_token(0);
      prefixes_[k].pop_back();  // the "0"
      expanded_[k].resize(lists_[k]->size());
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

  std::string restore(std::string_view html) const { return expand(html, -1, 0); }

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
  struct Scanner {
    Place place = Place::Text;
    char quote = 0;
    std::size_t at = 0;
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
            }
            break;
          case Place::Tag:
            if (c == '>') {
              place = Place::Text;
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

  std::string expand(std::string_view text, int in_k, std::size_t in_i) const {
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
        if (out.size() >= 3 && out.compare(out.size() - 3, 3, "<p>") == 0 &&
            text.substr(after, 4) == "</p>") {
          out.resize(out.size() - 3);
          after += 4;
          scan.at = after;
        } else if (kind == 2 && in_items_->count(chosen) != 0 && !out.empty() && out.back() == '\n') {
          // A fence on the line after a list item's text (or after another
          // fence) follows it directly, as the item held them.
          out.pop_back();
        }
        out += expanded_[kind][chosen];
      }
      copied = pos = after;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
  }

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
  // The fence steps run in this order; each text a step writes is kept to
  // the end.
  std::string_view text = markdown;
  struct Pass {
    bool (*may_change)(std::string_view);
    Result<std::string> (*convert)(std::string_view, Context&);
  };
  static constexpr Pass kFencePasses[] = {
      {layout_sections_may_change, convert_layout_sections}, {admonition_fences_may_change, convert_admonition_fences},
      {macro_fences_may_change, convert_macro_fences},       {expand_fences_may_change, convert_expand_fences},
      {code_fences_may_change, convert_code_fences},         {noformat_fences_may_change, convert_noformat_fences},
  };
  std::string passed[std::size(kFencePasses) + 2];
  for (std::size_t k = 0; k < std::size(kFencePasses); ++k) {
    if (!kFencePasses[k].may_change(text)) continue;
    VM_TRY(converted, kFencePasses[k].convert(text, ctx));
    text = passed[k] = std::move(converted);
  }
  if (macro_markers_may_change(text, ctx)) text = passed[std::size(kFencePasses)] = apply_macro_markers(text, ctx);
  if (raw_storage_blocks_may_change(text))
    text = passed[std::size(kFencePasses) + 1] = stash_raw_storage_blocks(text, ctx);
  std::vector<std::string> problems;
  std::optional<std::size_t> problem_line;
  std::string html = render_commonmark(text, problems, ctx.depth == 0 ? &problem_line : nullptr);
  if (problem_line) problem_line = given_line(ctx, text, *problem_line - 1);
  // Checked before the fragments go back: raw storage may show markup as
  // text, and nested bodies were checked by their own conversion.
  if (escaped_storage_markup(text, html)) problems.emplace_back(kEscapedStorageMessage);
  if (!ctx.raw_xml.empty() || !ctx.layouts.empty() || !ctx.macros.empty()) {
    html = Restorer(ctx).restore(html);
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
  const std::string_view trimmed = text::trim_markup(html);
  if (trimmed.size() == html.size()) return html;
  return std::string(trimmed);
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
    return conversion_error(converted.error().display());
  return converted;
}

void note_token_lines(Context& ctx, const std::string& token, std::string_view consumed, std::size_t dropped) {
  if (ctx.depth != 0) return;
  std::size_t breaks = 0;
  for (std::size_t at = consumed.find('\n'); at != std::string_view::npos; at = consumed.find('\n', at + 1)) ++breaks;
  const std::size_t lines = breaks - (consumed.ends_with('\n') ? 1 : 0) + lines_in_tokens(ctx, consumed) + dropped;
  if (lines > 0) ctx.token_lines[token] += lines;
}

void note_added_line(Context& ctx, const std::string& token) {
  // A fence's token stands for its header and closing line at least, so
  // it always has a line to give.
  if (const auto found = ctx.token_lines.find(token); found != ctx.token_lines.end() && found->second > 0)
    --found->second;
}

std::size_t lines_in_tokens(const Context& ctx, std::string_view text) {
  if (ctx.token_lines.empty()) return 0;
  // Every kind of token starts with "VELMORA", the salt and "_": the text is
  // read once for all three.
  constexpr std::string_view kStem = "VELMORA_";
  const std::string stem = dialect::salted(kStem, ctx.salt);
  std::size_t lines = 0;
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
  return line + 1 + lines_in_tokens(ctx, text.substr(0, std::min(end, text.size())));
}

Error located(Error failure, const Context& ctx, std::string_view text, std::size_t line) {
  if (ctx.depth != 0 || conversion_error_line(failure)) return failure;
  return conversion_error(failure.display(), given_line(ctx, text, line));
}

}  // namespace velmora::push

namespace velmora {

Error conversion_error(std::string text, std::optional<std::size_t> line) {
  CliError error(CliErrorKind::InvalidInput, std::move(text));
  if (line) error.details = nlohmann::json{{"line", *line}};
  return Error(std::move(error));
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
  if (!line)
    return Error::cli(CliErrorKind::InvalidInput, fmt::format("document {}: {}", document, failure.display()),
                      "fix the Markdown and rerun");
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("document {} (line {}): {}", document, *line + lines_before, failure.display()),
                    "fix the Markdown at that line and rerun");
}

Result<std::string> markdown_to_storage(std::string_view markdown, bool allow_lossy) {
  push::Context ctx;
  ctx.allow_lossy = allow_lossy;
  ctx.salt = dialect::token_salt(markdown);
  return push::run(markdown, ctx);
}

}  // namespace velmora
