#include "downwrite/lists.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace downwrite {

namespace {

bool is_list_name(std::string_view name) { return name == "ul" || name == "ol" || name == "menu"; }

// The innermost enclosing list, or nothing.
const std::string* innermost_list(const std::vector<std::string>& open_tags) {
  for (auto it = open_tags.rbegin(); it != open_tags.rend(); ++it) {
    if (is_list_name(*it)) return &*it;
  }
  return nullptr;
}

// The number a "start" attribute gives a list, when Markdown can write it.
std::optional<unsigned long> start_number(const std::string& start) {
  if (start.empty() || start.size() > 9 || start.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::stoul(start);
}

}  // namespace

std::vector<std::string> find_enclosing_list(const std::vector<std::string>& open_tags) {
  std::vector<std::string> lists;
  for (auto it = open_tags.rbegin(); it != open_tags.rend(); ++it) {
    if (is_list_name(*it)) lists.push_back(*it);
  }
  return lists;
}

void ListHandler::handle(const Node& node, StructuredPrinter& printer) {
  printer.append_str("\n");
  // A top-level list stands after an empty line; a nested one follows its
  // item, but for one that starts at another number than 1, which cannot
  // interrupt the item's text.
  const std::optional<std::string> start = node_name(node) == "ol" ? get_tag_attr(node, "start") : std::nullopt;
  if (innermost_list(printer.open_tags) == nullptr || (start && start_number(*start) && *start_number(*start) != 1))
    printer.append_str("\n");
  // The element before it, when a list of its kind, ended last of all lists.
  const std::vector<std::string>& siblings = printer.children_at(printer.open_tags.size());
  const bool after_its_kind = !siblings.empty() && siblings.back() == node_name(node);
  printer.list_alternates.push_back(after_its_kind && !printer.last_list_alternate);
}

void ListHandler::after_handle(StructuredPrinter& printer) {
  if (!printer.list_alternates.empty()) {
    printer.last_list_alternate = printer.list_alternates.back();
    printer.list_alternates.pop_back();
  }
  printer.append_str("\n\n");
}

void ListItemHandler::handle(const Node& node, StructuredPrinter& printer) {
  const std::string* list = innermost_list(printer.open_tags);
  if (list == nullptr) return;
  in_list_ = true;
  list_tag_ = *list;
  if (printer.markdown.empty() || printer.markdown.back() != '\n') printer.append_str("\n");
  first_ = printer.children_at(printer.open_tags.size()).empty();
  marker_at_ = printer.markdown.size();
  // As the storage converter writes lists: every ordered item "1." but the
  // first of a list that starts elsewhere, which takes its number; every
  // other item "-", so a page pulled either way reads the same.
  const bool alternate = !printer.list_alternates.empty() && printer.list_alternates.back();
  const std::string_view delimiter = alternate ? ") " : ". ";
  std::string marker = list_tag_ == "ol" ? "1" + std::string(delimiter) : alternate ? "* " : "- ";
  if (first_ && list_tag_ == "ol" && node.parent != nullptr && node_name(*node.parent) == "ol") {
    if (std::optional<std::string> start = get_tag_attr(*node.parent, "start")) {
      if (std::optional<unsigned long> n = start_number(*start)) marker = std::to_string(*n) + std::string(delimiter);
    }
  }
  indent_ = marker.size();
  printer.append_str(marker);
  content_start_ = printer.markdown.size();
}

void ListItemHandler::after_handle(StructuredPrinter& printer) {
  if (!in_list_) return;
  const std::size_t indent = indent_;
  std::string& md = printer.markdown;
  if (content_start_ > md.size()) return;
  std::size_t first = content_start_;
  while (first < md.size() && (md[first] == '\n' || md[first] == ' ')) ++first;
  if (first == md.size()) {
    md.resize(content_start_);
    // Right under a line of text, an empty first item would underline it
    // as a heading ("-") or join it ("1."): a blank line sets it apart.
    if (first_ && marker_at_ >= 2 && md[marker_at_ - 1] == '\n') {
      const std::size_t above = md.rfind('\n', marker_at_ - 2);
      const std::size_t from = above == std::string::npos ? 0 : above + 1;
      if (md.find_first_not_of(' ', from) < marker_at_ - 1) md.insert(marker_at_, "\n");
    }
    return;
  }
  // The content's first byte stays on the marker line; every later line is
  // indented under the marker.
  std::string body;
  body.reserve(md.size() - first + 64);
  body.push_back(md[first]);
  for (std::size_t i = first + 1; i < md.size(); ++i) {
    body.push_back(md[i]);
    if (md[i] == '\n') body.append(indent, ' ');
  }
  md.resize(content_start_);
  md += body;
}

}  // namespace downwrite
