// Checkbox lists and layout cells on push.
#include "markdown/dialect.h"
#include "markdown/push/internal.h"
#include "markdown/push/wide.h"
#include "markdown/text_util.h"

#include <re2/re2.h>

namespace velmora::push {
namespace {

// The ID and UUID marker at the end of a task's text (inside the paragraph
// of a loose list), written as the task's first elements; gives the text
// without it.
std::string take_task_marker(std::string_view body, std::string& out, std::string* list_id = nullptr) {
  std::string_view text = body;
  const bool paragraph = text.ends_with("</p>");
  if (paragraph) text.remove_suffix(4);
  if (!text.ends_with(dialect::kTaskMarkerClose)) return std::string(body);
  const std::size_t open = text.rfind(dialect::kTaskMarkerOpen);
  if (open == std::string_view::npos) return std::string(body);
  const std::optional<dialect::TaskMarker> marker = dialect::parse_task_marker(text.substr(open));
  if (!marker || (!marker->list.empty() && list_id == nullptr)) return std::string(body);
  const bool in_span = marker->in_span;
  const std::string_view id = marker->id, uuid = marker->uuid;
  if (!marker->list.empty()) *list_id = std::string(marker->list);
  out += "<ac:task-id>" + std::string(id) + "</ac:task-id>";
  if (!uuid.empty()) out += "<ac:task-uuid>" + std::string(uuid) + "</ac:task-uuid>";
  const std::string_view task_text = trim_trailing_ascii_blanks(text.substr(0, open));
  if (in_span && !paragraph) return "<span>" + std::string(task_text) + "</span>";
  return std::string(task_text) + (paragraph ? "</p>" : "");
}

}  // namespace

namespace {

// A task's body: its text and, after it, the task list nested under it.
std::string task_body_with_nested(std::string_view b, std::string& tasks, std::string* list_id) {
  constexpr std::string_view kNested = "\n<ac:task-list>";
  const std::size_t nested = b.ends_with("</ac:task-list>") ? b.find(kNested) : std::string_view::npos;
  if (nested == std::string_view::npos) return take_task_marker(b, tasks, list_id);
  return std::string(trim_trailing_ascii_blanks(take_task_marker(b.substr(0, nested), tasks))) +
         std::string(b.substr(nested + 1));
}

// One checkbox item at the start of `text`, as the pattern
// `<li>\s*<input([^>]*)type="checkbox"([^>]*)/?>\s*(.*?)\s*</li>` reads it:
// its input's attributes before and after the type, its text, and its size.
struct CheckboxItem {
  std::string_view before, after, body;
  std::size_t size = 0;
};

// The pattern's white space (`\s`): space, tab, line feed, form feed and
// carriage return.
constexpr std::string_view kSpace = " \t\n\f\r";

// Where `text` holds something other than the pattern's white space, from
// `pos` on.
std::size_t past_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && kSpace.find(text[pos]) != std::string_view::npos) ++pos;
  return pos;
}

std::optional<CheckboxItem> checkbox_item(std::string_view text) {
  // The input ends at its first ">", and the lazy text at the first "</li>"
  // after it: the item matches when "<li>" and white space come before the
  // input and its attributes name the type, and the parts follow from where
  // they must lie.
  constexpr std::string_view kItem = "<li>", kInput = "<input", kType = "type=\"checkbox\"", kClose = "</li>";
  const std::size_t input = text.find(kInput);
  const std::size_t gt = input == std::string_view::npos ? input : text.find('>', input);
  const std::size_t close = gt == std::string_view::npos ? gt : text.find(kClose, gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  CheckboxItem item;
  item.size = close + kClose.size();
  if (!text.starts_with(kItem) || past_space(text, kItem.size()) != input) return std::nullopt;
  // The greedy attributes before the type take all but its last mention.
  const std::string_view attributes = text.substr(input + kInput.size(), gt - input - kInput.size());
  const std::size_t type = attributes.rfind(kType);
  if (type == std::string_view::npos) return std::nullopt;
  item.before = attributes.substr(0, type);
  item.after = attributes.substr(type + kType.size());
  std::string_view body = text.substr(gt + 1, close - gt - 1);
  const std::size_t first = body.find_first_not_of(kSpace);
  item.body = first == std::string_view::npos ? std::string_view()
                                                : body.substr(first, body.find_last_not_of(kSpace) + 1 - first);
  return item;
}

// The task list of one rendered list ("<ul>" to its "</ul>") whose items
// are all checkbox items, one after another with nothing else between them
// and no list or item inside an item's body (a task list already made of a
// nested one aside): a list that mixes in ordinary items or nests other
// lists stays as rendered, so no item is lost or cut apart.
std::optional<std::string> task_list_of(std::string_view list) {
  static const RE2::Options options = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }();
  static const RE2 list_pattern(
      "(?s)<ul>\\s*((?:<li>\\s*<input[^>]*type=\"checkbox\"[^>]*/?>\\s*.*?</li>\\s*)+)</ul>", options);
  // Whether it matches needs no capture, which the DFA alone answers; the
  // items are then what lies between the white space after "<ul>" and the
  // final "</ul>". Most lists are no task list from their first item on,
  // which is told without the pattern.
  const std::size_t first_item = past_space(list, 4);
  if (list.compare(first_item, 4, "<li>") != 0 || list.compare(past_space(list, first_item + 4), 6, "<input") != 0)
    return std::nullopt;
  if (!RE2::FullMatch(re2::StringPiece(list.data(), list.size()), list_pattern)) return std::nullopt;
  std::string tasks, list_id;
  re2::StringPiece rest(list.data() + first_item, list.size() - 5 - first_item);
  std::size_t count = 0;
  while (!rest.empty()) {
    std::size_t lead = 0;
    while (lead < rest.size() && text::white_space_at(std::string_view(rest.data(), rest.size()), lead)) {
      lead += text::white_space_at(std::string_view(rest.data(), rest.size()), lead);
    }
    rest.remove_prefix(lead);
    if (rest.empty()) break;
    const std::optional<CheckboxItem> item = checkbox_item(std::string_view(rest.data(), rest.size()));
    if (!item) return std::nullopt;
    rest.remove_prefix(item->size);
    const std::string_view b = item->body, before = item->before, after = item->after;
    if (dialect::task_text_holds_list_tags(b)) return std::nullopt;
    const std::string attributes = std::string(before) + " " + std::string(after);
    tasks += "<ac:task>";
    // The pattern took the ASCII white space around the text; a no-break
    // space at its edge is text.
    const std::string text_only = task_body_with_nested(b, tasks, count == 0 ? &list_id : nullptr);
    tasks += "<ac:task-status>";
    tasks += attributes.find("checked") != std::string::npos ? "complete" : "incomplete";
    tasks += "</ac:task-status><ac:task-body>";
    tasks += text_only;
    tasks += "</ac:task-body></ac:task>";
    ++count;
  }
  if (count == 0) return std::nullopt;
  if (!list_id.empty()) return "<ac:task-list ac:task-list-id=\"" + list_id + "\">" + tasks + "</ac:task-list>";
  return "<ac:task-list>" + tasks + "</ac:task-list>";
}

}  // namespace

// Looked for by its `x"`, which little other HTML holds.
bool checkbox_lists_may_change(std::string_view html) { return wide::holds(html, "type=\"checkbox\"", 13); }

std::string convert_checkbox_lists(std::string_view html) {
  if (!checkbox_lists_may_change(html)) return std::string(html);
  // One pass, each list at its "</ul>": a task list nested in a task's body
  // is converted before the list around it, which then holds no other list.
  constexpr std::string_view kOpen = "<ul>", kClose = "</ul>";
  std::string out;
  out.reserve(html.size());
  std::vector<std::size_t> open;  // where each open list starts in `out`
  std::size_t i = 0;
  // The next start and end tag, each found again only once passed: the
  // other lies after the one passed.
  std::size_t o = html.find(kOpen), c = html.find(kClose);
  while (i < html.size()) {
    if (o == std::string_view::npos && c == std::string_view::npos) break;
    if (o < c) {
      out.append(html.substr(i, o - i));
      open.push_back(out.size());
      out += kOpen;
      i = o + kOpen.size();
      o = html.find(kOpen, i);
      continue;
    }
    out.append(html.substr(i, c + kClose.size() - i));
    i = c + kClose.size();
    c = html.find(kClose, i);
    if (open.empty()) continue;
    const std::size_t start = open.back();
    open.pop_back();
    if (std::optional<std::string> tasks = task_list_of(std::string_view(out).substr(start))) {
      out.resize(start);
      out += *tasks;
    }
  }
  out.append(html.substr(i));
  return out;
}

Result<std::vector<std::string>> render_layout_cells(const std::vector<std::string>& cells,
                                                     const Context& ctx) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (const std::string& cell : cells) {
    VM_TRY(storage, convert_nested(cell, ctx));
    out.push_back("<ac:layout-cell>" + storage + "</ac:layout-cell>");
  }
  return out;
}

}  // namespace velmora::push
