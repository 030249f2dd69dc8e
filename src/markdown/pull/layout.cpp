// Page layouts on pull.
#include "markdown/dialect.h"
#include "markdown/pull/internal.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/text_util.h"

#include <algorithm>
#include <initializer_list>

namespace velmora::pull {
namespace {

// A cell whose Markdown holds a line that the layout reader would take for
// its own (a cell separator, a section header, the closing line) cannot come
// back as the same layout.
bool clashes_with_layout_lines(std::string_view markdown) {
  std::size_t pos = 0;
  while (pos <= markdown.size()) {
    std::size_t end = markdown.find('\n', pos);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(pos, end - pos);
    std::string_view right = text::trim_end(line);
    if (right.starts_with(dialect::kLayoutCellSeparator) || right == dialect::kLayoutClose) return true;
    if (text::trim_start(line).substr(0, dialect::kLayoutSectionHeader.size()) ==
        dialect::kLayoutSectionHeader) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

// Text between the sections or the cells has no place in the fence.
bool only_blank_text(NodeRef node) {
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && !text::is_blank(c.text())) return false;
  }
  return true;
}

// The attributes of a layout, a section or a cell as the fence carries them,
// by local name, but those of `skip` and the editors' bookkeeping; nothing
// for one outside the ac namespace or of a name no marker word can hold.
std::optional<dialect::MarkerAttributes> fence_attributes(NodeRef e, std::initializer_list<std::string_view> skip) {
  dialect::MarkerAttributes out;
  for (std::size_t a = 0; a < e.attribute_count(); ++a) {
    const storage::Attribute& attr = e.attribute(a);
    if (attr.ns == nullptr || *attr.ns != dialect::kAcNamespace) return std::nullopt;
    if (std::find(skip.begin(), skip.end(), attr.local) != skip.end() ||
        is_bookkeeping_attribute("", "ac", attr.local, attr.value)) {
      continue;
    }
    if (!dialect::is_marker_attribute_name(attr.local)) return std::nullopt;
    out.emplace_back(std::string(attr.local), std::string(attr.value));
  }
  return out;
}

// A value a header line "{name}: {value}" gives back: push trims it and
// reads it to the line's end.
bool fits_header_line(std::string_view value) {
  return value.find('\n') == std::string_view::npos && value.find('\r') == std::string_view::npos &&
         text::trim(value) == value;
}

}  // namespace

MaybeText convert_layout(NodeRef layout, Source source) {
  std::vector<NodeRef> sections =
      find_storage_elements(layout, [](NodeRef n) { return is_ac(n, "layout-section"); });
  if (sections.empty()) return std::nullopt;
  // Written only when the layout has no fence form: it copies the whole layout.
  auto raw = [&] { return dialect::raw_storage_block(text::trim(node_source(layout, source))); };
  const std::optional<dialect::MarkerAttributes> own = fence_attributes(layout, {});
  if (!own || !only_blank_text(layout)) return raw();
  for (NodeRef c = layout.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && !is_ac(c, "layout-section")) return raw();
  }
  std::string out;
  if (!own->empty()) {
    // The layout's own attributes, on the marker line that starts it.
    out = dialect::layout_marker(*own);
    if (out.empty() || out.size() > dialect::kMaxMarkerBytes) return raw();
    out += '\n';
  }
  for (std::size_t s = 0; s < sections.size(); ++s) {
    NodeRef section = sections[s];
    const std::string_view* type = section.attr_ns(dialect::kAcNamespace, "type");
    if (type == nullptr) return std::nullopt;
    const std::string_view* breakout = section.attr_ns(dialect::kAcNamespace, "breakout-mode");
    // Its other attributes, each on a header line of its own.
    const std::optional<dialect::MarkerAttributes> others =
        fence_attributes(section, {"type", dialect::kLayoutBreakoutModeKey});
    if (!others) return raw();
    for (const auto& [name, value] : *others) {
      if (!fits_header_line(value)) return raw();
    }
    std::vector<NodeRef> cells =
        find_storage_elements(section, [](NodeRef n) { return is_ac(n, "layout-cell"); });
    if (cells.empty()) return raw();
    // Push reads a section of a type the editors write only with the cells
    // that type has.
    if (const auto columns = dialect::layout_section_cells(*type); columns && cells.size() != *columns) return raw();
    if (!only_blank_text(section)) return raw();
    for (NodeRef c = section.first_child(); c; c = c.next_sibling()) {
      if (c.is_element() && !is_ac(c, "layout-cell")) return raw();
    }
    // The header line ends at the type; a line break in it has no place.
    // Push trims both values and needs a type.
    if (type->find('\n') != std::string::npos || type->empty() || text::trim(*type) != *type ||
        (breakout != nullptr && (breakout->find('\n') != std::string::npos ||
                                 text::trim(*breakout) != *breakout))) {
      return raw();
    }
    std::vector<std::string> separators;
    separators.reserve(cells.size());
    for (NodeRef cell : cells) {
      const std::optional<dialect::MarkerAttributes> attributes = fence_attributes(cell, {});
      std::string separator = attributes ? dialect::layout_cell_separator(*attributes) : std::string();
      if (separator.empty() || separator.size() > dialect::kMaxMarkerBytes) return raw();
      separators.push_back(std::move(separator));
    }
    if (s > 0) out += "\n\n";
    out += dialect::kLayoutSectionHeader;
    // A type ending in a run of tildes would read as the section's close.
    if (dialect::is_collapsed_fence(std::string(dialect::kLayoutSectionHeader) + " " + std::string(*type))) return raw();
    out += ' ';
    out += *type;
    out += '\n';
    if (breakout != nullptr) {
      // An empty mode is kept too: "breakout-mode:" alone.
      out += dialect::kLayoutBreakoutModeKey;
      out += breakout->empty() ? ":" : ": ";
      out += *breakout;
      out += '\n';
    }
    for (const auto& [name, value] : *others) {
      out += name;
      out += value.empty() ? ":" : ": ";
      out += value;
      out += '\n';
    }
    for (std::size_t c = 0; c < cells.size(); ++c) {
      std::string markdown(text::trim(nested_body_markdown(cells[c], source)));
      if (clashes_with_layout_lines(markdown)) return raw();
      out += separators[c];
      out += '\n';
      if (!markdown.empty()) {
        out += markdown;
        out += '\n';
      }
    }
    out += dialect::kLayoutClose;
  }
  return out;
}

}  // namespace velmora::pull
