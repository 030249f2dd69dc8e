// Storage block elements to Markdown blocks.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/pull/internal.h"
#include "markdown/text_util.h"

#include <map>

namespace velmora::pull {
namespace {

// A paragraph around one block construct keeps its tags, as HTML blocks of
// their own around the construct's Markdown; around more than that it has
// no Markdown form, since push would split it into blocks.
MaybeText wrapped_block(NodeRef p, Source source) {
  NodeRef only;
  for (NodeRef c = p.first_child(); c; c = c.next_sibling()) {
    // Only white space a browser shows as none: U+00A0 shows.
    if (c.is_text() && text::is_markup_blank(c.text())) continue;
    if (only || !c.is_element() || has_kept_attributes(p)) return std::nullopt;
    only = c;
  }
  MaybeText block = convert_block_node(only, source);
  return "<p>\n\n" + (block ? *block : raw_storage_block(only, source)) + "\n\n</p>";
}

// A paragraph inside a paragraph or a heading (invalid HTML, but well-formed
// storage) would be flattened into its text: such a block stays as written.
// Macro bodies are converted on their own and are not looked into.
bool holds_paragraph(NodeRef block) {
  // Walked by the tree's own links: no list of pending nodes to allocate.
  NodeRef n = block.first_child();
  while (n) {
    // A macro's body is converted on its own.
    const bool descend = n.is_element() && !n.has_ns();
    if (descend && n.local() == "p") return true;
    if (descend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (!n.next_sibling()) {
      n = n.parent();
      if (n == block) return false;
    }
    n = n.next_sibling();
  }
  return false;
}

std::optional<std::string> paragraph_alignment(NodeRef p);

MaybeText convert_paragraph(NodeRef p, Source source) {
  // A text alignment stands on a marker line before the paragraph; any
  // other style (indentation, say) has no Markdown form.
  std::string marker;
  if (has_kept_attributes(p)) {
    const std::optional<std::string> align = paragraph_alignment(p);
    if (!align) return std::nullopt;
    marker = dialect::paragraph_marker(*align);
    if (marker.empty()) return std::nullopt;
    marker += '\n';
  }
  if (holds_paragraph(p)) return std::nullopt;
  // An anchor in a line of text is its marker there; a line that would
  // start with the marker opens an HTML block, and the anchor is then a
  // block of its own.
  bool anchors = false;
  for (NodeRef c = p.first_child(); c; c = c.next_sibling()) {
    if (is_ac(c, "layout") || is_ac(c, "task-list")) return wrapped_block(p, source);
    if (is_ac(c, "macro") || is_ac(c, "structured-macro")) {
      const std::string_view* name = c.attr_ns(dialect::kAcNamespace, "name");
      if (name != nullptr && *name == "anchor" && convert_anchor_macro(c)) {
        anchors = true;
      } else if (name == nullptr || (*name != "status" && !convert_inline_macro(c))) {
        return wrapped_block(p, source);
      }
    }
  }
  MaybeText inner = convert_inline_children(p, source);
  if (!inner) return anchors ? wrapped_block(p, source) : std::nullopt;
  std::string kept = keep_edge_breaks(std::move(*inner));
  std::string_view t = text::trim(kept);
  // Breaks alone would be read back as an HTML block, without the paragraph.
  if (t.empty() || starts_with_lone_tag(t) || line_opens_html_block(t) || blank_but_breaks(t)) {
    return anchors && marker.empty() ? wrapped_block(p, source) : std::nullopt;
  }
  return marker + escape_trimmed_line_starts(std::move(kept));
}

// The last character of an inline link's "(destination "title")" at `at`;
// nothing where none stands there.
std::optional<std::size_t> link_tail_end(std::string_view t, std::size_t at) {
  if (at >= t.size() || t[at] != '(') return std::nullopt;
  std::size_t k = at + 1;
  const auto skip_spaces = [&] {
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
  };
  // To the unescaped `close` from k; false where `stop` or the end comes first.
  const auto to_close = [&](char close, std::string_view stop) {
    for (; k < t.size(); ++k) {
      if (t[k] == '\\') ++k;
      else if (t[k] == close) return true;
      else if (stop.find(t[k]) != std::string_view::npos) return false;
    }
    return false;
  };
  skip_spaces();
  if (k < t.size() && t[k] == '<') {
    ++k;
    if (!to_close('>', "<\n")) return std::nullopt;
    ++k;
  } else {
    for (int depth = 0; k < t.size() && t[k] != ' ' && t[k] != '\t' && (t[k] != ')' || depth > 0); ++k) {
      if (t[k] == '\\') ++k;
      else if (t[k] == '(') ++depth;
      else if (t[k] == ')') --depth;
    }
  }
  skip_spaces();
  if (k < t.size() && (t[k] == '"' || t[k] == '\'' || t[k] == '(')) {
    const char close = t[k] == '(' ? ')' : t[k];
    ++k;
    if (!to_close(close, t[k - 1] == '(' ? "(" : "")) return std::nullopt;
    ++k;
    skip_spaces();
  }
  if (k >= t.size() || t[k] != ')') return std::nullopt;
  return k;
}

// Where the last text of a line of Markdown starts as push reads it: after
// its last code span, emphasis marker, link label or tag. Escaped
// characters, and "<" and ">" that open no markup, are text and join the
// run.
std::size_t last_text_start(std::string_view t) {
  std::size_t start = 0;
  // The end of a run of `c` from `i`.
  const auto run_end = [&](std::size_t i, char c) {
    while (i < t.size() && t[i] == c) ++i;
    return i;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\\') {
      ++i;
    } else if (c == '`') {
      // A code span, to the next run of as many backticks.
      const std::size_t open = run_end(i, '`');
      std::size_t close = open;
      while ((close = t.find('`', close)) != std::string_view::npos && run_end(close, '`') - close != open - i)
        close = run_end(close, '`');
      if (close == std::string_view::npos) {
        i = open - 1;  // backticks that close nothing are text
        continue;
      }
      i = run_end(close, '`') - 1;
      start = i + 1;
    } else if (c == '*' || c == '_' || c == '~' || c == '^' || c == '$') {
      start = i + 1;  // pull escapes these in text: unescaped, they are markup
    } else if (c == ']') {
      // A link's label ends here. Its destination and title read backslash
      // escapes as text does, so a "{" escaped in them changes nothing; a
      // backtick or "<" in them opens no code span or tag.
      start = i + 1;
      i = link_tail_end(t, i + 1).value_or(i);
    } else if (c == '<' && starts_markup(t, i)) {
      // A tag, comment or autolink, to its end.
      std::size_t end = std::string_view::npos;
      if (t.compare(i, 4, "<!--") == 0) {
        end = t.find("-->", i + 4);
        if (end != std::string_view::npos) end += 2;
      } else {
        // A quote opens a value only after "=".
        char quote = 0, last = 0;
        for (std::size_t k = i + 1; k < t.size() && end == std::string_view::npos; ++k) {
          if (quote != 0) quote = t[k] == quote ? 0 : quote;
          else if ((t[k] == '"' || t[k] == '\'') && last == '=') quote = t[k];
          else if (t[k] == '>') end = k;
          if (t[k] != ' ' && t[k] != '\t' && t[k] != '\n') last = t[k];
        }
      }
      if (end == std::string_view::npos) continue;  // a "<" that ends no tag is text
      i = end;
      start = end + 1;
    }
  }
  return start;
}

MaybeText convert_heading(NodeRef h, Source source, int level) {
  // An id (as other tools write for anchors) stands on a marker line before
  // the heading; any other attribute keeps its markup.
  std::string marker;
  if (const std::string_view* id = h.attr("id");
      id != nullptr && h.attribute_count() == 1 + (h.attr("local-id") != nullptr ? 1 : 0)) {
    marker = dialect::heading_marker(*id);
    if (marker.empty()) return std::nullopt;
    marker += '\n';
  } else if (has_kept_attributes(h)) {
    return std::nullopt;
  }
  if (holds_paragraph(h)) return std::nullopt;
  MaybeText inner = convert_inline_children(h, source);
  if (!inner) return std::nullopt;
  std::string t(text::trim(keep_edge_breaks(std::move(*inner))));
  // A heading is one line; a line break inside has no heading form.
  if (t.find('\n') != std::string::npos) return std::nullopt;
  // A closing run of "#" would be taken for the heading's closing sequence.
  std::size_t hashes = 0;
  while (hashes < t.size() && t[t.size() - 1 - hashes] == '#') ++hashes;
  if (hashes > 0 && (hashes == t.size() || t[t.size() - 1 - hashes] == ' ')) {
    t.insert(t.size() - hashes, "\\");
  }
  // Text ending in "}" would be read back as "{#id .class key=value}"
  // attributes: every "{" of that closing run of text gets a backslash.
  if (!t.empty() && t.back() == '}') {
    const std::size_t run = last_text_start(t);
    for (std::size_t i = t.size(); i-- > run;) {
      if (t[i] == '{' && (i == 0 || t[i - 1] != '\\')) t.insert(i, "\\");
    }
  }
  return marker + std::string(static_cast<std::size_t>(level), '#') + " " + t;
}

std::string language_of(NodeRef code) {
  const std::string_view* cls = code.attr("class");
  if (cls == nullptr) return {};
  std::string words = text::collapse_words(*cls);
  std::size_t pos = 0;
  while (pos < words.size()) {
    std::size_t end = words.find(' ', pos);
    if (end == std::string::npos) end = words.size();
    std::string_view word = std::string_view(words).substr(pos, end - pos);
    if (word.size() >= 9 && word.substr(0, 9) == "language-") return std::string(word.substr(9));
    pos = end + 1;
  }
  return {};
}

MaybeText convert_pre(NodeRef pre, Source source) {
  (void)source;
  if (contains_storage_element(pre)) return std::nullopt;
  NodeRef code;
  for (NodeRef c = pre.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && c.local() == "code") {
      code = c;
      break;
    }
  }
  std::string language;
  std::string body;
  if (code) {
    // Markup around or inside the code has no place in a fenced block; the
    // element then stays as written.
    for (NodeRef c = pre.first_child(); c; c = c.next_sibling()) {
      if (c == code) continue;
      if (c.is_element() || (c.is_text() && !text::is_blank(c.text()))) return std::nullopt;
    }
    if (!holds_only_text(code)) return std::nullopt;
    // Push writes a class for the language and nothing else.
    if (pre.attribute_count() > 0 || code.attribute_count() > (code.attr("class") ? 1u : 0u)) {
      return std::nullopt;
    }
    language = language_of(code);
    // The class comes back as "language-" and the fence's language.
    if (const std::string_view* cls = code.attr("class"); cls != nullptr && (language.empty() || *cls != "language-" + language)) {
      return std::nullopt;
    }
    body = std::string(element_text(code));
  } else {
    // Push writes a fenced block as "pre" with "code" inside: a bare "pre"
    // stays as written.
    return std::nullopt;
  }
  // Push ends the code with exactly one line break; code without one stays
  // as written.
  if (body.empty() || body.back() != '\n') return std::nullopt;
  body.pop_back();
  char marker = language.find('`') == std::string::npos ? '`' : '~';
  if (language.find('\n') != std::string::npos) return std::nullopt;
  // Fenced with this language the code would be read back as a raw block.
  if (language.starts_with(dialect::kStorageFenceTag)) return std::nullopt;
  std::string fence = dialect::fence_for(body, marker);
  // The info string reads backslash escapes, then references: backslashes
  // and ampersands of the language are escaped to stay as written. A
  // language that starts as the dialect's fence names do has its "v" spelt
  // as a reference, so that push reads the line as code, not as a fence.
  std::string info;
  std::string_view rest = language;
  if (rest.starts_with("velmora-")) {
    info = "&#118;";
    rest.remove_prefix(1);
  }
  for (char c : rest) {
    if (c == '\\') info += '\\';
    info += c == '&' ? std::string_view("&amp;") : std::string_view(&c, 1);
  }
  return fence + info + "\n" + body + "\n" + fence;
}

// Whether the table part has no attributes but the editor's "local-id":
// anything else needs the table's marker or its markup.
bool without_layout(NodeRef node) {
  for (std::size_t i = 0; i < node.attribute_count(); ++i) {
    if (node.attribute(i).local != "local-id") return false;
  }
  return true;
}

bool is_blank_text(NodeRef node) { return node.is_text() && text::is_blank(node.text()); }

// A CDATA section that is not empty shows what it holds, white space alone
// too, also between blocks.
bool holds_shown_cdata(NodeRef text, Source source) {
  const std::string_view written = node_source(text, source);
  for (std::size_t at = written.find("<![CDATA["); at != std::string_view::npos;
       at = written.find("<![CDATA[", at)) {
    at += 9;
    if (written.compare(at, 3, "]]>") != 0) return true;
  }
  return false;
}

// The columns of a column group: bare ones, or ones of a width alone, all
// written in one form ("width: 30%;", or "width: 30%" as other tools write
// it).
bool read_columns(NodeRef colgroup, dialect::TableMarker& marker, std::size_t& count) {
  if (colgroup.attribute_count() > 0) return false;
  std::vector<std::string> widths;
  bool bare = true;
  std::optional<std::string> col_style;
  for (NodeRef c = colgroup.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns() || c.local() != "col" || c.first_child()) return false;
    std::string width;
    if (c.attribute_count() > 0) {
      const std::string_view* style = c.attr("style");
      if (style == nullptr || c.attribute_count() != 1 || !style->starts_with("width: ")) return false;
      const std::string form = style->ends_with(";") ? "" : "no-semicolon";
      if (col_style && *col_style != form) return false;
      col_style = form;
      width = style->substr(7, style->size() - 7 - (form.empty() ? 1 : 0));
      if (dialect::column_width_style(width, form) != *style || width.empty()) return false;
      bare = false;
    }
    widths.push_back(std::move(width));
  }
  if (col_style) marker.col_style = *col_style;
  count = widths.size();
  if (bare) {
    marker.columns = true;
  } else {
    marker.widths = std::move(widths);
  }
  return true;
}

struct TableShape {
  std::vector<NodeRef> rows;
  dialect::TableMarker marker;
  std::optional<std::size_t> cols;  // the columns of the column group
};

// The rows of the table, or false when it is not in a form push writes a
// pipe table in: every row in one "tbody", or the first in a "thead" and the
// others in a "tbody" after it, or every row in no section, after at most
// one column group, in a table whose attributes the marker carries.
bool table_rows(NodeRef table, TableShape& shape) {
  for (std::size_t i = 0; i < table.attribute_count(); ++i) {
    const storage::Attribute& a = table.attribute(i);
    if (a.local == "local-id") continue;
    if (a.ns != nullptr) return false;
    if (a.local == "class" && text::collapse_words(a.value) == a.value && !a.value.empty()) {
      shape.marker.table_class = a.value;
    } else if (a.local == "data-layout" && !a.value.empty()) {
      shape.marker.layout = a.value;
    } else if (a.local == "data-table-width" && !a.value.empty()) {
      shape.marker.table_width = a.value;
    } else if (a.local == "style" && a.value.size() > 8 && a.value.starts_with("width: ") && a.value.ends_with(";")) {
      // A value the marker cannot write leaves the table its markup.
      shape.marker.style_width = a.value.substr(7, a.value.size() - 8);
    } else if (a.local != "class" && a.local != "data-layout" && a.local != "data-table-width" &&
               dialect::is_marker_attribute_name(a.local)) {
      // Any other the marker writes as it is, or the table keeps its markup.
      shape.marker.attributes.emplace_back(a.local, a.value);
    } else {
      return false;
    }
  }
  NodeRef head, body;
  bool bare = false;
  for (NodeRef c = table.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns() || body) return false;
    if (c.local() == "colgroup" && !shape.cols && !head && !bare) {
      std::size_t count = 0;
      if (!read_columns(c, shape.marker, count)) return false;
      shape.cols = count;
      continue;
    }
    if (c.local() == "tr" && !head && without_layout(c)) {
      bare = true;
      shape.rows.push_back(c);
      continue;
    }
    if (bare || !without_layout(c)) return false;
    if (c.local() == "thead" && !head) {
      head = c;
    } else if (c.local() == "tbody") {
      body = c;
    } else {
      return false;
    }
  }
  if (bare) {
    shape.marker.rows = "bare";
    return true;
  }
  if (!body && !head) return false;
  for (NodeRef section : {head, body}) {
    if (!section) continue;
    for (NodeRef r = section.first_child(); r; r = r.next_sibling()) {
      if (is_blank_text(r)) continue;
      if (!r.is_element() || r.has_ns() || r.local() != "tr" || !without_layout(r)) return false;
      shape.rows.push_back(r);
    }
    // A head of one row, before a body of at least one.
    if (section == head && shape.rows.size() != 1) return false;
  }
  if (head) {
    // A head alone, or a head before a body.
    if (shape.rows.size() < (body ? 2 : 1)) return false;
    shape.marker.rows = body ? "thead" : "head";
  }
  return true;
}

// The text alignment of a paragraph: "" for one without attributes, the
// word of its one style "text-align: {};", nothing for any other.
std::optional<std::string> paragraph_alignment(NodeRef p) {
  if (!has_kept_attributes(p)) return std::string();
  const std::string_view* style = p.attr("style");
  const std::size_t block_ids = p.attr("local-id") != nullptr ? 1 : 0;
  if (style == nullptr || p.attribute_count() != 1 + block_ids || !style->starts_with("text-align: ") ||
      !style->ends_with(";")) {
    return std::nullopt;
  }
  std::string align(style->substr(12, style->size() - 13));
  if (dialect::paragraph_align_style(align) != *style) return std::nullopt;
  return align;
}

// The one paragraph, without attributes or with a text alignment alone,
// that a cell holds beside white space only.
NodeRef only_paragraph(NodeRef cell) {
  NodeRef p;
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (p || !c.is_element() || c.has_ns() || c.local() != "p" || (c.attribute_count() > 0 && !paragraph_alignment(c))) {
      return {};
    }
    p = c;
  }
  return p;
}

// Whether the cell holds inline content alone, no paragraph among it.
bool holds_no_paragraph(NodeRef cell) {
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && !c.has_ns() && c.local() == "p") return false;
  }
  return true;
}

// Whether the cell holds a block a pipe table could hold only as markup: a
// list, a table, code, a heading and the like.
bool holds_block_markup(NodeRef cell) {
  static constexpr std::string_view kBlocks[] = {"table", "ul", "ol", "dl", "pre", "div", "blockquote", "hr", "h1",
                                                 "h2", "h3", "h4", "h5", "h6", "section", "details", "figure"};
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (!c.is_element() || c.has_ns()) continue;
    for (std::string_view name : kBlocks) {
      if (c.local() == name) return true;
    }
  }
  return false;
}

// Whether the cell holds paragraphs and lists alone, a list among them,
// as the Cloud editor writes a list in a cell.
bool holds_lists_and_paragraphs(NodeRef cell) {
  bool list = false;
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns()) return false;
    const bool is_list = c.local() == "ul" || c.local() == "ol";
    if (!is_list && c.local() != "p") return false;
    list = list || is_list;
  }
  return list;
}

// Whether the cell holds one wrapper "div" of paragraphs alone, as the Data
// Center editor wraps a cell's content.
bool holds_wrapped_paragraphs(NodeRef cell) {
  NodeRef div;
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (div || !c.is_element() || c.has_ns() || c.local() != "div") return false;
    div = c;
  }
  if (!div) return false;
  bool paragraph = false;
  for (NodeRef c = div.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns() || c.local() != "p" || has_kept_attributes(c)) return false;
    paragraph = true;
  }
  return paragraph;
}

// The paragraphs and lists of a cell, and the wrapper around its
// paragraphs, as one line, as a pipe table's cell can hold them: the tags
// of each (a list's start and a wrapper's attributes too) around the
// Markdown of its text. Nothing for any other attribute or content.
MaybeText blocks_in_one_line(NodeRef parent, Source source) {
  std::string out;
  for (NodeRef c = parent.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns()) return std::nullopt;
    const std::string name(c.local());
    std::string open = name;
    for (std::size_t i = 0; i < c.attribute_count(); ++i) {
      const storage::Attribute& a = c.attribute(i);
      if (a.local == "local-id") continue;
      const bool start = name == "ol" && a.ns == nullptr && a.local == "start" && text::is_short_number(a.value);
      const bool wrapper = name == "div" && a.ns == nullptr && dialect::is_marker_attribute_name(a.local);
      if (!start && !wrapper) return std::nullopt;
      open += " " + std::string(a.local) + "=\"" + escape_xml_attribute(a.value) + "\"";
    }
    MaybeText inner;
    if (name == "p") {
      inner = convert_inline_children(c, source);
      if (inner) inner = std::string(text::trim(text::replace_all(*inner, "  \n", "<br />")));
    } else if (name == "ul" || name == "ol" || name == "li" || name == "div") {
      inner = blocks_in_one_line(c, source);
    }
    if (!inner) return std::nullopt;
    out += "<" + open + ">" + *inner + "</" + name + ">";
  }
  return out;
}

// The content of a table cell as one line. A paragraph directly in the cell
// keeps its "p" markup, so that it comes back as one.
MaybeText convert_cell(NodeRef cell, Source source) {
  int paragraphs = 0;
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && !c.has_ns() && c.local() == "p") ++paragraphs;
  }
  if (paragraphs == 0) return convert_inline_children(cell, source);
  std::string out;
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (c.is_text()) {
      if (!append_text_node(out, c, source)) return std::nullopt;
      continue;
    }
    // A comment beside the paragraphs has no place in the line.
    if (!c.is_element()) return std::nullopt;
    const bool plain_paragraph = c.local() == "p" && !c.has_ns() && !has_kept_attributes(c);
    MaybeText piece = plain_paragraph ? convert_inline_children(c, source) : convert_inline_nodes(c, source);
    if (!piece) return std::nullopt;
    if (plain_paragraph) {
      out += "<p>" + std::string(text::trim(text::replace_all(*piece, "  \n", "<br />"))) + "</p>";
    } else {
      append_inline(out, *piece);
    }
  }
  return out;
}

// A row of a pipe table, its cells as Markdown.
struct PipeRow {
  std::vector<std::string> cells;
  std::vector<std::string> aligns;  // "align" of each cell, or empty
  std::vector<bool> th;
};

// A cell's Markdown as a cell of a pipe table's line, in one pass: a row
// is one line, so hard breaks stay as markup, which the cell reads back as
// written, and other line breaks are spaces; a "|" is escaped. Its white
// space at either end goes; neither the spaces nor the escapes change which.
std::string pipe_cell(std::string_view inner) {
  std::string cell;
  cell.reserve(inner.size() + 8);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\n' && c != '|') continue;
    const bool hard_break = c == '\n' && i >= 2 && inner[i - 1] == ' ' && inner[i - 2] == ' ';
    cell.append(inner, copied, i - copied - (hard_break ? 2 : 0));
    cell += hard_break ? "<br />" : c == '\n' ? " " : "\\|";
    copied = i + 1;
  }
  cell.append(inner, copied);
  const std::string_view t = text::trim(cell);
  if (t.size() == cell.size()) return cell;
  return std::string(t);
}

// Which cells are header cells, as the marker's "head" word says it, or
// nothing when no word says it: every row's "th" flags.
std::optional<std::string> header_placement(const std::vector<PipeRow>& rows) {
  auto all = [&](auto&& want) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].th.size(); ++c) {
        if (rows[r].th[c] != want(r, c)) return false;
      }
    }
    return true;
  };
  if (all([](std::size_t r, std::size_t) { return r == 0; })) return std::string();
  if (all([](std::size_t, std::size_t c) { return c == 0; })) return std::string("column");
  if (all([](std::size_t r, std::size_t c) { return r == 0 || c == 0; })) return std::string("both");
  if (all([](std::size_t, std::size_t) { return false; })) return std::string("none");
  return std::nullopt;
}

// Whether the table's cells hold their content in paragraphs, said once for
// the table: some cell holds one paragraph alone, and every other holds
// none (the editor leaves a lone image or a no-break space without one,
// and those cells are named).
bool cells_in_paragraphs(const std::vector<NodeRef>& rows) {
  bool any_paragraph = false;
  for (NodeRef r : rows) {
    for (NodeRef c = r.first_child(); c; c = c.next_sibling()) {
      if (!c.is_element()) continue;
      if (only_paragraph(c)) {
        any_paragraph = true;
      } else if (!holds_no_paragraph(c) && !holds_lists_and_paragraphs(c) && !holds_wrapped_paragraphs(c)) {
        return false;
      }
    }
  }
  return any_paragraph;
}

// What a cell's attributes say: its alignment, class and highlight colour,
// and the columns and rows it spans.
struct CellFacts {
  std::string align, cls, colour;
  std::size_t span = 1, down = 1;
};

// Reads the attributes of the cell at `at` (row and column, from 1) into
// `facts`, and into the marker what it carries of them; false for an
// attribute neither says.
bool read_cell_attributes(NodeRef c, dialect::TableMarker::Cell at, dialect::TableMarker& marker, CellFacts& facts) {
  for (std::size_t i = 0; i < c.attribute_count(); ++i) {
    const storage::Attribute& a = c.attribute(i);
    if (a.local == "local-id") continue;
    if (a.ns != nullptr) return false;
    const bool spans = a.local == "colspan" || a.local == "rowspan";
    if (a.local == "align") {
      facts.align = a.value;
    } else if (a.local == "class" && !a.value.empty()) {
      facts.cls = a.value;
    } else if (a.local == "data-highlight-colour" && !a.value.empty()) {
      facts.colour = a.value;
    } else if (spans && a.value == "1") {
      // The editor's own span of one cell, merging nothing.
      (a.local == "colspan" ? marker.colspan_one : marker.rowspan_one).push_back(at);
    } else if (spans && !a.value.empty() && a.value.size() <= 2 && a.value[0] >= '2' &&
               a.value.find_first_not_of("0123456789") == std::string_view::npos) {
      // Merged cells: the cells spanned after it in its row, or below it
      // in its column, are empty cells.
      const std::size_t n = static_cast<std::size_t>(std::stoul(std::string(a.value)));
      (a.local == "colspan" ? facts.span : facts.down) = n;
      (a.local == "colspan" ? marker.colspan_one : marker.rowspan_one).push_back({at.row, at.column, n});
    } else {
      return false;
    }
  }
  if (!facts.colour.empty()) {
    // The editor names the colour in the class too, before the cell's own.
    const std::string word = "highlight-" + facts.colour;
    const bool with_class = facts.cls == word || facts.cls.starts_with(word + " ");
    if (with_class) facts.cls = facts.cls.size() > word.size() ? facts.cls.substr(word.size() + 1) : std::string();
    marker.colours.push_back({at.row, at.column, facts.colour, with_class});
  }
  return true;
}

// The Markdown of the cell at `at`, noting in the marker, in a table of
// paragraphs, its paragraph's alignment or that it holds none.
MaybeText cell_markdown(NodeRef c, dialect::TableMarker::Cell at, dialect::TableMarker& marker, Source source) {
  const bool wrapped = holds_wrapped_paragraphs(c);
  if (!marker.paragraphs) return wrapped ? blocks_in_one_line(c, source) : convert_cell(c, source);
  const NodeRef paragraph = only_paragraph(c);
  if (!paragraph) {
    // Without a paragraph around it, a list and paragraphs keep their tags.
    marker.inline_cells.push_back({at.row, at.column});
    return holds_lists_and_paragraphs(c) || wrapped ? blocks_in_one_line(c, source) : convert_inline_children(c, source);
  }
  const std::string paragraph_align = *paragraph_alignment(paragraph);
  if (!paragraph_align.empty()) marker.alignments.push_back({at.row, at.column, paragraph_align});
  return convert_inline_children(paragraph, source);
}

// The rows of a pipe table as they are read, and what is still to come
// from the cells read: for each column, the rows a cell merged down from a
// row above still spans, and that cell's kind and alignment; the class of
// every cell of each kind.
struct PipeGrid {
  struct Below {
    std::size_t rows = 0;
    bool th = false;
    std::string align;
  };
  std::vector<PipeRow> rows;
  std::vector<Below> below;
  std::optional<std::string> th_class, td_class;
};

// The columns a cell above spans stand as empty cells of the row.
void fill_covered(PipeRow& row, const PipeGrid& grid) {
  while (row.cells.size() < grid.below.size() && grid.below[row.cells.size()].rows > 0) {
    const PipeGrid::Below& b = grid.below[row.cells.size()];
    row.cells.emplace_back();
    row.aligns.push_back(b.align);
    row.th.push_back(b.th);
  }
}

// Puts the cell and the empty cells it spans into the row; false where a
// cell above already spans one of its columns.
bool place_cell(PipeRow& row, PipeGrid& grid, std::string markdown, const CellFacts& facts, bool is_th) {
  const std::size_t first_column = row.cells.size();
  for (std::size_t i = 0; i < facts.span; ++i) {
    row.cells.push_back(i == 0 ? std::move(markdown) : std::string());
    row.aligns.push_back(facts.align);
    row.th.push_back(is_th);
  }
  if (facts.down > 1 && grid.below.size() < row.cells.size()) grid.below.resize(row.cells.size());
  for (std::size_t col = first_column; col < std::min(row.cells.size(), grid.below.size()); ++col) {
    // A cell over one that a cell above spans has no grid.
    if (grid.below[col].rows > 0) return false;
    if (facts.down > 1) grid.below[col] = {facts.down, is_th, facts.align};
  }
  return true;
}

// Reads one row of the table into the grid; false for a row a pipe table
// and its marker cannot carry.
bool add_row(NodeRef r, PipeGrid& grid, dialect::TableMarker& marker, Source source) {
  PipeRow row;
  // Room for a row of as many columns as the one before (or the first).
  const std::size_t columns = grid.rows.empty() ? 4 : grid.rows.back().cells.size();
  row.cells.reserve(columns);
  row.aligns.reserve(columns);
  row.th.reserve(columns);
  for (NodeRef c = r.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns() || (c.local() != "th" && c.local() != "td")) return false;
    fill_covered(row, grid);
    const bool is_th = c.local() == "th";
    const dialect::TableMarker::Cell at{grid.rows.size() + 1, row.cells.size() + 1};
    CellFacts facts;
    if (!read_cell_attributes(c, at, marker, facts)) return false;
    // Blocks read better as the blocks of an HTML table's cell, but for a
    // list among paragraphs, in a table of paragraphs.
    if (holds_block_markup(c) && !(marker.paragraphs && holds_lists_and_paragraphs(c)) && !holds_wrapped_paragraphs(c))
      return false;
    std::optional<std::string>& kind_class = is_th ? grid.th_class : grid.td_class;
    if (kind_class && *kind_class != facts.cls) return false;
    kind_class = facts.cls;
    MaybeText inner = cell_markdown(c, at, marker, source);
    if (!inner || !place_cell(row, grid, pipe_cell(*inner), facts, is_th)) return false;
  }
  fill_covered(row, grid);
  for (PipeGrid::Below& b : grid.below) {
    if (b.rows > 0) --b.rows;
  }
  // A row without cells has no line of its own.
  if (row.cells.empty()) return false;
  grid.rows.push_back(std::move(row));
  return true;
}

// The separator row: a column's alignment is in it, and push gives it to
// every cell of the column; nothing for any other alignment, which has no
// pipe table form.
std::optional<std::vector<std::string>> separator_row(const std::vector<PipeRow>& rows) {
  std::vector<std::string> separator = table_separator_row(rows.front().cells);
  for (std::size_t col = 0; col < separator.size(); ++col) {
    const std::string& align = rows.front().aligns[col];
    for (const PipeRow& row : rows) {
      if (row.aligns[col] != align) return std::nullopt;
    }
    if (align == "left") separator[col] = ":---";
    else if (align == "right") separator[col] = "---:";
    else if (align == "center") separator[col] = ":---:";
    else if (!align.empty()) return std::nullopt;
  }
  return separator;
}

// The marker line (when there is one), the header row, the separator row
// and the other rows, each cell with its " | ".
std::string pipe_lines(std::string_view marker_line, const std::vector<PipeRow>& rows,
                       const std::vector<std::string>& separator) {
  std::string out;
  std::size_t size = marker_line.size() + 1 + 8 * separator.size();
  for (const PipeRow& row : rows)
    for (const std::string& cell : row.cells) size += cell.size() + 3;
  out.reserve(size);
  auto line = [&out](const std::vector<std::string>& cells) {
    out += "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += " | ";
      out += cells[i];
    }
    out += " |";
  };
  if (!marker_line.empty()) {
    out += marker_line;
    out += '\n';
  }
  line(rows.front().cells);
  out += '\n';
  line(separator);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    out += '\n';
    line(rows[i].cells);
  }
  return out;
}

// A pipe table, with the marker line before it when the table holds more
// than a pipe table says; nothing when a cell holds more than inline
// content or the table has no form the marker can say.
MaybeText pipe_table(NodeRef table, Source source) {
  TableShape shape;
  if (!table_rows(table, shape) || shape.rows.empty()) return std::nullopt;
  dialect::TableMarker& marker = shape.marker;
  marker.paragraphs = cells_in_paragraphs(shape.rows);
  PipeGrid grid;
  grid.rows.reserve(shape.rows.size());
  for (NodeRef r : shape.rows) {
    if (!add_row(r, grid, marker, source)) return std::nullopt;
  }
  const std::vector<PipeRow>& rows = grid.rows;
  // A pipe table has as many cells in every row as in its header: extra
  // cells are dropped on the way back, missing ones added.
  for (const PipeRow& row : rows) {
    if (row.cells.size() != rows.front().cells.size()) return std::nullopt;
  }
  std::optional<std::string> head = header_placement(rows);
  if (!head) return std::nullopt;
  // Rows in a head section or in none are a header row and data rows.
  if (!marker.rows.empty() && !head->empty()) return std::nullopt;
  marker.head = *head;
  marker.th_class = grid.th_class.value_or("");
  marker.td_class = grid.td_class.value_or("");
  const std::optional<std::vector<std::string>> separator = separator_row(rows);
  if (!separator) return std::nullopt;
  // Push writes one column per column.
  if (shape.cols && *shape.cols != rows.front().cells.size()) return std::nullopt;
  std::string written;
  if (marker != dialect::TableMarker{}) {
    written = dialect::table_marker(marker);
    if (written.empty() || written.size() > dialect::kMaxMarkerBytes) return std::nullopt;
  }
  return pipe_lines(written, rows, *separator);
}

// The start tag of an element of the table as written, its attributes in
// order; nothing for an attribute of a namespace other than ac and ri.
MaybeText start_tag(NodeRef e) {
  std::string out = "<" + std::string(e.local());
  for (std::size_t i = 0; i < e.attribute_count(); ++i) {
    const storage::Attribute& a = e.attribute(i);
    out += ' ';
    if (a.ns != nullptr) {
      if (*a.ns == dialect::kAcNamespace) out += "ac:";
      else if (*a.ns == dialect::kRiNamespace) out += "ri:";
      else return std::nullopt;
    }
    out += std::string(a.local) + "=\"" + escape_xml_attribute(a.value) + "\"";
  }
  return out + ">";
}

}  // namespace

std::vector<NodeRef> table_cells(NodeRef table) {
  std::vector<NodeRef> cells;
  auto row_cells = [&](NodeRef row) {
    for (NodeRef c = row.first_child(); c; c = c.next_sibling())
      if (c.is_element() && !c.has_ns() && (c.local() == "td" || c.local() == "th")) cells.push_back(c);
  };
  for (NodeRef c = table.first_child(); c; c = c.next_sibling()) {
    if (!c.is_element() || c.has_ns()) continue;
    if (c.local() == "tr") row_cells(c);
    if (c.local() == "thead" || c.local() == "tbody" || c.local() == "tfoot")
      for (NodeRef r = c.first_child(); r; r = r.next_sibling())
        if (r.is_element() && !r.has_ns() && r.local() == "tr") row_cells(r);
  }
  return cells;
}

bool holds_only_blocks(NodeRef cell) {
  // Text or an inline element beside the blocks would make a macro there
  // part of a line of text. A status lozenge directly in the cell is inline
  // too: as a block of its own it would come back in a paragraph.
  for (NodeRef c = cell.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c) || (!c.is_text() && !c.is_element())) continue;
    if (!c.is_element() || is_inline_element(c) || is_link_or_image(c)) return false;
    if (is_ac(c, "structured-macro") || is_ac(c, "macro")) {
      const std::string_view* name = c.attr_ns(dialect::kAcNamespace, "name");
      if (name != nullptr && *name == "status") return false;
    }
  }
  return true;
}

namespace {

// A cell's inline Markdown as the one line of the cell in an HTML table,
// which push reads as the cell's paragraph (or content): hard breaks as
// "<br />"; nothing when it takes more than a line or would not read back
// as a paragraph's text.
std::optional<std::string> one_line_markdown(MaybeText inner) {
  if (!inner) return std::nullopt;
  std::string line = escape_trimmed_line_starts(text::replace_all(*inner, "  \n", "<br />"));
  if (line.find('\n') != std::string::npos || line_opens_html_block(line) || starts_with_lone_tag(line) ||
      (!line.empty() && blank_but_breaks(line))) {
    return std::nullopt;
  }
  return line;
}

// How the cell of an HTML table can stand on one line: its one paragraph,
// or its content without one (a cell of text and paragraphs keeps the tags
// of its paragraphs), as inline Markdown.
struct OneLineCell {
  enum class Kind { None, Paragraph, Content };
  Kind kind = Kind::None;
  std::string markdown;
  std::string align;  // of the paragraph
  // The Markdown reads otherwise than the cell's markup would: a paragraph
  // or an element (an escape alone says what the markup says). Of the
  // cell's tree alone, so the same after a push.
  bool converts = false;
};

OneLineCell one_line_cell(NodeRef cell, Source source) {
  if (kept_as_storage(cell, source) || holds_kept(cell, source)) return {};
  if (const NodeRef paragraph = only_paragraph(cell)) {
    std::optional<std::string> line = one_line_markdown(convert_inline_children(paragraph, source));
    if (!line) return {};
    return {OneLineCell::Kind::Paragraph, std::move(*line), *paragraph_alignment(paragraph), true};
  }
  if (holds_block_markup(cell)) return {};
  std::optional<std::string> line = one_line_markdown(convert_cell(cell, source));
  if (!line) return {};
  bool element = false;
  for (NodeRef c = cell.first_child(); c && !element; c = c.next_sibling()) element = !c.is_text();
  return {OneLineCell::Kind::Content, std::move(*line), {}, element};
}

// A table cell of an HTML table. On one line, `line` when it has one: its
// Markdown between its tags. Else its blocks as Markdown between blank
// lines, which CommonMark reads as blocks of the cell; inline content as
// written, on the line of its tags (or, in a table whose one-line cells
// hold Markdown, on a line of its own between them). A cell kept as its own
// storage, and with `keep_unwritten` one that has no such form, holds its
// content as a raw block.
MaybeText html_table_cell(NodeRef cell, Source source, const OneLineCell* line, bool lines_are_markdown,
                          bool keep_unwritten, bool& converted) {
  MaybeText open = start_tag(cell);
  if (!open) return std::nullopt;
  const std::string close = "</" + std::string(cell.local()) + ">";
  auto kept = [&] {
    // A block of the cell, which no white space at its edges changes.
    converted = true;
    return *open + "\n\n" + kept_content_block(cell, source) + "\n\n" + close;
  };
  if (kept_as_storage(cell, source)) return kept();
  if (line != nullptr) {
    // Markdown that reads as the markup it stands for converts nothing: a
    // table of such cells alone stays as written.
    converted = converted || line->converts;
    return *open + line->markdown + close;
  }
  // A no-break space alone shows: that cell keeps its text as written.
  bool empty = true;
  for (NodeRef c = cell.first_child(); c && empty; c = c.next_sibling()) {
    empty = c.is_text() && text::is_markup_blank(c.text());
  }
  if (empty) return *open + close;
  bool holds_block = false;
  const std::string blocks = holds_only_blocks(cell) ? convert_block_children(cell, source, &holds_block) : std::string();
  if (holds_block && !blocks.empty()) {
    converted = true;
    return *open + "\n\n" + blocks + "\n\n" + close;
  }
  // Inline content stays one line of markup; push gives it back unread. A
  // no-break space at its edge is text a browser shows.
  const std::string inner = dialect::xml_line_ends(text::trim_markup(inner_source(cell, source)));
  if (contains_storage_element(cell) || inner.find('\n') != std::string::npos ||
      inner.find("VELMORA") != std::string::npos || inner.find("```") != std::string::npos) {
    if (keep_unwritten) return kept();
    return std::nullopt;
  }
  if (lines_are_markdown) return *open + "\n" + inner + "\n" + close;
  return *open + inner + close;
}

// The rows of an HTML table, in sections or in none, in order; nothing for
// a child other than rows, sections and column groups.
std::optional<std::vector<NodeRef>> html_table_rows(NodeRef table) {
  std::vector<NodeRef> rows;
  for (NodeRef c = table.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns()) return std::nullopt;
    if (c.local() == "tr") rows.push_back(c);
    if (c.local() != "tbody" && c.local() != "thead" && c.local() != "tfoot") continue;
    for (NodeRef r = c.first_child(); r; r = r.next_sibling()) {
      if (is_blank_text(r)) continue;
      if (!r.is_element() || r.has_ns() || r.local() != "tr") return std::nullopt;
      rows.push_back(r);
    }
  }
  return rows;
}

// Which cells of the table stand on one line, by their place (row and
// column from 1), and the marker line that says so beside what `marker`
// says of the table already: in a table where
// paragraphs are the most common one-line form, cells in one paragraph
// stand so, the others are named under "inline="; elsewhere only cells
// without a paragraph do. Nothing stands so, and no marker, when the
// marker would say nothing or be too long.
using OneLineCells = std::map<std::pair<std::size_t, std::size_t>, OneLineCell>;

std::string one_line_cells(NodeRef table, Source source, OneLineCells& lines, dialect::TableMarker marker) {
  const std::optional<std::vector<NodeRef>> rows = html_table_rows(table);
  if (!rows) return {};
  OneLineCells found;
  std::size_t paragraphs = 0, contents = 0;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    std::size_t column = 0;
    for (NodeRef c = (*rows)[r].first_child(); c; c = c.next_sibling()) {
      if (!c.is_element() || c.has_ns() || (c.local() != "th" && c.local() != "td")) continue;
      OneLineCell cell = one_line_cell(c, source);
      ++column;
      if (cell.kind == OneLineCell::Kind::None) continue;
      ++(cell.kind == OneLineCell::Kind::Paragraph ? paragraphs : contents);
      found.emplace(std::pair{r + 1, column}, std::move(cell));
    }
  }
  marker.paragraphs = paragraphs > 0 && paragraphs >= contents;
  for (auto& [at, cell] : found) {
    const bool paragraph = cell.kind == OneLineCell::Kind::Paragraph;
    if (paragraph && !marker.paragraphs) continue;
    if (!paragraph && marker.paragraphs) marker.inline_cells.push_back({at.first, at.second});
    if (paragraph && !cell.align.empty()) marker.alignments.push_back({at.first, at.second, cell.align});
    lines.emplace(at, std::move(cell));
  }
  std::string written = lines.empty() && !marker.says_table() ? std::string() : dialect::table_marker(marker);
  if (written.size() > dialect::kMaxMarkerBytes) written.clear();
  if (written.empty()) lines.clear();
  return written;
}

// A table as HTML whose cells hold Markdown, for tables a pipe table
// cannot carry: cells of blocks, merged cells, header cells anywhere. Tags
// stand on lines of their own, each row and section as written (or the
// table's own tags bare, its facts on the marker), but a cell of one line
// of Markdown, whose tags stand on its line, after the marker line that
// says which those are. Nothing when no cell converts, or the
// table holds more than rows and columns. With `keep_unwritten`, a cell
// that has no form here is kept as its own storage rather than the table.
MaybeText html_table(NodeRef table, Source source, bool keep_unwritten) {
  std::vector<std::string> lines;
  bool converted = false;
  OneLineCells one_line;
  // The table's attributes, columns and sections on the marker where it
  // can say them, its tags bare: "<table>" and its rows.
  TableShape shape;
  dialect::TableMarker cells_only;
  cells_only.html = true;
  std::string marker;
  // A column group of no column has no word.
  if (table_rows(table, shape) && !shape.rows.empty() && shape.cols.value_or(1) > 0) {
    dialect::TableMarker facts = std::move(shape.marker);
    facts.html = true;
    if (facts.columns) facts.column_count = shape.cols.value_or(0);
    facts.columns = false;
    // A table in one "tbody", or of rows in none, and nothing more keeps
    // its tags: push reads bare tags only where the marker says the table.
    dialect::TableMarker beside_rows = facts;
    beside_rows.rows = beside_rows.rows == "bare" ? "" : beside_rows.rows;
    if (beside_rows.says_table()) marker = one_line_cells(table, source, one_line, std::move(facts));
  }
  const bool bare_tags = !marker.empty();
  if (!bare_tags) marker = one_line_cells(table, source, one_line, cells_only);
  std::size_t row = 0;
  auto add_tag = [&](NodeRef e) {
    MaybeText tag = start_tag(e);
    if (tag) lines.push_back(*tag);
    return tag.has_value();
  };
  auto add_row = [&](NodeRef r) {
    if (!add_tag(r)) return false;
    ++row;
    std::size_t column = 0;
    for (NodeRef c = r.first_child(); c; c = c.next_sibling()) {
      if (is_blank_text(c)) continue;
      if (!c.is_element() || c.has_ns() || (c.local() != "th" && c.local() != "td")) return false;
      const auto line = one_line.find({row, ++column});
      MaybeText cell = html_table_cell(c, source, line == one_line.end() ? nullptr : &line->second, !marker.empty(),
                                       keep_unwritten, converted);
      if (!cell) return false;
      lines.push_back(std::move(*cell));
    }
    lines.emplace_back("</tr>");
    return true;
  };
  if (!marker.empty()) lines.push_back(marker);
  if (bare_tags) {
    lines.emplace_back("<table>");
    for (NodeRef r : shape.rows) {
      if (!add_row(r)) return std::nullopt;
    }
  } else if (!add_tag(table)) {
    return std::nullopt;
  }
  for (NodeRef c = bare_tags ? NodeRef() : table.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || c.has_ns()) return std::nullopt;
    const std::string_view name = c.local();
    if (name == "tr") {
      if (!add_row(c)) return std::nullopt;
    } else if (name == "tbody" || name == "thead" || name == "tfoot") {
      if (!add_tag(c)) return std::nullopt;
      for (NodeRef r = c.first_child(); r; r = r.next_sibling()) {
        if (is_blank_text(r)) continue;
        if (!r.is_element() || r.has_ns() || r.local() != "tr" || !add_row(r)) return std::nullopt;
      }
      lines.push_back("</" + std::string(name) + ">");
    } else if (name == "colgroup") {
      // Columns are empty: their markup is one line.
      MaybeText tag = start_tag(c);
      if (!tag) return std::nullopt;
      std::string group = *tag;
      for (NodeRef col = c.first_child(); col; col = col.next_sibling()) {
        if (is_blank_text(col)) continue;
        MaybeText col_tag = col.is_element() && !col.has_ns() && col.local() == "col" && !col.first_child()
                                ? start_tag(col)
                                : MaybeText();
        if (!col_tag) return std::nullopt;
        col_tag->insert(col_tag->size() - 1, " /");
        group += *col_tag;
      }
      lines.push_back(group + "</colgroup>");
    } else {
      return std::nullopt;
    }
  }
  lines.emplace_back("</table>");
  if (!converted) return std::nullopt;
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

MaybeText convert_table(NodeRef table, Source source) {
  // A pipe table's cell is one line of inline Markdown, which holds no raw
  // block: a table that keeps a cell or what is in one as storage is an HTML
  // table, whose cells hold blocks, and its other cells need not go with it.
  const bool keeps_cell = holds_kept(table, source);
  if (!keeps_cell)
    if (MaybeText pipe = pipe_table(table, source)) return pipe;
  if (MaybeText html = html_table(table, source, keeps_cell)) return html;
  // A cell with no form in an HTML table is kept as its own storage there,
  // not the table.
  return keeps_cell ? std::nullopt : html_table(table, source, true);
}

// Whether a line of the Markdown opens a construct that push reads before
// CommonMark does, at the start of a line only: a macro, code or layout
// fence or a raw storage block. Lines of code blocks do not count.
bool holds_dialect_fence(std::string_view markdown) {
  std::string code_fence;  // the opening run of the code block being skipped
  std::size_t pos = 0;
  while (pos < markdown.size()) {
    std::size_t end = markdown.find('\n', pos);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!code_fence.empty()) {
      if (text::trim(line) == code_fence) code_fence.clear();
      continue;
    }
    const char c = line.empty() ? '\0' : line.front();
    if (c != ':' && c != '~' && c != '`') continue;
    std::size_t run = 0;
    while (run < line.size() && line[run] == c) ++run;
    if (run < 3) continue;
    if (line.substr(run, 8) == "velmora-") return true;
    if (c != ':') code_fence = std::string(line.substr(0, run));
  }
  return false;
}

// Quotes nested deeper than this keep their tags.
constexpr std::size_t kMaxQuoteNesting = 8;

// How many block quotes hold `node`, itself included.
std::size_t quote_nesting(NodeRef node) {
  std::size_t n = 0;
  for (NodeRef at = node; at; at = at.parent()) {
    if (at.is_element() && !at.has_ns() && at.local() == "blockquote") ++n;
  }
  return n;
}

// A comment or processing instruction as a block: as written, which
// CommonMark reads as an HTML block of its own, when it is one line that
// cannot be taken for the dialect's markers or blocks; otherwise as a raw
// storage block.
std::string comment_block(NodeRef comment, Source source) {
  const std::string_view s = node_source(comment, source);
  if (!text::has_line_break(s) && s.find("velmora") == std::string_view::npos &&
      s.find("VELMORA") == std::string_view::npos && s.find("```") == std::string_view::npos) {
    return std::string(s);
  }
  return dialect::raw_storage_block(s);
}

}  // namespace

// A span a browser shows as the blocks it holds: block elements alone,
// white space between them.
bool span_of_blocks(NodeRef span) {
  if (!span.is_element() || span.has_ns() || span.local() != "span") return false;
  bool block = false;
  for (NodeRef c = span.first_child(); c; c = c.next_sibling()) {
    if (is_blank_text(c)) continue;
    if (!c.is_element() || !shown_as_block(c)) return false;
    block = true;
  }
  return block;
}

namespace {

// An element that wraps blocks: its tags (without attributes, but the
// editor's "local-id") or its marker lines around the Markdown of its
// blocks, each an HTML block of its own; nothing when it holds no block or
// an attribute no marker word carries.
MaybeText convert_wrapper(NodeRef node, Source source) {
  dialect::WrapperMarker marker{std::string(node.local()), {}};
  for (std::size_t i = 0; i < node.attribute_count(); ++i) {
    const storage::Attribute& a = node.attribute(i);
    if (a.ns != nullptr || !dialect::is_marker_attribute_name(a.local)) return std::nullopt;
    if (a.local != "local-id") marker.attributes.emplace_back(std::string(a.local), std::string(a.value));
  }
  std::string open, close;
  if (marker.attributes.empty()) {
    open = "<" + marker.element + ">";
    close = "</" + marker.element + ">";
  } else {
    open = dialect::wrapper_marker(marker);
    if (open.empty() || open.size() > dialect::kMaxMarkerBytes) return std::nullopt;
    close = dialect::kWrapperEndMarker;
  }
  MaybeText inner = convert_child_blocks(node, source);
  if (!inner) return std::nullopt;
  std::string out;
  out.reserve(open.size() + inner->size() + close.size() + 4);
  out += open;
  out += "\n\n";
  out += *inner;
  out += "\n\n";
  out += close;
  return out;
}

}  // namespace

MaybeText convert_block_node(NodeRef node, Source source) {
  if (!node.is_element()) return std::string();
  if (node.has_ns() && node.ns() == dialect::kRiNamespace) return raw_storage_block(node, source);
  if (node.has_ns() && node.ns() == dialect::kAcNamespace) {
    std::string_view name = node.local();
    if (name == "link" || name == "image") {
      MaybeText inline_text = convert_inline_nodes(node, source);
      if (!inline_text) return std::nullopt;
      return escape_trimmed_line_starts(std::move(*inline_text));
    }
    if (name == "macro" || name == "structured-macro") return convert_structured_macro(node, source);
    if (name == "layout") return convert_layout(node, source);
    if (name == "task-list") return convert_task_list(node, source);
    return raw_storage_block(node, source);
  }
  std::string_view name = node.local();
  if (name == "p") return convert_paragraph(node, source);
  if (name == "section") {
    if (MaybeText notes = convert_footnotes(node, source)) return notes;
  }
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    return convert_heading(node, source, name[1] - '0');
  }
  if (name == "ul") return convert_list(node, source, 0, false);
  if (name == "ol") return convert_list(node, source, 0, true);
  // A class or style has no Markdown form: such a rule or quote keeps its markup.
  if (name == "hr") return has_kept_attributes(node) ? MaybeText() : MaybeText("---");
  if (name == "pre") return convert_pre(node, source);
  if (name == "div" || name == "main" || name == "section" || name == "article" ||
      span_of_blocks(node)) {
    return convert_wrapper(node, source);
  }
  if (name == "img") {
    MaybeText inline_text = convert_inline_nodes(node, source);
    if (!inline_text) return std::nullopt;
    return std::string(text::trim(*inline_text));
  }
  if (name == "table") return convert_table(node, source);
  if (name == "blockquote") {
    if (has_kept_attributes(node)) return std::nullopt;
    // Text directly in the quote would come back inside a paragraph.
    for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
      if ((c.is_text() && !text::is_blank(c.text())) || (c.is_element() && (is_inline_element(c) || is_link_or_image(c)))) {
        return std::nullopt;
      }
    }
    MaybeText inner = convert_child_blocks(node, source);
    if (!inner) return std::nullopt;
    *inner = with_alert_line(node, std::move(*inner));
    // Behind "> " a fence would be read as quoted text. Such a quote keeps
    // its tags, as HTML blocks of their own around its Markdown; so does a
    // deeply nested one, whose "> " on every line of every level would make
    // the text grow with the square of the nesting.
    if (holds_dialect_fence(*inner) || quote_nesting(node) > kMaxQuoteNesting) {
      return "<blockquote>\n\n" + *inner + "\n\n</blockquote>";
    }
    return quote_lines(*inner);
  }
  // An element of no known form (center, li outside a list, title) would
  // come back as a paragraph: it stays as written.
  if (has_block_child(node) || !is_inline_element(node)) return std::nullopt;
  MaybeText inline_text = convert_inline_nodes(node, source);
  if (!inline_text) return std::nullopt;
  return escape_trimmed_line_starts(keep_edge_breaks(std::move(*inline_text)));
}

namespace {

bool is_macro(NodeRef node) {
  return node.is(dialect::kAcNamespace, "macro") || node.is(dialect::kAcNamespace, "structured-macro");
}

}  // namespace

std::string convert_block_children(NodeRef node, Source source, bool* holds_block) {
  if (holds_block != nullptr) *holds_block = false;
  // No more blocks than children: room for them all at once.
  std::vector<std::string> blocks;
  std::size_t children = 0;
  for (NodeRef c = node ? node.first_child() : NodeRef(); c; c = c.next_sibling()) ++children;
  blocks.reserve(children);
  // Text and inline elements outside any block would come back inside a
  // paragraph; such a run travels as written, with the comments between its
  // parts, which would otherwise join them (white space and comments alone
  // between blocks are dropped).
  std::size_t run_begin = 0, run_end = 0;
  bool run_has_content = false;
  NodeRef run_first;
  // Comments between blocks are blocks of their own.
  std::vector<NodeRef> run_comments;
  auto flush_run = [&](NodeRef stop) {
    if (run_has_content) {
      // As a paragraph after the marker that tells push to leave out its
      // tags, when it reads back as one; as storage, the run alone, where a
      // keep holds an element of it.
      bool keeps = false;
      for (NodeRef n = run_first; n && n != stop && !keeps; n = n.next_sibling())
        keeps = kept_as_storage(n, source) || holds_kept(n, source);
      MaybeText inner = keeps ? std::nullopt : convert_inline_run(run_first, stop, source);
      std::string kept = inner ? keep_edge_breaks(std::move(*inner)) : std::string();
      const std::string_view t = text::trim(kept);
      if (inner && !t.empty() && !starts_with_lone_tag(t) && !line_opens_html_block(t) && !blank_but_breaks(t)) {
        std::string& block = blocks.emplace_back(escape_trimmed_line_starts(std::move(kept)));
        block.reserve(block.size() + dialect::kUnwrappedMarker.size() + 1);
        block.insert(0, 1, '\n');
        block.insert(0, dialect::kUnwrappedMarker);
      } else {
        // Only the white space XML reads as such: a U+00A0 at the run's
        // edge is text.
        blocks.push_back(dialect::raw_storage_block(text::trim_markup(source.substr(run_begin, run_end - run_begin))));
      }
    } else {
      for (NodeRef comment : run_comments) blocks.push_back(comment_block(comment, source));
    }
    run_comments.clear();
    run_has_content = false;
    run_begin = run_end = 0;
  };
  // A macro stands in a line of text when text or an inline element is
  // beside it: in the stretch of siblings it shares with them up to the
  // nearest block on either side, macros and comments between.
  std::vector<bool> line_macros;
  bool any_macro = false;
  for (NodeRef c = node ? node.first_child() : NodeRef(); c && !any_macro; c = c.next_sibling()) any_macro = is_macro(c);
  if (any_macro) {
    std::vector<bool> run_inline;  // per stretch
    std::vector<std::size_t> run_of;
    run_of.reserve(children);
    line_macros.reserve(children);
    for (NodeRef c = node ? node.first_child() : NodeRef(); c; c = c.next_sibling()) {
      const bool block = c.is_element() && !is_macro(c) && (shown_as_block(c) || span_of_blocks(c));
      if (run_inline.empty() || block) run_inline.push_back(false);
      run_of.push_back(run_inline.size() - 1);
      if ((c.is_text() && !text::is_markup_blank(c.text())) || (c.is_element() && !is_macro(c) && !block)) {
        run_inline.back() = true;
      }
      if (block) run_inline.push_back(false);
    }
    for (std::size_t run : run_of) line_macros.push_back(run_inline[run]);
  }
  // The block that is a layout's sections, when it is the last one: push
  // would read the next layout's sections as more of the same layout.
  std::size_t layout_block = std::string::npos;
  std::size_t child = 0;
  for (NodeRef c = node ? node.first_child() : NodeRef(); c; c = c.next_sibling(), ++child) {
    // An element a browser shows inline (one of no known form, an emoticon)
    // joins the run too: in a block of its own, the line break push puts
    // between blocks would show as a space beside it.
    // Emoticons and dates stand in lines of text too.
    const bool loose = !span_of_blocks(c) &&
                       (!c.is_element() || is_inline_element(c) || is_link_or_image(c) || is_ac(c, "emoticon") ||
                        (!c.has_ns() && c.local() == "time") ||
                        (is_macro(c) ? bool(line_macros[child]) : !shown_as_block(c)));
    if (loose) {
      if (run_end == 0) {
        run_begin = c.begin();
        run_first = c;
      }
      run_end = c.end();
      if (c.is_element() || (c.is_text() && (!text::is_markup_blank(c.text()) || holds_shown_cdata(c, source)))) {
        run_has_content = true;
      }
      if (c.kind() == storage::NodeKind::Comment || c.kind() == storage::NodeKind::ProcessingInstruction) {
        run_comments.push_back(c);
      }
      continue;
    }
    flush_run(c);
    if (holds_block != nullptr) *holds_block = true;
    MaybeText block = kept_as_storage(c, source)
                          ? MaybeText(dialect::raw_storage_block(dialect::xml_line_ends(node_source(c, source))))
                          : convert_block_node(c, source);
    std::string text = block ? std::move(*block) : raw_storage_block(c, source);
    std::string_view t = text::trim(text);
    if (t.empty()) continue;
    // A layout of attributes opens with the marker line that carries them.
    const bool marked = t.starts_with(dialect::kLayoutMarkerOpen);
    const bool sections = is_ac(c, "layout") && (marked || t.starts_with(dialect::kLayoutSectionHeader));
    if (sections && !marked && layout_block != std::string::npos && layout_block + 1 == blocks.size()) {
      blocks.push_back(std::string(dialect::kLayoutStartMarker) + "\n" + std::string(t));
    } else if (t.size() == text.size()) {
      blocks.push_back(std::move(text));  // a macro's fence holds all fences nested in it
    } else {
      blocks.emplace_back(t);
    }
    if (sections) layout_block = blocks.size() - 1;
  }
  flush_run(NodeRef());
  if (keep_notes_without_references(node, source, blocks)) {
    const ReferencesAsMarkup as_markup;
    return convert_block_children(node, source, holds_block);
  }
  return join_blocks(blocks);
}

MaybeText convert_child_blocks(NodeRef node, Source source) {
  // Content without any block stays as written, its container with it.
  bool holds_block = false;
  std::string out = convert_block_children(node, source, &holds_block);
  if (!holds_block || out.empty()) return std::nullopt;
  return out;
}

}  // namespace velmora::pull
