#include "downwrite/images.h"

#include "downwrite/dummy.h"

#include <cstdint>

namespace downwrite {

std::string fragment_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 16);
  for (char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    const bool encode = b < 0x20 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`' || b >= 0x7F;
    if (encode) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

namespace {

// A line break would let Markdown read the next line on its own (a tag
// there starts a block of HTML); shown, it is white space like a space.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

void ImgHandler::handle(const Node& node, StructuredPrinter& printer) {
  // Size, alignment, a style and any other attribute but the source, text
  // and title have no Markdown form: the image stays HTML, in its line.
  const GumboVector& attrs = node.v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const std::string_view name = static_cast<const GumboAttribute*>(attrs.data[i])->name;
    if (name != "src" && name != "alt" && name != "title") {
      IdentityHandler().handle(node, printer);
      return;
    }
  }
  std::string target = get_tag_attr(node, "src").value_or("");
  if (target.find(' ') != std::string::npos) target = fragment_percent_encode(target);
  std::string title;
  // Escaped so that a bracket or quote in them does not end the image early.
  if (auto t = get_tag_attr(node, "title")) title = " \"" + backslash_escaped(one_line(*t), "\"") + "\"";
  const std::string bare = backslash_escaped(one_line(get_tag_attr(node, "alt").value_or("")), "[]");
  // A "<" that could open a tag is escaped, as the storage converter does.
  std::string alt;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    const char next = i + 1 < bare.size() ? bare[i + 1] : '\0';
    if (bare[i] == '<' && ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' ||
                           next == '!' || next == '?')) {
      alt += '\\';
    }
    alt += bare[i];
  }
  printer.append_str("![" + alt + "](" + markdown_destination(target) + title + ")");
}

}  // namespace downwrite
