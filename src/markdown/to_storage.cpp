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

void restore(std::string& html, const std::vector<std::string>& fragments,
             const std::function<std::string(std::size_t)>& token_of) {
  for (std::size_t n = fragments.size(); n-- > 0;) {
    const std::string t = token_of(n);
    if (html.find(t) == std::string::npos) continue;
    html = text::replace_all(html, "<p>" + t + "</p>", fragments[n]);
    html = text::replace_all(html, t, fragments[n]);
  }
}

Result<std::string> run(std::string_view markdown, Context& ctx) {
  VM_TRY(step1, convert_layout_sections(markdown, ctx));
  VM_TRY(step2, convert_admonition_fences(step1, ctx));
  VM_TRY(step3, convert_macro_fences(step2, ctx));
  VM_TRY(step4, convert_expand_fences(step3, ctx));
  VM_TRY(step5, convert_code_fences(step4, ctx));
  VM_TRY(step6, convert_noformat_fences(step5, ctx));
  std::string step7 = stash_raw_storage_blocks(step6, ctx);
  std::string html = render_commonmark(step7);
  restore(html, ctx.raw_xml, [&](std::size_t n) { return ctx.xml_token(n); });
  restore(html, ctx.layouts, [&](std::size_t n) { return ctx.layout_token(n); });
  restore(html, ctx.macros, [&](std::size_t n) { return ctx.macro_token(n); });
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
