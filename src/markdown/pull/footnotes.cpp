// GitHub's footnotes on pull: the references and the notes push writes for
// "[^label]" and "[^label]: text" come back as those.
#include "markdown/dialect.h"
#include "markdown/pull/internal.h"
#include "markdown/text_util.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

namespace velmora::pull {
namespace {

thread_local bool references_as_markup = false;

using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Whether the element's attributes are exactly `want`, none in a namespace.
bool has_exactly(NodeRef e, Attributes want) {
  if (e.attribute_count() != want.size()) return false;
  for (const auto& [name, value] : want) {
    const std::string_view* got = e.attr(name);
    if (got == nullptr || *got != value) return false;
  }
  return true;
}

bool is_html(NodeRef n, std::string_view local) { return n.is_element() && !n.has_ns() && n.local() == local; }

// The next sibling from `n` on that is not blank text.
NodeRef skip_blank(NodeRef n) {
  while (n && n.is_text() && text::is_blank(n.text())) n = n.next_sibling();
  return n;
}

// A label push writes back into the same ids: no white space, brackets,
// escapes or markup.
bool plain_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (static_cast<unsigned char>(c) <= ' ' || std::string_view("[]^\\<>\"&'`*_").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

// Whether `id` is "{prefix}{label}" or "{prefix}{label}-{n}", n from 2.
bool numbered_id(std::string_view id, std::string_view prefix, std::string_view label) {
  if (!id.starts_with(prefix) || id.substr(prefix.size(), label.size()) != label) return false;
  const std::string_view rest = id.substr(prefix.size() + label.size());
  if (rest.empty()) return true;
  return rest.size() > 1 && rest[0] == '-' && rest[1] != '0' && text::is_short_number(rest.substr(1));
}

// The id push gives the `nth` reference to `label` (from 1), and its note's
// back reference to it.
std::string reference_id(std::string_view label, int nth) {
  return "fnref-" + std::string(label) + (nth == 1 ? "" : "-" + std::to_string(nth));
}

// Whether `a` is a note's back reference to the `nth` reference to `label`:
// "↩", with the number of a later reference after it.
bool is_back_reference(NodeRef a, std::string_view label, int nth) {
  const std::string href = "#" + reference_id(label, nth);
  if (!is_html(a, "a") || !has_exactly(a, {{"href", href},
                                           {"class", "footnote-backref"},
                                           {"data-footnote-backref", ""},
                                           {"aria-label", "Back to content"}})) {
    return false;
  }
  const NodeRef arrow = a.first_child();
  if (!arrow || !arrow.is_text() || arrow.text() != "\u21a9") return false;
  const NodeRef number = arrow.next_sibling();
  if (!number) return nth == 1;
  const NodeRef digits = number.first_child();
  return nth > 1 && !number.next_sibling() && is_html(number, "sup") && has_exactly(number, {{"class", "footnote-ref"}}) &&
         digits && digits.is_text() && !digits.next_sibling() && digits.text() == std::to_string(nth);
}

// A reference as push writes it: the label it refers to, which reference to
// that label it is (from 1) and the number it shows.
struct Reference {
  std::string_view label;
  int nth = 0;
  std::string_view number;
};

std::optional<Reference> reference_of(NodeRef sup) {
  if (!is_html(sup, "sup") || !has_exactly(sup, {{"class", "footnote-ref"}})) return std::nullopt;
  const NodeRef a = sup.first_child();
  if (!a || a.next_sibling() || !is_html(a, "a")) return std::nullopt;
  const std::string_view* href = a.attr("href");
  const std::string_view* id = a.attr("id");
  if (href == nullptr || id == nullptr || !href->starts_with("#fn-")) return std::nullopt;
  const std::string_view label = href->substr(4);
  if (!plain_label(label) || !numbered_id(*id, "fnref-", label) ||
      !has_exactly(a, {{"href", *href}, {"id", *id}, {"data-footnote-ref", ""}})) {
    return std::nullopt;
  }
  const NodeRef number = a.first_child();
  if (!number || !number.is_text() || number.next_sibling() || !text::is_short_number(number.text())) {
    return std::nullopt;
  }
  const std::string_view rest = id->substr(6 + label.size());
  return Reference{label, rest.empty() ? 1 : std::stoi(std::string(rest.substr(1))), number.text()};
}

// The references in `n` and below, in document order, but for those in the
// notes (`section`).
void collect_references(NodeRef n, NodeRef section, std::vector<Reference>& out) {
  for (NodeRef c = n.first_child(); c; c = c.next_sibling()) {
    if (!c.is_element() || c == section) continue;
    if (std::optional<Reference> r = reference_of(c)) {
      out.push_back(*r);
    } else {
      collect_references(c, section, out);
    }
  }
}

// Whether `section` stands where push writes the notes, last among the
// body's blocks.
bool notes_at_the_end(NodeRef section) {
  const NodeRef body = section.parent();
  if (!body || !body.parent() || body.parent().parent()) return false;
  return !skip_blank(section.next_sibling());
}

// The label of a note ("li" of id "fn-{label}").
std::optional<std::string_view> note_label(NodeRef li) {
  const std::string_view* id = li.attr("id");
  if (!is_html(li, "li") || li.attribute_count() != 1 || id == nullptr || !id->starts_with("fn-")) return std::nullopt;
  const std::string_view label = id->substr(3);
  if (!plain_label(label)) return std::nullopt;
  return label;
}

// A note's Markdown after its "[^label]: ": its blocks, the back references
// at the end of its last paragraph left out, the later blocks indented.
MaybeText note_markdown(NodeRef li, std::string_view label, int references, Source source) {
  std::vector<NodeRef> blocks;
  for (NodeRef c = skip_blank(li.first_child()); c; c = skip_blank(c.next_sibling())) {
    if (!c.is_element()) return std::nullopt;
    blocks.push_back(c);
  }
  if (blocks.empty() || !is_html(blocks.front(), "p") || !is_html(blocks.back(), "p") ||
      blocks.back().attribute_count() > 0) {
    return std::nullopt;
  }
  // The last paragraph ends in its back references, one to each reference
  // in order, a space before each.
  const NodeRef last = blocks.back();
  NodeRef first_back = last.first_child();
  while (first_back && !is_back_reference(first_back, label, 1)) first_back = first_back.next_sibling();
  if (!first_back) return std::nullopt;
  int backs = 0;
  for (NodeRef c = first_back; c; c = c.next_sibling()) {
    if (c.is_text() && c.text() == " " && backs > 0 && c.next_sibling()) continue;
    if (!is_back_reference(c, label, ++backs)) return std::nullopt;
  }
  if (backs != references) return std::nullopt;
  const NodeRef before = first_back.prev_sibling();
  if (!before || !before.is_text() || !before.text().ends_with(' ')) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const bool last_block = i + 1 == blocks.size();
    MaybeText block = last_block ? convert_inline_run(last.first_child(), first_back, source)
                                 : convert_block_node(blocks[i], source);
    if (!block) return std::nullopt;
    // The last paragraph's text ends in the space before the back
    // references, which push writes: a line break before it would be lost.
    if (last_block && (block->size() < 2 || !block->ends_with(' ') ||
                       std::string_view(" \t\n").find((*block)[block->size() - 2]) != std::string_view::npos)) {
      return std::nullopt;
    }
    const std::string md = last_block ? escape_trimmed_line_starts(std::string(text::trim(*block)))
                                      : std::string(text::trim(*block));
    // The first block stands on the label's line; a block a line opens
    // with markup (a tag, a marker comment) would be an HTML block there.
    if (md.empty() || (i == 0 && md.find('\n') != std::string::npos) || starts_with_lone_tag(md) ||
        line_opens_html_block(md.substr(0, md.find('\n')))) {
      return std::nullopt;
    }
    if (i == 0) {
      out += md;
      continue;
    }
    // A later one is indented into the note, a blank line before it.
    out += '\n';
    for (std::size_t at = 0; at <= md.size();) {
      std::size_t end = md.find('\n', at);
      if (end == std::string::npos) end = md.size();
      out += '\n';
      if (end > at) out += "    ";
      out.append(md, at, end - at);
      at = end + 1;
    }
  }
  return out;
}

}  // namespace

ReferencesAsMarkup::ReferencesAsMarkup() : before_(references_as_markup) { references_as_markup = true; }
ReferencesAsMarkup::~ReferencesAsMarkup() { references_as_markup = before_; }

MaybeText convert_footnote_reference(NodeRef sup, Source source) {
  const std::optional<Reference> reference = references_as_markup ? std::nullopt : reference_of(sup);
  if (!reference) return std::nullopt;
  // Only where the body's notes come back as notes too: a reference
  // without its note is text.
  NodeRef top = sup;
  while (top.parent() && top.parent().parent() && top.parent().parent().parent()) top = top.parent();
  if (!top.parent()) return std::nullopt;
  // One in the notes themselves, which push numbers apart from the others,
  // keeps its markup (and reading the notes for it would read it again).
  for (NodeRef c = top.parent().first_child(); c; c = c.next_sibling()) {
    if (c != top && is_html(c, "section") && convert_footnotes(c, source)) {
      return "[^" + std::string(reference->label) + "]";
    }
  }
  return std::nullopt;
}

bool keep_notes_without_references(NodeRef body, Source source, std::vector<std::string>& blocks) {
  NodeRef last;
  for (NodeRef c = body ? body.first_child() : NodeRef(); c; c = c.next_sibling())
    if (c.is_element()) last = c;
  if (!last || !is_html(last, "section") || blocks.empty() || !blocks.back().starts_with("[^")) return false;
  // What the blocks before the notes hold: each reference as "[^label]",
  // none kept as storage or markup (code may say "[^label]" too).
  std::vector<Reference> references;
  collect_references(body, last, references);
  auto seen = [&](std::string_view label) {
    const std::string mark = "[^" + std::string(label) + "]";
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
      for (std::size_t at = blocks[i].find(mark); at != std::string::npos; at = blocks[i].find(mark, at + 1)) ++n;
    return n;
  };
  bool written = true;
  for (std::size_t i = 0; i + 1 < blocks.size() && written; ++i) {
    written = blocks[i].find("footnote-ref") == std::string::npos;
  }
  for (std::size_t r = 0; r < references.size() && written; ++r) {
    std::size_t wanted = 0;
    for (const Reference& other : references) wanted += other.label == references[r].label;
    written = seen(references[r].label) >= wanted;
  }
  if (written) return false;
  blocks.back() = dialect::raw_storage_block(dialect::xml_line_ends(node_source(last, source)));
  if (references_as_markup) return false;
  return std::any_of(references.begin(), references.end(), [&](const Reference& r) { return seen(r.label) > 0; });
}

MaybeText convert_footnotes(NodeRef section, Source source) {
  if (!is_html(section, "section") || !has_exactly(section, {{"class", "footnotes"}, {"data-footnotes", ""}})) {
    return std::nullopt;
  }
  const NodeRef list = skip_blank(section.first_child());
  if (!list || !is_html(list, "ol") || list.attribute_count() > 0 || skip_blank(list.next_sibling())) {
    return std::nullopt;
  }
  if (!notes_at_the_end(section)) return std::nullopt;
  // Push numbers the notes in the order of their first references and
  // leaves out a note nothing refers to: the references must say the same.
  std::vector<Reference> references;
  collect_references(section.parent(), section, references);
  std::vector<std::string_view> labels;
  std::vector<int> counts;
  for (const Reference& r : references) {
    const auto at = std::find(labels.begin(), labels.end(), r.label);
    const std::size_t index = static_cast<std::size_t>(at - labels.begin());
    if (at == labels.end()) {
      labels.push_back(r.label);
      counts.push_back(0);
    }
    if (r.nth != ++counts[index] || r.number != std::to_string(index + 1)) return std::nullopt;
  }
  std::string out;
  std::size_t index = 0;
  for (NodeRef li = skip_blank(list.first_child()); li; li = skip_blank(li.next_sibling()), ++index) {
    const std::optional<std::string_view> label = note_label(li);
    if (!label || index >= labels.size() || labels[index] != *label) return std::nullopt;
    MaybeText note = note_markdown(li, *label, counts[index], source);
    if (!note) return std::nullopt;
    if (!out.empty()) out += '\n';
    out += "[^" + std::string(*label) + "]: " + *note;
  }
  if (out.empty() || index != labels.size()) return std::nullopt;
  return out;
}

}  // namespace velmora::pull
