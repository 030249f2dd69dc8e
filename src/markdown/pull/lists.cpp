// Lists and task lists on pull.
#include "markdown/dialect.h"
#include "markdown/pull/internal.h"
#include "markdown/text_util.h"

#include <algorithm>

namespace velmora::pull {
namespace {

// Continuation lines of an item (after a hard line break) are indented to
// the item's content, so they stay inside the item. Appended to `out`.
void append_continued(std::string& out, std::string_view text, std::size_t width) {
  std::size_t pos = 0;
  for (std::size_t line_end = text.find('\n'); line_end != std::string_view::npos; line_end = text.find('\n', pos)) {
    out.append(text, pos, line_end + 1 - pos);
    out.append(width, ' ');
    pos = line_end + 1;
  }
  out.append(text, pos);
}

// The markup of an element without blocks inside when inline conversion
// copies it as a paragraph does: its tags as written, its text spelt as
// CommonMark reads it back (a no-break space is "&nbsp;" whether the body
// holds the reference or the character, which is what push writes).
MaybeText copied_markup(NodeRef element, Source source) {
  if (element.has_ns() || has_block_child(element)) return std::nullopt;
  MaybeText inner = convert_inline_nodes(element, source);
  if (!inner || *inner != raw_inline(element, source)) return std::nullopt;
  return inner;
}

// Whether the element has no attributes but server bookkeeping (and
// `allowed`, an ac attribute) and, apart from blank text, only the given ac
// children, each at most once and in that order.
bool only_children(NodeRef element, std::initializer_list<std::string_view> names, std::string_view allowed = {}) {
  for (std::size_t i = 0; i < element.attribute_count(); ++i) {
    const storage::Attribute& a = element.attribute(i);
    if (a.local == "local-id") continue;
    if (allowed.empty() || a.local != allowed || a.ns == nullptr || *a.ns != dialect::kAcNamespace) return false;
  }
  auto next = names.begin();
  for (NodeRef c = element.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && text::is_blank(c.text())) continue;
    if (!c.is_element() || !c.has_ns() || c.ns() != dialect::kAcNamespace) return false;
    if (names.size() == 1 && c.local() == *names.begin()) continue;
    while (next != names.end() && *next != c.local()) ++next;
    if (next == names.end()) return false;
    ++next;
  }
  return true;
}

// The marker of a task's ID and UUID, empty without an ID; nothing when a
// value could not stay inside the comment.
std::optional<std::string> task_marker(NodeRef task) {
  NodeRef id = find_child_element(task, dialect::kAcNamespace, "task-id");
  NodeRef uuid = find_child_element(task, dialect::kAcNamespace, "task-uuid");
  if (!id) return uuid ? std::nullopt : std::optional<std::string>(std::string());
  auto word = [](NodeRef el) -> std::optional<std::string> {
    NodeRef first = el.first_child();
    if (!first || !first.is_text() || first.next_sibling() || !dialect::is_task_marker_word(first.text())) {
      return std::nullopt;
    }
    return std::string(first.text());
  };
  std::optional<std::string> id_text = word(id);
  if (!id_text) return std::nullopt;
  std::string out = " " + std::string(dialect::kTaskMarkerOpen) + *id_text;
  if (uuid) {
    std::optional<std::string> uuid_text = word(uuid);
    if (!uuid_text) return std::nullopt;
    out += " " + *uuid_text;
  }
  out += dialect::kTaskMarkerClose;
  return out;
}

bool is_macro(NodeRef node) { return is_ac(node, "structured-macro") || is_ac(node, "macro"); }

// Whether the inline content right before the node ends in white space; a
// macro before it shows as one thing, whatever its body ends in.
bool white_space_before(NodeRef node) {
  NodeRef before = node.prev_sibling();
  while (before && before.is_element() && !is_macro(before)) {
    NodeRef last;
    for (NodeRef c = before.first_child(); c; c = c.next_sibling()) last = c;
    before = last;
  }
  if (!before || !before.is_text() || before.text().empty()) return false;
  const char c = before.text().back();
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A block inside an item: every line but empty ones indented to the item's
// content, as CommonMark nests it there.
std::string indent_block(std::string_view block, std::size_t width) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    if (pos > 0) out += '\n';
    if (end > pos) out.append(width, ' ');
    out.append(block.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

namespace {

// What a list's marker line and its first item's marker say: the start, a
// type, a class and the items' ids.
struct ListHead {
  std::string first_marker;
  dialect::ListMarker marker;
};

// Nothing when an attribute of the list or of an item has no Markdown form.
std::optional<ListHead> list_head(NodeRef list, const std::vector<NodeRef>& items, bool ordered, bool nested) {
  // A list that starts at another number says so on its first item; nested,
  // such an item would run on as text of the item above, so there the start
  // goes on a marker line too. A start of 1 is what a list without one
  // shows, and push writes none for it: that start, a type and a class go
  // on the marker line before the list, nested ones indented into their
  // item. A style keeps the list's markup.
  ListHead head{ordered ? "1." : "-", {}};
  for (std::size_t i = 0; i < list.attribute_count(); ++i) {
    const storage::Attribute& a = list.attribute(i);
    if (a.local == "local-id") continue;
    if (a.ns != nullptr) return std::nullopt;
    if (ordered && a.local == "start") continue;
    if (ordered && a.local == "type") {
      head.marker.type = a.value;
    } else if (a.local == "class") {
      head.marker.list_class = text::trim(a.value);
      // Words joined by one space come back as written.
      if (head.marker.list_class != a.value || head.marker.list_class.find("  ") != std::string::npos) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (const std::string_view* start = ordered ? list.attr("start") : nullptr) {
    const bool number = text::is_short_number(*start) && (*start)[0] != '0';
    if (!number) return std::nullopt;
    if (*start == "1") {
      head.marker.start = *start;
    } else {
      head.first_marker = std::string(*start) + ".";
      if (nested) head.marker.start = *start;
    }
  }
  // An item's style or class has no Markdown form either; its id (other
  // tools write footnotes so) goes on the marker line.
  bool any_id = false;
  for (NodeRef item : items) {
    const std::string_view* id = item.attr("id");
    std::size_t attributes = 0;
    for (std::size_t i = 0; i < item.attribute_count(); ++i) {
      if (item.attribute(i).local != "local-id" || item.attribute(i).ns != nullptr) ++attributes;
    }
    if (attributes != (id != nullptr ? 1 : 0) || (id != nullptr && id->empty())) return std::nullopt;
    head.marker.item_ids.emplace_back(id != nullptr ? std::string(*id) : std::string());
    any_id = any_id || id != nullptr;
  }
  if (!any_id) head.marker.item_ids.clear();
  return head;
}

bool is_p(NodeRef c) { return c.is_element() && !c.has_ns() && c.local() == "p"; }

// Whether `c` is a storage element that no Markdown of an item holds: not a
// macro (a fence), and nothing inline either.
bool unwritten_storage(NodeRef c, Source source) {
  return c.is_element() && c.has_ns() && c.ns() == dialect::kAcNamespace && !is_macro(c) &&
         !convert_inline_nodes(c, source);
}
bool is_sublist(NodeRef c) { return c.is_element() && !c.has_ns() && (c.local() == "ul" || c.local() == "ol"); }
bool is_pre(NodeRef c) { return c.is_element() && !c.has_ns() && c.local() == "pre"; }

// Whether the items' text is in paragraphs (a loose list), with what the
// marker must say for it; nothing for a list that has no Markdown form.
std::optional<bool> list_looseness(const std::vector<NodeRef>& items, Source source, dialect::ListMarker& marker) {
  // Items whose text is in paragraphs are a loose list, where each
  // paragraph comes back as one. An item kept as storage comes back as
  // written in either.
  bool loose = false, tight = false;
  for (NodeRef item : items) {
    if (kept_as_storage(item, source)) continue;
    bool after_paragraph = false;
    for (NodeRef c = item.first_child(); c; c = c.next_sibling()) {
      if (is_p(c)) {
        loose = after_paragraph = true;
      } else if (after_paragraph && (is_ac(c, "image") || unwritten_storage(c, source))) {
        // An image after the item's paragraph, as the Cloud editor writes
        // it, is a block of the item's own, as is a storage element no
        // Markdown holds there (its extension block).
      } else if ((c.is_text() && !text::is_blank(c.text())) || c.kind() == storage::NodeKind::Comment ||
                 c.kind() == storage::NodeKind::ProcessingInstruction ||
                 (c.is_element() && c.local() != "ul" && c.local() != "ol" && !is_macro(c) && !is_pre(c))) {
        tight = true;
      }
    }
  }
  // A list that mixes both is tight with the marker naming the items whose
  // text is in a paragraph: each holds that one paragraph first and lists
  // after it alone, which push writes back as it was.
  if (loose && tight) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (kept_as_storage(items[i], source)) continue;
      bool paragraph = false, other = false;
      for (NodeRef c = items[i].first_child(); c; c = c.next_sibling()) {
        if (c.is_text() && text::is_blank(c.text())) continue;
        if (is_p(c) && (paragraph || other)) return std::nullopt;
        if (is_p(c)) {
          paragraph = true;
        } else if (!is_sublist(c)) {
          if (paragraph) return std::nullopt;
          other = true;
        }
      }
      if (paragraph) marker.paragraph_items.push_back(i + 1);
    }
    return false;
  }
  // One item holding one paragraph is a tight list in Markdown: the marker
  // line says so.
  if (loose && items.size() == 1) {
    int blocks = 0;
    for (NodeRef c = items[0].first_child(); c; c = c.next_sibling()) {
      if (c.is_element()) ++blocks;
    }
    if (blocks < 2) marker.paragraphs = true;
  }
  return loose;
}

// One item's Markdown: the text on its marker's line, then its further
// blocks (paragraphs, nested lists, fences, images), child by child.
class ItemWriter {
 public:
  ItemWriter(Source source, std::size_t nested_indent, bool loose)
      : source_(source), indent_(nested_indent), loose_(loose) {}

  bool add(NodeRef c) {
    // The item's text kept as storage: from its kept first node up to the
    // item's first list, one raw block on the marker's line.
    if (run_end_ != 0 && !is_sublist(c)) {
      run_end_ = c.end();
      return true;
    }
    if (run_end_ != 0) finish();
    if (kept.empty() && !is_p(c) && !is_sublist(c) && kept_as_storage(c, source_)) {
      if (!text::is_markup_blank(text) || !blocks.empty()) return false;
      text.clear();
      run_begin_ = c.begin();
      run_end_ = c.end();
      return true;
    }
    if (c.is_element() && c.local() != "ul" && c.local() != "ol") last_list_ = {};
    // The item's text is written before its nested lists and fences: text
    // after one would come back before it, or in the fence's paragraph.
    // Paragraphs of a loose item may follow its fences, and images its
    // paragraphs.
    // A storage element the item has no Markdown for (the editor's
    // extension block, an image no Markdown image carries) is a raw block
    // of its own in a loose item, after the item's paragraph.
    const bool own_block = loose_ && paragraphs > 0 && (is_ac(c, "image") || unwritten_storage(c, source_));
    if (!blocks.empty() && !(c.is_text() && text::is_blank(c.text())) && !is_sublist(c) && !is_macro(c) &&
        !is_pre(c) && !(loose_ && !after_list_ && is_p(c)) && !own_block) {
      return false;
    }
    if (own_block && is_ac(c, "image")) return add_image(c) || add_storage_block(c);
    if (own_block) return add_storage_block(c);
    if (in_image_run_ && c.is_text()) {
      // Text beside the images would move into the item's paragraph.
      if (!text::is_markup_blank(c.text())) return false;
      space_in_run_ = space_in_run_ || !c.text().empty();
      return true;
    }
    in_image_run_ = false;
    if (c.is_text()) return append_text_node(text, c, source_);
    if (c.kind() == storage::NodeKind::Comment || c.kind() == storage::NodeKind::ProcessingInstruction) {
      // At the start of a line it would open an HTML block.
      if (text::trim(text).empty() || text.back() == '\n') return false;
      MaybeText comment = convert_inline_comment(c, source_);
      if (!comment) return false;
      text += *comment;
      return true;
    }
    if (!c.is_element()) return true;
    if (is_sublist(c)) return add_list(c);
    if (is_macro(c)) return add_macro(c);
    if (is_pre(c)) return add_code(c);
    if (c.local() == "p") return add_paragraph(c);
    return add_inline(c);
  }

  std::string text;
  // The item's content, or its first paragraph, kept as storage: a raw
  // block opened on the marker's line.
  std::string kept;
  std::vector<std::string> blocks;
  int paragraphs = 0;
  bool starts_with_fence = false;
  bool starts_with_list = false;  // a list is the item's first content
  bool list_after_text = false;   // a list without marker right after the item's first paragraph

  void keep_whole(NodeRef item) { kept = kept_content_block(item, source_); }
  // Ends the item's kept text, if any.
  void finish() {
    if (run_end_ == 0) return;
    kept = dialect::raw_storage_block(text::trim_markup(source_.substr(run_begin_, run_end_ - run_begin_)));
    run_end_ = 0;
  }

 private:
  // Images after a paragraph stand in a line of their own that push
  // writes without a paragraph around it; images one after another share it.
  bool add_image(NodeRef c) {
    MaybeText image = convert_inline_nodes(c, source_);
    if (!image) return false;
    if (!in_image_run_) {
      blocks.push_back(std::string(indent_, ' ') + std::string(dialect::kUnwrappedMarker) + "\n" +
                       std::string(indent_, ' '));
    } else if (space_in_run_) {
      blocks.back() += ' ';
    }
    blocks.back() += *image;
    in_image_run_ = true;
    space_in_run_ = false;
    return true;
  }

  // A storage element standing as a block of the item: the opening fence in
  // the item, the XML and the closing fence at the line start, where push
  // reads them as written.
  bool add_storage_block(NodeRef c) {
    blocks.push_back(std::string(indent_, ' ') +
                     dialect::raw_storage_block(dialect::xml_line_ends(node_source(c, source_))));
    in_image_run_ = false;
    return true;
  }

  bool add_list(NodeRef c) {
    // CommonMark reads a list right after one of the same kind as more
    // items of that list.
    if (!last_list_.empty() && last_list_ == c.local()) return false;
    MaybeText inner = convert_list(c, source_, indent_, c.local() == "ol");
    if (!inner) return false;
    if (blocks.empty() && text::is_markup_blank(text)) starts_with_list = true;
    // One without a marker line, as people write it.
    if (blocks.empty() && paragraphs == 1 && !text::trim_start(*inner).starts_with("<!--")) list_after_text = true;
    blocks.push_back(std::move(*inner));
    after_list_ = true;
    last_list_ = c.local();
    return true;
  }

  // Code in the item: its fenced block inside the item, as a macro's fence.
  bool add_code(NodeRef c) {
    MaybeText fence = convert_block_node(c, source_);
    if (!fence || !(fence->starts_with("```") || fence->starts_with("~~~"))) return false;
    return add_fence(c, *fence);
  }

  bool add_macro(NodeRef c) {
    // A status lozenge or an anchor stands in the item's line of text.
    if (!loose_ && blocks.empty() && !has_block_fence_form(c)) {
      if (MaybeText lozenge = convert_inline_nodes(c, source_)) {
        append_inline(text, *lozenge);
        return true;
      }
    }
    // A macro the item holds: its fence inside the item. Beside the item's
    // text (no paragraph around it) the macro stands in the text's line,
    // which push writes without white space before it.
    MaybeText fence = convert_block_fence(c, source_);
    if (!fence) return false;
    return add_fence(c, *fence);
  }

  bool add_fence(NodeRef c, std::string_view fence) {
    // Without a blank line the fence's line would run on as text of the
    // nested list's last item.
    if (!loose_ && after_list_) return false;
    if (!loose_ && !text::trim(text).empty() && white_space_before(c)) return false;
    if (blocks.empty() && text::trim(text).empty()) starts_with_fence = true;
    blocks.push_back(indent_block(fence, indent_));
    return true;
  }

  bool add_paragraph(NodeRef c) {
    if (kept_as_storage(c, source_)) {
      if (paragraphs++ == 0 && blocks.empty() && text::is_markup_blank(text)) {
        text.clear();
        kept = dialect::raw_storage_block(dialect::xml_line_ends(node_source(c, source_)));
        return true;
      }
      return add_storage_block(c);
    }
    if (has_kept_attributes(c)) return false;
    MaybeText inner = convert_inline_children(c, source_);
    if (!inner) return false;
    std::string kept = keep_edge_breaks(std::move(*inner));
    std::string_view t = text::trim(kept);
    // An empty paragraph comes back as none; breaks alone, or a tag alone
    // on the paragraph's first line, would be read back as an HTML block,
    // without the paragraph.
    if (t.empty() || line_opens_html_block(t) || blank_but_breaks(t) || starts_with_lone_tag(t)) return false;
    if (paragraphs++ == 0 && blocks.empty()) {
      text = std::string(t);
    } else {
      std::string& block = blocks.emplace_back(indent_, ' ');
      append_continued(block, escape_trimmed_line_starts(std::move(kept)), indent_);
    }
    return true;
  }

  bool add_inline(NodeRef c) {
    // White space at the item's start shows nothing; before a line break
    // it would be spelt as a reference that the next pull reads otherwise.
    if (text::is_markup_blank(text) && text.find('\n') == std::string::npos) text.clear();
    // Emoticons, dates, instruction text and commented text stand in the
    // item's line as in a paragraph's.
    if (is_inline_element(c) || is_link_or_image(c) || is_ac(c, "emoticon") || is_ac(c, "placeholder") ||
        is_ac(c, "inline-comment-marker") || (!c.has_ns() && c.local() == "time")) {
      MaybeText inner = convert_inline_nodes(c, source_);
      if (!inner) return false;
      append_inline(text, *inner);
      return true;
    }
    // Markup a paragraph copies as written (a "time" element, say) reads
    // back into the item as written; push writes it there.
    MaybeText copied = copied_markup(c, source_);
    if (!copied) return false;
    append_inline(text, *copied);
    return true;
  }

  Source source_;
  std::size_t indent_;
  bool loose_;
  bool after_list_ = false, in_image_run_ = false, space_in_run_ = false;
  std::size_t run_begin_ = 0, run_end_ = 0;  // the item's kept text, while it runs
  std::string_view last_list_;  // the kind of list just written, until another block follows
};

// Appends the item after its marker; false when its Markdown would not read
// back as the item.
// `loose_by_items`: the blank lines between the items make the list loose,
// so a list right after an item's paragraph needs none before it, as people
// write it.
bool append_item(std::string& out, ItemWriter& item, std::string_view marker, std::size_t indent, bool first,
                 bool loose, bool loose_by_items) {
  const std::string_view gap = loose ? "\n\n" : "\n";
  if (!item.kept.empty()) {
    // Text after the kept block would run on into the block's last line.
    if (!text::is_markup_blank(item.text)) return false;
    if (!first) out += gap;
    out.append(indent, ' ');
    out += marker;
    out += ' ';
    out += item.kept;
    for (const std::string& block : item.blocks) {
      if (text::trim(block).empty()) continue;
      out += gap;
      out += block;
    }
    return true;
  }
  // A loose item starts with its paragraph.
  if (loose && item.paragraphs > 0 && item.text.empty()) return false;
  if (!first) out += gap;
  out.append(indent, ' ');
  out += marker;
  item.text = keep_edge_breaks(std::move(item.text));
  std::string_view t = text::trim(item.text);
  const std::size_t nested_indent = indent + marker.size() + 1;
  // An item that opens with a list has the list's first line (an item, or
  // its marker line) on the marker's line, as CommonMark nests it there.
  if (t.empty() && item.starts_with_list && item.text.find('\n') == std::string::npos &&
      item.blocks[0].compare(0, nested_indent, std::string(nested_indent, ' ')) == 0) {
    out += ' ';
    out.append(item.blocks[0], nested_indent);
    for (std::size_t b = 1; b < item.blocks.size(); ++b) {
      if (text::trim(item.blocks[b]).empty()) continue;
      out += gap;
      out += item.blocks[b];
    }
    return true;
  }
  // An empty item cannot start a list under an item's text, and a list
  // right after an empty marker would be read as that item's text. An item
  // may start with a fence on the line after its marker (no blank line
  // between: that would end the item).
  if (t.empty() && ((indent > 0 && first) || (!item.blocks.empty() && !item.starts_with_fence))) return false;
  // Markup that opens an HTML block at a line start would take the lines
  // after it; so would a lone tag on the marker's line, the lines after it
  // in the item.
  if (line_opens_html_block(t)) return false;
  if (starts_with_lone_tag(t) &&
      (t.find('\n') != std::string_view::npos ||
       std::any_of(item.blocks.begin(), item.blocks.end(), [](const std::string& b) { return !text::trim(b).empty(); }))) {
    return false;
  }
  if (!item.starts_with_fence) out += ' ';
  append_continued(out, escape_trimmed_line_starts(std::move(item.text)), nested_indent);
  for (std::size_t b = 0; b < item.blocks.size(); ++b) {
    if (text::trim(item.blocks[b]).empty()) continue;
    out += (item.starts_with_fence || (loose_by_items && item.list_after_text)) && b == 0 ? "\n" : gap;
    out += item.blocks[b];
  }
  return true;
}

}  // namespace

MaybeText convert_list(NodeRef list, Source source, std::size_t indent, bool ordered) {
  std::vector<NodeRef> items =
      find_storage_elements(list, [](NodeRef n) { return n.local() == "li"; });
  if (items.empty()) return std::nullopt;
  // Markdown has no place for anything else between the items.
  for (NodeRef c = list.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && c.local() != "li") return std::nullopt;
    if (c.is_text() && !text::is_blank(c.text())) return std::nullopt;
  }
  std::optional<ListHead> head = list_head(list, items, ordered, indent > 0);
  if (!head) return std::nullopt;
  const std::optional<bool> loose = list_looseness(items, source, head->marker);
  if (!loose) return std::nullopt;
  std::string out;
  if (head->marker != dialect::ListMarker{}) {
    const std::string marker_line = dialect::list_marker(head->marker);
    if (marker_line.empty()) return std::nullopt;
    out.append(indent, ' ');
    out += marker_line;
    out += '\n';
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string marker = i == 0 ? head->first_marker : ordered ? "1." : "-";
    // Nested blocks start where the item's content starts: the marker's
    // width and one space further in.
    ItemWriter item(source, indent + marker.size() + 1, *loose);
    if (kept_as_storage(items[i], source)) {
      item.keep_whole(items[i]);
    } else {
      for (NodeRef c = items[i].first_child(); c; c = c.next_sibling()) {
        if (!item.add(c)) return std::nullopt;
      }
      item.finish();
    }
    if (!append_item(out, item, marker, indent, i == 0, *loose, *loose && items.size() > 1)) return std::nullopt;
  }
  return out;
}

namespace {

bool is_paragraph(NodeRef node) { return node.is_element() && !node.has_ns() && node.local() == "p"; }

bool has_paragraph(NodeRef body) {
  for (NodeRef c = body.first_child(); c; c = c.next_sibling()) {
    if (is_paragraph(c)) return true;
  }
  return false;
}

bool sole_paragraph(NodeRef body) {
  NodeRef paragraph;
  for (NodeRef c = body.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && text::is_blank(c.text())) continue;
    if (!c.is_element() && !c.is_text()) continue;  // comments
    if (paragraph || !is_paragraph(c)) return false;
    paragraph = c;
  }
  return static_cast<bool>(paragraph);
}

}  // namespace

MaybeText convert_task_list(NodeRef list, Source source) {
  std::vector<NodeRef> tasks = find_storage_elements(list, [](NodeRef n) { return is_ac(n, "task"); });
  if (tasks.empty() || !only_children(list, {"task"}, "task-list-id")) return std::nullopt;
  // The Cloud editor's id of the list goes on its first task's marker; a
  // nested list keeps none.
  const std::string_view* list_id = list.attr_ns(dialect::kAcNamespace, "task-list-id");
  if (list_id != nullptr && (is_ac(list.parent(), "task-body") || !dialect::is_task_marker_word(*list_id))) {
    return std::nullopt;
  }
  // A body that is one paragraph is a task of a loose list, which push
  // writes with the paragraph; a list that mixes both has no Markdown form.
  auto paragraph_of = [](NodeRef body) -> NodeRef {
    NodeRef found;
    for (NodeRef c = body.first_child(); c; c = c.next_sibling()) {
      if (c.is_text() && text::is_blank(c.text())) continue;
      if (found || !c.is_element() || c.has_ns() || c.local() != "p" || has_kept_attributes(c)) return {};
      found = c;
    }
    return found;
  };
  int loose = 0;
  for (NodeRef task : tasks) {
    NodeRef body = find_child_element(task, dialect::kAcNamespace, "task-body");
    if (body && paragraph_of(body)) ++loose;
  }
  if (loose != 0 && (loose != static_cast<int>(tasks.size()) || tasks.size() == 1)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // ID, UUID, status and body, in the order the editor writes them; the
    // marker after the text carries the first two.
    if (!only_children(tasks[i], {"task-id", "task-uuid", "task-status", "task-body"})) return std::nullopt;
    NodeRef status_el = find_child_element(tasks[i], dialect::kAcNamespace, "task-status");
    if (!status_el) return std::nullopt;
    // Push writes back exactly these two statuses, and a box needs text
    // after it to be a task; any other task keeps the list as storage.
    const std::string_view status = element_text(status_el);
    if (status != "complete" && status != "incomplete") return std::nullopt;
    NodeRef body = find_child_element(tasks[i], dialect::kAcNamespace, "task-body");
    if (!body) return std::nullopt;
    // The task's text is one line: paragraphs in its body, but for one
    // alone, have no task form.
    if (has_paragraph(body) && !sole_paragraph(body)) return std::nullopt;
    // A task list that ends the body is a list nested under the task's
    // line, in a tight list.
    NodeRef nested;
    for (NodeRef c = body.first_child(); c; c = c.next_sibling()) {
      if (c.is_element()) {
        nested = is_ac(c, "task-list") ? c : NodeRef();
      } else if (!(c.is_text() && text::is_blank(c.text()))) {
        nested = NodeRef();
      }
    }
    MaybeText nested_text;
    if (nested) {
      if (loose) return std::nullopt;
      nested_text = convert_task_list(nested, source);
      if (!nested_text || nested_text->find("\n\n") != std::string::npos) return std::nullopt;
    }
    // The Cloud editor puts a task's text in a bare span: the marker says so.
    NodeRef span = body.first_child();
    const bool in_span = !loose && !nested && span && !span.next_sibling() && span.is_element() && !span.has_ns() &&
                         span.local() == "span" && span.attribute_count() == 0 && span.first_child() &&
                         find_child_element(tasks[i], dialect::kAcNamespace, "task-id");
    MaybeText body_text = nested    ? convert_inline_run(body.first_child(), nested, source)
                          : in_span ? convert_inline_children(span, source)
                                    : convert_inline_children(loose ? paragraph_of(body) : body, source);
    if (!body_text) return std::nullopt;
    std::optional<std::string> marker = task_marker(tasks[i]);
    if (!marker) return std::nullopt;
    if (list_id != nullptr && i == 0) {
      if (marker->empty()) return std::nullopt;
      marker->insert(marker->size() - dialect::kTaskMarkerClose.size(),
                     " " + std::string(dialect::kTaskMarkerList) + std::string(*list_id));
    }
    if (in_span) {
      marker->insert(marker->size() - dialect::kTaskMarkerClose.size(), " " + std::string(dialect::kTaskMarkerInSpan));
    }
    // A box needs text after it to be a task: the marker is enough.
    if (text::trim(*body_text).empty() && text::trim(*marker).empty()) return std::nullopt;
    if (i > 0) out += loose ? "\n\n" : "\n";
    out += status == "complete" ? "- [x] " : "- [ ] ";
    *body_text = keep_edge_breaks(std::move(*body_text));
    const std::string_view body_line = text::trim(*body_text);
    if (line_opens_html_block(body_line)) return std::nullopt;
    if (dialect::task_text_holds_list_tags(body_line)) return std::nullopt;
    append_continued(out, escape_line_starts(body_line), 2);
    out += body_line.empty() ? text::trim_start(*marker) : std::string_view(*marker);
    if (nested_text) {
      // Under a task without text the list would be read as its text.
      if (body_line.empty()) return std::nullopt;
      out += "\n  ";
      append_continued(out, *nested_text, 2);
    }
  }
  return out;
}

}  // namespace velmora::pull
