// Raw storage blocks, checkbox lists and layout cells on push.
#include "markdown/dialect.h"
#include "markdown/push/internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace velmora::push {
namespace {

constexpr std::string_view kTag = dialect::kStorageFenceTag;
constexpr std::string_view kOpener = "```velmora-storage";
static_assert(kOpener.substr(3) == kTag);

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

bool raw_storage_blocks_may_change(std::string_view text) {
  return text.find(kOpener) != std::string_view::npos;
}

namespace {

// The first line from `from` on that starts at the margin with a raw block's
// closing run: three backticks close on a longer run too, a longer fence
// only on a run of its own length. Lines past the end when none does.
std::size_t margin_close(const std::vector<std::string_view>& lines, std::size_t from, std::size_t length) {
  for (std::size_t j = from; j < lines.size(); ++j) {
    if (!lines[j].starts_with('`')) continue;
    const std::size_t run = dialect::leading_run(lines[j], '`');
    if (length == 3 ? run >= 3 : run == length) return j;
  }
  return lines.size();
}

// What follows a closing line's run: nothing but blanks on a closing line.
std::string_view after_close(std::string_view line, std::size_t length) {
  return line.substr(length == 3 ? dialect::leading_run(line, '`') : length);
}

// The list items open at a line, taken only for an opening line indented
// four spaces or more (most stand three in at most, where a block may
// always open): the lines before it are taken then, but for code blocks and
// the raw blocks taken out.
class LazyItemColumns {
 public:
  LazyItemColumns(const std::vector<std::string_view>& lines, const CodeFences& fences)
      : lines_(lines), fences_(fences) {}

  bool block_may_open(std::size_t line, std::size_t indent) {
    if (indent <= 3) return true;
    std::size_t spaces = 0;
    while (fed_ < line) {
      if (next_skipped_ < skipped_.size() && skipped_[next_skipped_].first <= fed_) {
        // The opening line is the item's (or the text's) own.
        if (skipped_[next_skipped_].first == fed_) columns_.take(lines_[fed_], spaces);
        fed_ = std::max(fed_, skipped_[next_skipped_++].second);
        continue;
      }
      if (const std::optional<std::size_t> last = fences_.closing_line(fed_)) {
        fed_ = *last + 1;
        continue;
      }
      columns_.take(lines_[fed_++], spaces);
    }
    if (fed_ == line) columns_.take(lines_[fed_++], spaces);
    return columns_.block_may_open(indent);
  }
  // Lines [first, end) were a raw block, opened on the first.
  void skip(std::size_t first, std::size_t end) {
    if (end > fed_) skipped_.emplace_back(first, end);
  }

 private:
  const std::vector<std::string_view>& lines_;
  const CodeFences& fences_;
  ItemColumns columns_;
  std::size_t fed_ = 0, next_skipped_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> skipped_;
};

}  // namespace

Result<std::string> stash_raw_storage_blocks(std::string_view text, Context& ctx) {
  if (!raw_storage_blocks_may_change(text)) return std::string(text);
  const std::vector<std::string_view> lines = split_lines(text);
  const CodeFences fences(lines);
  LazyItemColumns columns(lines, fences);
  auto begin_of = [&](std::size_t k) { return static_cast<std::size_t>(lines[k].data() - text.data()); };
  auto end_of = [&](std::size_t k) { return begin_of(k) + lines[k].size(); };
  auto fail = [&](std::string message, std::size_t line) {
    return located(Error(std::move(message)), ctx, text, line);
  };
  constexpr std::string_view kUnterminated = "unterminated velmora storage block";
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;  // the first line not yet passed
  for (std::size_t search = text.find(kOpener); search != std::string_view::npos && i < lines.size();
       search = i < lines.size() ? text.find(kOpener, begin_of(i)) : std::string_view::npos) {
    // Up to the opener's line; a code block opened on an earlier line that
    // is still open holds it as its text.
    bool in_code = false;
    while (i + 1 < lines.size() && begin_of(i + 1) <= search) {
      const std::optional<std::size_t> last = fences.closing_line(i);
      i = last ? *last + 1 : i + 1;
      if (last && begin_of(*last) > search) {
        in_code = true;
        break;
      }
    }
    if (in_code || i >= lines.size()) continue;
    const std::string_view line = lines[i];
    const std::size_t found = search - begin_of(i);
    // A longer run of backticks before the tag opens a longer fence; only
    // white space may follow the tag.
    std::size_t fence = found;
    while (fence > 0 && line[fence - 1] == '`') --fence;
    const std::size_t length = found + 3 - fence;
    const bool opener = text::is_blank(line.substr(found + kOpener.size()));
    // Where a block starts: after the indentation, block-quote markers and
    // list markers in front of it.
    const std::size_t at = static_cast<std::size_t>(strip_containers(line, true).data() - line.data());
    if (fence == at && dialect::is_collapsed_fence(line.substr(at))) {
      return fail(fmt::format("the opening and closing lines of a velmora storage block stand on one line: {}",
                              text::trim(line)),
                  i);
    }
    if (!opener || fence != at || !columns.block_may_open(i, leading_spaces(line))) {
      // The info text of a code block's opening line ("~~~sh
      // ```velmora-storage"), or text: never a raw block. Where a closing
      // line follows, older releases read one there, in a line of text.
      const std::optional<std::size_t> last = fences.closing_line(i);
      if (last && fence != at) {
        i = *last + 1;
        continue;
      }
      // An opening line indented as code after a blank line is that code's.
      const bool indented_code = fence == at && (i == 0 || text::is_blank(lines[i - 1]));
      if (opener && !indented_code && margin_close(lines, i + 1, length) < lines.size()) {
        return fail(
            "a raw storage block opens on a line of its own: ```velmora-storage stands at the start of its line "
            "(after at most three spaces, a list item's marker or a block quote's `>`)",
            i);
      }
      i = last ? *last + 1 : i + 1;
      continue;
    }
    // Opened after a list item's marker, an indentation or a block quote's
    // marker, a fence that closes inside that container is its code, as
    // CommonMark reads it; closed at the margin, it is the container's
    // storage, as pull writes an item kept as storage.
    if (at > 0) {
      if (const std::optional<std::size_t> last = fences.closing_line(i); last && !lines[*last].starts_with('`')) {
        i = *last + 1;
        continue;
      }
    }
    // Blank lines right after the tag line are not part of the XML.
    std::size_t xml_first = i + 1;
    while (xml_first < lines.size() && text::is_blank(lines[xml_first])) ++xml_first;
    if (xml_first >= lines.size()) return fail(std::string(kUnterminated), i);
    std::size_t close = xml_first;
    std::string_view xml;
    if (margin_close(lines, xml_first, length) == xml_first) {
      // The closing line right after the blank lines: no raw block when the
      // tag line is directly followed by it (a code block of that
      // language), an empty fragment of the last blank line otherwise.
      if (xml_first == i + 1) {
        i = xml_first + 1;
        continue;
      }
      xml = lines[xml_first - 1];
    } else {
      close = margin_close(lines, xml_first + 1, length);
      if (close >= lines.size()) return fail(std::string(kUnterminated), i);
      xml = text.substr(begin_of(xml_first), end_of(close - 1) - begin_of(xml_first));
    }
    if (!text::is_blank(after_close(lines[close], length))) {
      return fail(fmt::format("{} (text follows its closing {} on the same line)", kUnterminated,
                              std::string(length, '`')),
                  close);
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, begin_of(i) + fence - copied));
    const std::string token = ctx.xml_token(ctx.raw_xml.size());
    out += token;
    ctx.raw_xml.emplace_back(xml);
    note_token_lines(ctx, token, text.substr(begin_of(i) + fence, end_of(close) - begin_of(i) - fence));
    copied = end_of(close);
    columns.skip(i, close + 1);
    i = close + 1;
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
