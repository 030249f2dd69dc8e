// markdown_to_storage: the fixed pipeline of text passes of the push direction.
#include "markdown/to_storage.h"

#include "markdown/dialect.h"
#include "markdown/push_internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>

#include <functional>

namespace velmora::push {
namespace {

constexpr std::string_view kEscapedMessage = "raw Confluence XML was escaped during Markdown conversion";

// Tokens of the outermost call are the dialect's own; a nested call adds its
// level ("VELMORA_XML_PLACEHOLDER_D1_0"), which no token of another level
// begins with.
std::string token(std::string_view prefix, unsigned depth, std::size_t index) {
  if (depth == 0) return fmt::format("{}{}", prefix, index);
  return fmt::format("{}D{}_{}", prefix, depth, index);
}

// Puts every fragment back in place of its token in one pass over the text,
// with the outcome of restoring the three lists one after another (raw XML,
// then layouts, then macros), each from its last index down to 0: a token
// stands for the longest number that names a fragment, "<p>" and "</p>"
// around a token alone in its paragraph go with it, and a token inside a
// fragment is restored when its own turn would have come after that
// fragment's, which is how a fence nested in a later fence's body comes back.
// Done this way the work grows with the output, not with the number of
// tokens times the length of the text.
class Restorer {
 public:
  explicit Restorer(const Context& ctx) {
    lists_[0] = &ctx.raw_xml;
    lists_[1] = &ctx.layouts;
    lists_[2] = &ctx.macros;
    for (int k = 0; k < 3; ++k) {
      prefixes_[k] = k == 0 ? ctx.xml_token(0) : k == 1 ? ctx.layout_token(0) : ctx.macro_token(0);
      prefixes_[k].pop_back();  // the "0"
      expanded_[k].resize(lists_[k]->size());
    }
    // A fragment only holds tokens restored after it: macros depend on lower
    // macros, layouts on lower layouts and on macros, raw XML on all.
    for (int k = 2; k >= 0; --k) {
      for (std::size_t i = 0; i < lists_[k]->size(); ++i) {
        expanded_[k][i] = expand((*lists_[k])[i], k, i);
      }
    }
  }

  std::string restore(std::string_view html) const { return expand(html, -1, 0); }

 private:
  // Whether a token of list `k` and index `i` is restored inside a fragment
  // of list `in_k` and index `in_i` (`in_k` -1: the rendered text itself).
  static bool restored_inside(int k, std::size_t i, int in_k, std::size_t in_i) {
    return in_k < 0 || k > in_k || (k == in_k && i < in_i);
  }

  std::string expand(std::string_view text, int in_k, std::size_t in_i) const {
    // Fragments copied into each other many times over (only literal token
    // texts typed in a body can do that) stop growing here.
    constexpr std::size_t kCap = std::size_t{256} << 20;
    std::string out;
    std::size_t pos = 0, copied = 0;
    while ((pos = text.find("VELMORA_", pos)) != std::string_view::npos) {
      int kind = -1;
      for (int k = 0; k < 3 && kind < 0; ++k) {
        if (text.substr(pos, prefixes_[k].size()) == prefixes_[k]) kind = k;
      }
      if (kind < 0) {
        pos += 8;
        continue;
      }
      const std::size_t digits_at = pos + prefixes_[kind].size();
      std::size_t digits_end = digits_at;
      while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9' &&
             digits_end - digits_at < 19) {
        ++digits_end;
      }
      // The longest number that names a fragment restored here.
      std::size_t chosen_end = 0, chosen = 0;
      for (std::size_t e = digits_end; e > digits_at; --e) {
        if (e - digits_at > 1 && text[digits_at] == '0') continue;
        std::size_t n = std::stoull(std::string(text.substr(digits_at, e - digits_at)));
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
      out.append(text.substr(copied, pos - copied));
      std::size_t after = chosen_end;
      if (out.size() >= 3 && out.compare(out.size() - 3, 3, "<p>") == 0 &&
          text.substr(after, 4) == "</p>") {
        out.resize(out.size() - 3);
        after += 4;
      }
      out += expanded_[kind][chosen];
      copied = pos = after;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
  }

  const std::vector<std::string>* lists_[3];
  std::string prefixes_[3];
  std::vector<std::string> expanded_[3];
};

Result<std::string> run(std::string_view markdown, Context& ctx) {
  VM_TRY(step1, convert_layout_sections(markdown, ctx));
  VM_TRY(step2, convert_admonition_fences(step1, ctx));
  VM_TRY(step3, convert_macro_fences(step2, ctx));
  VM_TRY(step4, convert_expand_fences(step3, ctx));
  VM_TRY(step5, convert_code_fences(step4, ctx));
  VM_TRY(step6, convert_noformat_fences(step5, ctx));
  std::string step7 = stash_raw_storage_blocks(step6, ctx);
  std::string html = render_commonmark(step7);
  if (!ctx.raw_xml.empty() || !ctx.layouts.empty() || !ctx.macros.empty()) {
    html = Restorer(ctx).restore(html);
  }
  html = convert_checkbox_lists(html);
  std::vector<std::string> problems;
  if (html.find("&lt;ac:") != std::string::npos || html.find("&lt;ri:") != std::string::npos) {
    problems.emplace_back(kEscapedMessage);
  }
  if (!ctx.allow_lossy && !problems.empty()) {
    std::string message;
    for (const std::string& p : problems) {
      if (!message.empty()) message += "; ";
      message += p;
    }
    return Error(std::move(message));
  }
  return std::string(text::trim(html));
}

}  // namespace

std::string Context::xml_token(std::size_t index) const {
  return token(dialect::kXmlPlaceholderPrefix, depth, index);
}
std::string Context::macro_token(std::size_t index) const {
  return token(dialect::kMacroPlaceholderPrefix, depth, index);
}
std::string Context::layout_token(std::size_t index) const {
  return token(dialect::kLayoutPlaceholderPrefix, depth, index);
}

Result<std::string> convert_nested(std::string_view markdown, const Context& parent) {
  Context ctx;
  ctx.allow_lossy = parent.allow_lossy;
  ctx.depth = parent.depth + 1;
  return run(markdown, ctx);
}

}  // namespace velmora::push

namespace velmora {

Result<std::string> markdown_to_storage(std::string_view markdown, bool allow_lossy) {
  push::Context ctx;
  ctx.allow_lossy = allow_lossy;
  return push::run(markdown, ctx);
}

}  // namespace velmora
