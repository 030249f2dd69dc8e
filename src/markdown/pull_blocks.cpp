// Storage block elements to Markdown blocks.
#include "markdown/dialect.h"
#include "markdown/pull_internal.h"
#include "markdown/text_util.h"

namespace velmora::pull {
namespace {

// True for an element with no children or with one text node as its sole child; a second node of
// whatever kind, even more text, makes it false.
bool holds_only_text(NodeRef node) {
  NodeRef first = node.first_child();
  return !first || (first.is_text() && !first.next_sibling());
}

// A block-level storage element directly inside the paragraph cannot sit in a line of text, so the
// paragraph is then split into blocks by convert_child_blocks. The status macro alone among macros
// stays inline. A paragraph that comes out blank gives nothing rather than an empty string, which
// makes convert_child_blocks keep it as raw storage.
MaybeText convert_paragraph(NodeRef p, Source source) {
  for (NodeRef c = p.first_child(); c; c = c.next_sibling()) {
    if (is_ac(c, "layout") || is_ac(c, "task-list")) return convert_child_blocks(p, source);
    if (is_ac(c, "macro") || is_ac(c, "structured-macro")) {
      // The name is looked up by namespace; a macro without one is treated as a block.
      const std::string* name = c.attr_ns(dialect::kAcNamespace, "name");
      if (name == nullptr || *name != "status") return convert_child_blocks(p, source);
    }
  }
  MaybeText inner = convert_inline_children(p, source);
  if (!inner) return std::nullopt;
  std::string_view t = text::trim(*inner);
  if (t.empty()) return std::nullopt;
  return escape_line_starts(t);
}

MaybeText convert_heading(NodeRef h, Source source, int level) {
  MaybeText inner = convert_inline_children(h, source);
  if (!inner) return std::nullopt;
  std::string t(text::trim(*inner));
  // A heading is one line; a line break inside has no heading form.
  if (t.find('\n') != std::string::npos) return std::nullopt;
  // A closing run of "#" would be taken for the heading's closing sequence.
  std::size_t hashes = 0;
  while (hashes < t.size() && t[t.size() - 1 - hashes] == '#') ++hashes;
  // The run counts as a closing sequence only after a space or when it is the whole text: "C #"
  // becomes "C \#", while "C#" stays as it is.
  if (hashes > 0 && (hashes == t.size() || t[t.size() - 1 - hashes] == ' ')) {
    t.insert(t.size() - hashes, "\\");
  }
  // Text ending in "}" would be read back as "{#id .class key=value}"
  // attributes: every "{" of that closing run of text gets a backslash.
  if (!t.empty() && t.back() == '}') {
    // The search starts after the last character that ends a run of plain text. In "see `x` {a}"
    // that is the second backtick, so only what follows it is scanned and the result ends in
    // "\{a}".
    std::size_t run = t.find_last_of("`<>*)]");
    run = run == std::string::npos ? 0 : run + 1;
    // Going from the end backwards keeps the positions still to be visited valid, since each
    // insertion shifts only what lies behind it.
    for (std::size_t i = t.size(); i-- > run;) {
      if (t[i] == '{') t.insert(i, "\\");
    }
  }
  return std::string(static_cast<std::size_t>(level), '#') + " " + t;
}

// Takes the first class word that starts with "language-" and returns what follows: "wide
// language-cpp" gives "cpp". An empty result means no language, and the fence is then written
// bare.
std::string language_of(NodeRef code) {
  const std::string* cls = code.attr("class");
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
  // Only direct children are searched and the first "code" wins; a second one is caught below as
  // markup beside the code.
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
    language = language_of(code);
    body = std::string(element_text(code));
  } else {
    // Push writes a fenced block as "pre" with "code" inside: a bare "pre"
    // stays as written.
    return std::nullopt;
  }
  // Push ends the code with exactly one line break; code without one stays
  // as written.
  if (body.empty() || body.back() != '\n') return std::nullopt;
  // The fence below supplies this line break again, so exactly one is taken off: for "a\n\n" the
  // body becomes "a\n" and the blank line stays inside the fence.
  body.pop_back();
  // The info string of a backtick fence may not contain a backtick, so such a language needs a
  // tilde fence.
  char marker = language.find('`') == std::string::npos ? '`' : '~';
  if (language.find('\n') != std::string::npos) return std::nullopt;
  std::string fence = dialect::fence_for(body, marker);
  return fence + language + "\n" + body + "\n" + fence;
}

// Collects rows in document order from the table itself and its direct sections. It does not
// descend into cells, so rows of a nested table are not mixed in.
void table_rows(NodeRef table, std::vector<NodeRef>& rows) {
  for (NodeRef c = table.first_child(); c; c = c.next_sibling()) {
    if (!c.is_element()) continue;
    if (c.local() == "tr") {
      rows.push_back(c);
    } else if (c.local() == "thead" || c.local() == "tbody" || c.local() == "tfoot") {
      for (NodeRef r = c.first_child(); r; r = r.next_sibling()) {
        if (r.is_element() && r.local() == "tr") rows.push_back(r);
      }
    }
  }
}

// Gives nothing as soon as one part has no pipe table form, so a table is converted whole or not
// at all.
MaybeText convert_table(NodeRef table, Source source) {
  std::vector<NodeRef> row_nodes;
  table_rows(table, row_nodes);
  if (row_nodes.empty()) return std::nullopt;
  struct Row {
    std::vector<std::string> cells;
    bool header = false;     // at least one "th"
    bool all_header = true;  // no "td"
  };
  std::vector<Row> rows;
  for (NodeRef r : row_nodes) {
    Row row;
    for (NodeRef c = r.first_child(); c; c = c.next_sibling()) {
      if (!c.is_element() || (c.local() != "th" && c.local() != "td")) continue;
      // The mere presence of the attribute is enough, even with a value of 1, because a pipe table
      // could not bring it back.
      if (c.attr("rowspan") != nullptr || c.attr("colspan") != nullptr) return std::nullopt;
      if (c.local() == "th") {
        row.header = true;
      } else {
        row.all_header = false;
      }
      MaybeText inner = convert_inline_children(c, source);
      if (!inner) return std::nullopt;
      std::string cell(text::trim(*inner));
      // A pipe table row is a single line, so line breaks in a cell become spaces; a "|" is
      // escaped because it would start a new cell.
      for (char& ch : cell) {
        if (ch == '\n') ch = ' ';
      }
      row.cells.push_back(text::replace_all(cell, "|", "\\|"));
    }
    // Rows without cells are dropped here, so the header checks below look at the first row that
    // has some.
    if (!row.cells.empty()) rows.push_back(std::move(row));
  }
  if (rows.empty() || !rows.front().header) return std::nullopt;
  // A pipe table comes back with header cells in its first row and only
  // there; any other placement of "th" has no pipe table form.
  if (!rows.front().all_header) return std::nullopt;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].header) return std::nullopt;
  }
  auto line = [](const std::vector<std::string>& cells) {
    std::string out = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += " | ";
      out += cells[i];
    }
    out += " |";
    return out;
  };
  std::string out = line(rows.front().cells);
  out += '\n';
  // The line under the header is what makes the lines a table, and it is built from the header
  // cells so that their number agrees.
  out += line(table_separator_row(rows.front().cells));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    out += '\n';
    out += line(rows[i].cells);
  }
  return out;
}

}  // namespace

// Picks the conversion by namespace first, then by element name. Nothing as a result means the
// element has no Markdown form, and convert_child_blocks then writes it as a raw storage block; an
// empty string means there is nothing to write.
MaybeText convert_block_node(NodeRef node, Source source) {
  if (!node.is_element()) return std::string();
  if (node.has_ns() && node.ns() == dialect::kRiNamespace) return raw_storage_block(node, source);
  if (node.has_ns() && node.ns() == dialect::kAcNamespace) {
    std::string_view name = node.local();
    if (name == "link" || name == "image") {
      MaybeText inline_text = convert_inline_nodes(node, source);
      if (!inline_text) return std::nullopt;
      return escape_line_starts(text::trim(*inline_text));
    }
    if (name == "macro" || name == "structured-macro") return convert_structured_macro(node, source);
    if (name == "layout") return convert_layout(node, source);
    if (name == "task-list") return convert_task_list(node, source);
    return raw_storage_block(node, source);
  }
  std::string_view name = node.local();
  if (name == "p") return convert_paragraph(node, source);
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    return convert_heading(node, source, name[1] - '0');
  }
  if (name == "ul") return convert_list(node, source, 0, false);
  if (name == "ol") return convert_list(node, source, 0, true);
  if (name == "hr") return std::string("---");
  if (name == "pre") return convert_pre(node, source);
  // These containers leave no trace of their own: their children are converted as if they stood in
  // the parent.
  if (name == "div" || name == "main" || name == "section" || name == "article") {
    return convert_child_blocks(node, source);
  }
  if (name == "img") {
    MaybeText inline_text = convert_inline_nodes(node, source);
    if (!inline_text) return std::nullopt;
    return std::string(text::trim(*inline_text));
  }
  if (name == "table") return convert_table(node, source);
  if (name == "blockquote") {
    MaybeText inner = convert_child_blocks(node, source);
    if (!inner) return std::nullopt;
    return quote_lines(*inner);
  }
  // An element not handled above is taken as one run of inline text, which works only while it
  // holds no blocks.
  if (has_block_child(node)) return std::nullopt;
  MaybeText inline_text = convert_inline_nodes(node, source);
  if (!inline_text) return std::nullopt;
  return escape_line_starts(text::trim(*inline_text));
}

// Text and inline elements that follow each other gather in `pending` and form one block, which
// ends at the next block element. An inline piece that fails gives up the whole node, whereas a
// failing block is kept alone as raw storage and its siblings still convert.
MaybeText convert_child_blocks(NodeRef node, Source source) {
  std::vector<std::string> blocks;
  std::string pending;
  auto flush = [&] {
    std::string_view t = text::trim(pending);
    // Only gathered text is escaped here. Converted blocks are added unescaped, since their
    // leading "#" or "|" is the markup itself.
    if (!t.empty()) blocks.push_back(escape_line_starts(t));
    pending.clear();
  };
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_text()) {
      pending += normalize_inline_text(c.text());
    } else if (c.is_element() && (is_inline_element(c) || is_link_or_image(c))) {
      MaybeText piece = convert_inline_nodes(c, source);
      if (!piece) return std::nullopt;
      pending += *piece;
    } else if (c.is_element()) {
      // Text gathered so far must go out before the block, or it would land behind it.
      flush();
      MaybeText block = convert_block_node(c, source);
      std::string text = block ? std::move(*block) : raw_storage_block(c, source);
      std::string_view t = text::trim(text);
      if (!t.empty()) blocks.emplace_back(t);
    }
  }
  flush();
  // A node without content gives nothing, not an empty string, so that an empty "div" or
  // "blockquote" is kept as storage by its caller instead of vanishing.
  if (blocks.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += blocks[i];
  }
  return out;
}

}  // namespace velmora::pull
