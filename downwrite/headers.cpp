#include "downwrite/headers.h"

namespace downwrite {

// "#" marks as many as the level, as the storage converter writes headings.
void HeaderHandler::handle(const Node& node, StructuredPrinter& printer) {
  header_tag_ = node_name(node);
  printer.append_str("\n\n");
  marks_at_ = printer.markdown.size();
  printer.append_str(std::string(static_cast<std::size_t>(header_tag_[1] - '0'), '#'));
  printer.append_str(" ");
  content_start_ = printer.markdown.size();
}

void HeaderHandler::after_handle(StructuredPrinter& printer) {
  std::string& md = printer.markdown;
  if (content_start_ > md.size()) return;
  std::size_t end = md.size();
  while (end > content_start_ && (md[end - 1] == '\n' || md[end - 1] == ' ')) --end;
  std::size_t begin = content_start_;
  while (begin < end && (md[begin] == '\n' || md[begin] == ' ')) ++begin;
  if (md.find('\n', begin) < end) {
    // Blocks inside (the parser lets paragraphs and tables into a heading
    // left open): a heading holds one line, and a rule under the text
    // would add one. The content stays, without the marks.
    md.erase(marks_at_, content_start_ - marks_at_);
    // Its text now starts a line: what it escaped nowhere but there is
    // escaped now.
    std::size_t at = marks_at_;
    while (at < md.size() && (md[at] == ' ' || md[at] == '\n')) ++at;
    std::size_t digits = at;
    while (digits < md.size() && digits - at < 9 && md[digits] >= '0' && md[digits] <= '9') ++digits;
    if (at < md.size() && std::string_view("=>+-#").find(md[at]) != std::string_view::npos) {
      md.insert(at, "\\");
    } else if (digits > at && digits < md.size() && (md[digits] == '.' || md[digits] == ')')) {
      md.insert(digits, "\\");
    }
    printer.append_str("\n\n");
    return;
  }
  md.resize(end);
  if (begin == end) {
    md.resize(content_start_ - 1);  // "##" alone is an empty heading
  } else {
    md.erase(content_start_, begin - content_start_);
    // A closing run of "#" would be read as the heading's end.
    if (md.back() == '#') {
      std::size_t run = md.size();
      while (run > content_start_ && md[run - 1] == '#') --run;
      if (run == content_start_ || md[run - 1] == ' ') md.insert(run, "\\");
    }
  }
  printer.append_str("\n\n");
}

}  // namespace downwrite
