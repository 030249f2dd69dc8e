// Raw storage blocks, checkbox lists and layout cells on push.
#include "markdown/dialect.h"
#include "markdown/push_internal.h"
#include "markdown/text_util.h"

#include <re2/re2.h>

namespace velmora::push {
namespace {

constexpr std::string_view kTag = dialect::kStorageFenceTag;
constexpr std::string_view kOpener = "```velmora-storage";
static_assert(kOpener.substr(3) == kTag);

struct RawBlock {
  std::size_t begin = 0, end = 0;        // the whole block
  std::size_t xml_begin = 0, xml_end = 0;
};

// A closing fence of `length` backticks at a line start at or after `from`
// (the position of its "\n"); three backticks close whatever follows them on
// their line, a longer fence only a run of exactly its length.
std::size_t find_close(std::string_view text, std::size_t from, std::size_t length) {
  const std::string needle = "\n" + std::string(length, '`');
  std::size_t q = from;
  while ((q = text.find(needle, q)) != std::string_view::npos) {
    const std::size_t after = q + needle.size();
    if (length == 3 || after >= text.size() || text[after] != '`') return q;
    ++q;
  }
  return std::string_view::npos;
}

// The block whose tag starts at `tag` (just after the backticks that begin at
// `fence` and run `length` long): white space after the tag up to a line
// break, then the XML up to the closing fence. Blank lines directly after the
// tag line are not part of the XML.
std::optional<RawBlock> read_block(std::string_view text, std::size_t fence, std::size_t length) {
  std::size_t pos = fence + length + kTag.size();
  std::size_t last_newline = std::string_view::npos, previous_newline = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t w = text::white_space_at(text, pos);
    if (w == 0) break;
    if (text[pos] == '\n') {
      previous_newline = last_newline;
      last_newline = pos;
    }
    pos += w;
  }
  if (last_newline == std::string_view::npos) return std::nullopt;
  const std::string_view fence_text(text.data() + fence, length);
  RawBlock block;
  block.begin = fence;
  if (text.substr(last_newline + 1, length) == fence_text &&
      (length == 3 || last_newline + 1 + length >= text.size() || text[last_newline + 1 + length] != '`')) {
    // The closing fence directly after the white space: an empty fragment
    // when a blank line lies between, no raw block when the tag line is
    // directly followed by it.
    if (previous_newline == std::string_view::npos) return std::nullopt;
    block.xml_begin = previous_newline + 1;
    block.xml_end = last_newline;
    block.end = last_newline + 1 + length;
    return block;
  }
  std::size_t close = find_close(text, last_newline + 1, length);
  if (close == std::string_view::npos) return std::nullopt;
  block.xml_begin = last_newline + 1;
  block.xml_end = close;
  block.end = close + 1 + length;
  return block;
}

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
  const std::size_t from = open + dialect::kTaskMarkerOpen.size();
  std::string_view words = text.substr(from, text.size() - dialect::kTaskMarkerClose.size() - from);
  const bool in_span = words.ends_with(" " + std::string(dialect::kTaskMarkerInSpan));
  if (in_span) words.remove_suffix(dialect::kTaskMarkerInSpan.size() + 1);
  std::string_view list;
  if (const std::size_t at = words.rfind(" " + std::string(dialect::kTaskMarkerList)); at != std::string_view::npos) {
    list = words.substr(at + 1 + dialect::kTaskMarkerList.size());
    if (list_id == nullptr || !dialect::is_task_marker_word(list)) return std::string(body);
    words = words.substr(0, at);
  }
  const std::size_t space = words.find(' ');
  const std::string_view id = words.substr(0, space);
  const std::string_view uuid = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
  if (!dialect::is_task_marker_word(id) || (space != std::string_view::npos && !dialect::is_task_marker_word(uuid))) {
    return std::string(body);
  }
  if (!list.empty()) *list_id = std::string(list);
  out += "<ac:task-id>" + std::string(id) + "</ac:task-id>";
  if (!uuid.empty()) out += "<ac:task-uuid>" + std::string(uuid) + "</ac:task-uuid>";
  const std::string_view task_text = trim_trailing_ascii_blanks(text.substr(0, open));
  if (in_span && !paragraph) return "<span>" + std::string(task_text) + "</span>";
  return std::string(task_text) + (paragraph ? "</p>" : "");
}

}  // namespace

bool raw_storage_blocks_may_change(std::string_view text) {
  return text.find(kOpener) != std::string_view::npos;
}

std::string stash_raw_storage_blocks(std::string_view text, Context& ctx) {
  const std::string_view opener = kOpener;
  if (!raw_storage_blocks_may_change(text)) return std::string(text);
  const std::vector<std::string_view> lines = split_lines(text);
  const CodeFences fences(lines);
  auto begin_of = [&](std::size_t k) { return static_cast<std::size_t>(lines[k].data() - text.data()); };
  std::size_t next_line = 0;  // the first line not yet looked at as a code block's opening
  std::string out;
  std::size_t copied = 0, search = 0;
  while ((search = text.find(opener, search)) != std::string_view::npos) {
    // A code block opened on an earlier line that is still open holds the
    // opener as its text.
    bool in_code = false;
    while (!in_code && next_line + 1 < lines.size() && begin_of(next_line + 1) <= search) {
      const std::optional<std::size_t> last = fences.closing_line(next_line);
      next_line = last ? *last + 1 : next_line + 1;
      if (last && begin_of(*last) > search) {
        in_code = true;
        search = begin_of(*last);
      }
    }
    if (in_code) continue;
    // A longer run of backticks before the tag opens a longer fence.
    std::size_t fence = search;
    while (fence > copied && text[fence - 1] == '`') --fence;
    // On the line that opens a code block, after its own fence, the opener
    // is the block's info string ("~~~sh ```velmora-storage"): the block
    // holds what follows as its text. Right after a list item's marker, an
    // opener closed at the margin is a raw block of the item, as pull writes
    // an item kept as storage; closed in the item, it is the item's code.
    if (next_line < lines.size() && begin_of(next_line) <= search &&
        begin_of(next_line) + leading_spaces(lines[next_line]) < fence) {
      const std::optional<std::size_t> last = fences.closing_line(next_line);
      const bool item_raw_block =
          last && lines[*last].starts_with('`') &&
          static_cast<std::size_t>(strip_containers(lines[next_line], false).data() - text.data()) == fence;
      if (last && !item_raw_block) {
        next_line = *last + 1;
        search = begin_of(*last);
        continue;
      }
    }
    const std::size_t length = search + 3 - fence;
    std::optional<RawBlock> block = read_block(text, fence, length);
    if (!block) {
      search += 1;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, block->begin - copied));
    const std::string token = ctx.xml_token(ctx.raw_xml.size());
    out += token;
    ctx.raw_xml.emplace_back(text.substr(block->xml_begin, block->xml_end - block->xml_begin));
    note_token_lines(ctx, token, text.substr(block->begin, block->end - block->begin));
    copied = search = block->end;
    while (next_line < lines.size() && begin_of(next_line) < block->end) ++next_line;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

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

bool checkbox_lists_may_change(std::string_view html) { return text::contains(html, "type=\"checkbox\""); }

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
