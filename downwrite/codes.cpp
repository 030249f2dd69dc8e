#include "downwrite/codes.h"

#include <algorithm>

namespace downwrite {

namespace {

std::size_t longest_backtick_run(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The fence's language: the class's first word when it is a plain name;
// a backtick would make the line no fence, markup would be read as such.
std::string_view fence_language(std::string_view cls) {
  const std::size_t end = cls.find_first_of(" \t\n\r\f");
  std::string_view word = cls.substr(0, end);
  for (char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("+#.-_").find(c) != std::string_view::npos;
    if (!plain) return {};
  }
  return word;
}

}  // namespace

bool shows_as_pre(std::string_view tag) { return tag == "pre" || tag == "xmp" || tag == "listing"; }

void write_code_marks(std::string_view tag, StructuredPrinter& printer, const Node* node) {
  if (tag == "pre") {
    if (node == nullptr) {
      printer.append_str("\n```\n\n");
      return;
    }
    printer.append_str("\n\n```");
    if (const GumboVector* kids = node_children(*node)) {
      for (unsigned i = 0; i < kids->length; ++i) {
        const Node& child = *static_cast<const Node*>(kids->data[i]);
        if (!is_element(child) || node_name(child) != "code") continue;
        if (auto cls = get_tag_attr(child, "class")) printer.append_str(fence_language(*cls));
        break;
      }
    }
    printer.append_str("\n");
  } else if (tag == "code") {
    printer.append_str("`");
  }
}

void CodeHandler::handle(const Node& node, StructuredPrinter& printer) {
  code_tag_ = node_name(node);
  if (shows_as_pre(code_tag_)) code_tag_ = "pre";
  marks_at_ = printer.markdown.size();
  write_code_marks(code_tag_, printer, &node);
  content_start_ = printer.markdown.size();
}

void CodeHandler::after_handle(StructuredPrinter& printer) {
  std::string& md = printer.markdown;
  if (content_start_ > md.size() || marks_at_ > content_start_) return;
  const std::string_view content(md.data() + content_start_, md.size() - content_start_);
  if (code_tag_ == "pre") {
    // A line of the text that starts with as many backticks as the fence
    // would close it: the fence is longer than any run inside.
    const std::size_t extra = longest_backtick_run(content) < 3 ? 0 : longest_backtick_run(content) - 2;
    write_code_marks(code_tag_, printer, nullptr);
    if (extra > 0) {
      md.insert(md.size() - 2, std::string(extra, '`'));
      md.insert(marks_at_ + 2, std::string(extra, '`'));  // after the "\n\n"
    }
    return;
  }
  if (code_tag_ != "code") return;
  // A code span holds one line: blocks inside the element (a list, a
  // fence) would end it early and leave its unescaped text to be read as
  // Markdown and HTML. Inside it a line break reads as a space anyway.
  for (std::size_t i = content_start_; i < md.size(); ++i) {
    if (md[i] == '\n' || md[i] == '\r') md[i] = ' ';
  }
  if (content.empty()) {
    // Two backticks alone are text, not an empty code span.
    md.erase(marks_at_, content_start_ - marks_at_);
    return;
  }
  // The marks are longer than any run of backticks inside; a space pads a
  // backtick at either edge, and a space at both edges, which the reader
  // strips once.
  const std::size_t run = longest_backtick_run(content) + 1;
  const bool pad = content.front() == '`' || content.back() == '`' ||
                   (content.front() == ' ' && content.back() == ' ' &&
                    content.find_first_not_of(' ') != std::string_view::npos);
  const std::string marks(run, '`');
  md += pad ? " " + marks : marks;
  // Right after another span's marks these would lengthen them.
  const bool apart = marks_at_ > 0 && md[marks_at_ - 1] == '`';
  md.replace(marks_at_, content_start_ - marks_at_, (apart ? " " : "") + (pad ? marks + " " : marks));
}

}  // namespace downwrite
