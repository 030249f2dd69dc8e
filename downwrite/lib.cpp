#include "downwrite/lib.h"

#include "downwrite/anchors.h"
#include "downwrite/codes.h"
#include "downwrite/containers.h"
#include "downwrite/dummy.h"
#include "downwrite/headers.h"
#include "downwrite/iframes.h"
#include "downwrite/images.h"
#include "downwrite/lists.h"
#include "downwrite/parsed_html.h"
#include "downwrite/paragraphs.h"
#include "downwrite/quotes.h"
#include "downwrite/styles.h"
#include "downwrite/tables.h"

#include <re2/re2.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace downwrite {

namespace {

struct Patterns {
  RE2 whitespace_run;
  RE2 line_trailing_space;
  RE2 trailing_whitespace;
  RE2 line_start_marker;
  RE2 inline_markup_char;

  Patterns()
      : whitespace_run(std::string(kSpaceClass) + "{2,}"),
        line_trailing_space("(?m)(" + std::string(kNonSpaceClass) + ") $"),
        trailing_whitespace(std::string(kSpaceClass) + "+$"),
        line_start_marker("^(" + std::string(kSpaceClass) + "*)([=>+\\-#])"),
        inline_markup_char("[<*\\\\_~`\\[\\]^$]") {}
};

// Compiled once, on first use, and shared by every conversion.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Elements left out of the Markdown: they only group their content, and
// the page shows the same without them.
bool left_out(std::string_view name) {
  static constexpr std::string_view kNames[] = {"body", "font", "head", "html", "span", "tbody",
                                                "td", "tfoot", "th", "thead", "tr"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool at_line_start(const std::string& markdown);

// Names whose start tag at a line's start begins a block of raw HTML in
// Markdown, among those no other handler takes.
bool starts_html_block(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "base", "basefont", "caption", "col", "colgroup", "frame", "frameset", "legend", "link", "menuitem", "meta",
      "noframes", "optgroup", "option", "param", "script", "search", "style", "textarea", "title", "track"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool holds_more_than_items(const Node& list) {
  const GumboVector* kids = node_children(list);
  for (unsigned i = 0; kids != nullptr && i < kids->length; ++i) {
    const Node& kid = *static_cast<const Node*>(kids->data[i]);
    if (is_element(kid) ? node_name(kid) != "li" : kid.type == GUMBO_NODE_TEXT || kid.type == GUMBO_NODE_CDATA)
      return true;
  }
  return false;
}

// An element kept whole whose tag at a line's start would make Markdown read
// the rest of the line, or more, as HTML (a script, a style, a link, a
// legend): there it stands as a block of its own, which shows no line break
// where a line starts anyway.
class LineStartHandler : public TagHandler {
 public:
  void handle(const Node& node, StructuredPrinter& printer) override {
    if (at_line_start(printer.markdown)) {
      write_block_html(node, printer);
    } else {
      IdentityHandler().handle(node, printer);
    }
  }
  void after_handle(StructuredPrinter&) override {}
  bool skip_descendants() const override { return true; }
};

std::unique_ptr<TagHandler> handler_for(std::string_view name, const Node& node) {
  // An element no browser knows shows only what it holds, whatever its name
  // reads as ("a\v" is no "a").
  if (node.type == GUMBO_NODE_ELEMENT && node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
      node.v.element.tag == GUMBO_TAG_UNKNOWN)
    return std::make_unique<TransparentHandler>();
  if (name == "div") return std::make_unique<ContainerHandler>();
  // The sectioning elements show nothing of their own but for their
  // attributes.
  if (name == "section" || name == "header" || name == "footer" || name == "article" || name == "aside" ||
      name == "main" || name == "nav" || name == "hgroup") {
    if (has_attributes(node)) return std::make_unique<HtmlCherryPickHandler>();
    return std::make_unique<ContainerHandler>();
  }
  if (name == "p" || name == "br" || name == "hr") return std::make_unique<ParagraphHandler>();
  if (name == "blockquote") return std::make_unique<QuoteHandler>();
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
    return std::make_unique<HeaderHandler>();
  // A list holding more than items (text or other elements beside them)
  // shows that beside its items, indented: Markdown's lists hold only
  // items, so it stays HTML, its items too. An item outside any list still
  // shows its bullet, and stays HTML as well.
  if (name == "ol" || name == "ul" || name == "menu") {
    if (holds_more_than_items(node)) return std::make_unique<HtmlCherryPickHandler>();
    return std::make_unique<ListHandler>();
  }
  if (name == "li") {
    const Node* parent = node.parent;
    const std::string list = parent != nullptr ? node_name(*parent) : std::string();
    if ((list != "ul" && list != "ol" && list != "menu") || holds_more_than_items(*parent))
      return std::make_unique<HtmlCherryPickHandler>();
    return std::make_unique<ListItemHandler>();
  }
  // Emphasis marks carry no attributes: with one the element stays HTML.
  if (name == "b" || name == "i" || name == "s" || name == "strike" || name == "strong" || name == "em" ||
      name == "del")
    return has_attributes(node) ? std::unique_ptr<TagHandler>(std::make_unique<KeptInlineHandler>())
                                : std::make_unique<StyleHandler>();
  // Without an address an "a" is no link: Markdown has no form for it.
  if (name == "a" && !get_tag_attr(node, "href") && !get_tag_attr(node, "name"))
    return std::make_unique<KeptInlineHandler>();
  if (name == "a") return std::make_unique<AnchorHandler>();
  if (shows_as_pre(name) || name == "code") return std::make_unique<CodeHandler>();
  // Markdown has no form for these: they stay HTML in the line.
  if (name == "sub" || name == "sup" || name == "u" || name == "ins" || name == "tt")
    return std::make_unique<KeptInlineHandler>();
  if ((name == "font" || name == "span") && has_attributes(node)) return std::make_unique<KeptInlineHandler>();
  // "q" and "cite" are phrasing: their tags stay around the text, in line.
  if (name == "q" || name == "cite" || is_kept_block(name)) return std::make_unique<HtmlCherryPickHandler>();
  if (starts_html_block(name)) return std::make_unique<LineStartHandler>();
  if (name == "table") return std::make_unique<TableHandler>();
  if (name == "img") return std::make_unique<ImgHandler>();
  if (name == "iframe") return std::make_unique<IframeHandler>();
  // Any other element a browser knows shows as itself (ruby, kbd, time, a
  // form control, an embedded object): it stays HTML in the line. Only what
  // merely groups its content, or is no element a browser knows, is left
  // out.
  if (node.type == GUMBO_NODE_ELEMENT && node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
      node.v.element.tag != GUMBO_TAG_UNKNOWN && !left_out(name))
    return std::make_unique<KeptInlineHandler>();
  if (name == "svg" || name == "math") return std::make_unique<KeptInlineHandler>();
  return std::make_unique<TransparentHandler>();
}

// Whether a list item's marker ("-", "1.") ends at `end`, alone on its line
// but for spaces.
bool list_marker_before(const std::string& markdown, std::size_t end) {
  std::size_t at = end;
  const char m = markdown[at - 1];
  if (m == '-' || m == '+' || m == '*') {
    --at;
  } else if (m == '.' || m == ')') {
    --at;
    const std::size_t digits_end = at;
    while (at > 0 && digits_end - at < 9 && markdown[at - 1] >= '0' && markdown[at - 1] <= '9') --at;
    if (at == digits_end) return false;
  } else {
    return false;
  }
  while (at > 0 && markdown[at - 1] == ' ') --at;
  return at == 0 || markdown[at - 1] == '\n';
}

// True when the printed text is empty, holds only spaces, or ends with a
// newline and then nothing but spaces; or with a list item's marker, after
// which the item's text starts a line of its own.
bool at_line_start(const std::string& markdown) {
  std::size_t spaces_from = markdown.size();
  while (spaces_from > 0 && markdown[spaces_from - 1] == ' ') --spaces_from;
  if (spaces_from > 0 && spaces_from < markdown.size() && list_marker_before(markdown, spaces_from)) return true;
  // Nothing but spaces, or a newline and then spaces only.
  return spaces_from == 0 || markdown[spaces_from - 1] == '\n';
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Cheap pre-check for WHITESPACE_RUN: two ASCII white-space bytes in a row,
// or any non-ASCII byte (the other Unicode spaces).
bool may_hold_whitespace_run(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    if (i + 1 < text.size() && is_ascii_space(text[i]) && is_ascii_space(text[i + 1])) return true;
  }
  return false;
}

// Backslashes before what Markdown would read as markup in text: a marker
// at the start of a line inside the text (the text's line breaks stay, so a
// heading, list item or quote would begin there) and "&" that starts a
// character reference ("&amp;" in the text itself); with `line_start`, also
// an ordered list marker at the text's beginning. One pass.
std::string escape_inner_markup(std::string_view text, bool line_start) {
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Where the backslash of the line beginning at `from` goes, or npos.
  auto line_mark = [&](std::size_t from, bool markers) {
    std::size_t at = from;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) return std::string_view::npos;
    if (markers && std::string_view("=>+-#").find(text[at]) != std::string_view::npos) return at;
    // "1." or "1)" and a space: an ordered list item.
    std::size_t digits = at;
    while (digits < text.size() && digits - at < 9 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits > at && digits < text.size() && (text[digits] == '.' || text[digits] == ')') &&
        (digits + 1 == text.size() || text[digits + 1] == ' ' || text[digits + 1] == '\t')) {
      return digits;
    }
    return std::string_view::npos;
  };
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t next_mark = line_start ? line_mark(0, false) : std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == next_mark) out.push_back('\\');
    const char c = text[i];
    out.push_back(c);
    if (c == '\n') {
      next_mark = line_mark(i + 1, true);
    } else if (c == '&') {
      std::size_t at = i + 1;
      if (at < text.size() && text[at] == '#') ++at;
      const std::size_t from = at;
      while (at < text.size() && at - from < 32 && alnum(text[at])) ++at;
      if (at > from && at < text.size() && text[at] == ';') out.insert(out.size() - 1, "\\");
    }
  }
  return out;
}

// One pass the compiler can vectorise: most text is ASCII.
bool is_ascii(std::string_view text) {
  unsigned char bits = 0;
  for (char c : text) bits |= static_cast<unsigned char>(c);
  return (bits & 0x80) == 0;
}

std::string wide_spaces_as_references(std::string text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(text, 0, i);
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t c = static_cast<unsigned char>(text[i]) < 0x80 ? text[i] : decode_utf8(text, i, len);
    if (c >= 0x80 && is_unicode_space(c)) {
      if (c == 0xA0) {
        out += "&nbsp;";
      } else {
        out += "&#x";
        std::string hex;
        for (char32_t v = c; v > 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
        out += hex + ";";
      }
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

void print_text(std::string_view text, StructuredPrinter& printer, bool in_pre, bool in_code) {
  if (in_pre) {
    printer.append_str(text);
    return;
  }
  std::string& md = printer.markdown;
  if (is_blank(text) && !md.empty() && (md.back() == '\n' || md.back() == ' ')) return;
  const Patterns& p = patterns();
  std::string out(text);
  // A line break in text shows as a space, and Markdown would read the
  // line after it on its own (a heading or a cell holds one line). A form
  // feed is white space too, which storage cannot hold.
  if (out.find_first_of("\n\r\f") != std::string::npos) {
    for (char& c : out) {
      if (c == '\n' || c == '\r' || c == '\f') c = ' ';
    }
  }
  if (!in_code) {
    // "^" and "$" too: push reads them as superscript and math.
    if (out.find_first_of("<*\\_~`[]^$") != std::string::npos) {
      RE2::GlobalReplace(&out, p.inline_markup_char, "\\\\\\0");
    }
    const bool line_start = at_line_start(md);
    if (line_start) RE2::Replace(&out, p.line_start_marker, "\\1\\\\\\2");
    const std::size_t first = out.find_first_not_of(" \t");
    const bool digit_first = first != std::string::npos && out[first] >= '0' && out[first] <= '9';
    if (out.find_first_of("&\n") != std::string::npos || (line_start && digit_first)) {
      out = escape_inner_markup(out, line_start);
    }
  }
  // White space beyond ASCII is text a browser shows, spelt as the storage
  // converter spells it, so that no run of it folds into one space.
  if (!in_code && !is_ascii(out)) out = wide_spaces_as_references(std::move(out));
  if (may_hold_whitespace_run(out)) RE2::GlobalReplace(&out, p.whitespace_run, " ");
  std::size_t begin = 0;
  // White space after a space or at a line's start shows nothing, across
  // elements too.
  if (md.empty() || md.back() == ' ' || md.back() == '\n') {
    while (begin < out.size() && (out[begin] == ' ' || out[begin] == '\t')) ++begin;
  }
  md.append(out, begin, std::string::npos);
}

// One element (or other node) whose children are being walked.
struct Frame {
  const Node* node;
  std::unique_ptr<TagHandler> owned;  // none for the shared transparent handler
  TagHandler* handler;
  std::size_t depth;
  unsigned next_child = 0;
  bool element;
  bool pre;
  bool code;
};

}  // namespace

const std::vector<std::string>& StructuredPrinter::children_at(std::size_t depth) const {
  static const std::vector<std::string> none;
  return depth < child_tags.size() ? child_tags[depth] : none;
}

void StructuredPrinter::insert_at(std::size_t pos, std::string_view text) {
  if (pos > markdown.size()) pos = markdown.size();
  markdown.insert(pos, text);
}

std::unique_ptr<TagHandler> default_handler(std::string_view name, const Node& node) {
  return handler_for(name, node);
}

void walk(const Node& root, StructuredPrinter& printer, const HandlerMap& custom) {
  const HandlerMap* const outer_custom = printer.custom;
  printer.custom = &custom;
  // Iterative, so that deeply nested input cannot exhaust the call stack.
  std::vector<Frame> stack;
  std::size_t pre_open = 0;
  std::size_t code_open = 0;
  for (const std::string& tag : printer.open_tags) {
    if (shows_as_pre(tag)) ++pre_open;
    if (tag == "code") ++code_open;
  }

  // Text and every node no handler takes print their children as they come:
  // the handler for them holds nothing, so one serves them all.
  static TransparentHandler transparent;
  auto enter = [&](const Node& node) {
    std::unique_ptr<TagHandler> handler;
    std::string name;
    const bool element = is_element(node);
    if (element) {
      name = node_name(node);
      if (pre_open == 0) {
        // An element no browser knows is not the one its name reads as
        // ("a\v" is no "a"): no handler of that name takes it.
        const bool misread = node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
                             node.v.element.tag == GUMBO_TAG_UNKNOWN &&
                             gumbo_tag_enum(name.c_str()) != GUMBO_TAG_UNKNOWN;
        if (auto it = custom.find(name); !misread && it != custom.end() && it->second) {
          handler = it->second->new_handler();
        }
        if (!handler) handler = handler_for(name, node);
      }
    } else if (is_text(node)) {
      print_text(node.v.text.text ? node.v.text.text : "", printer, pre_open > 0, code_open > 0);
    }
    TagHandler* const used = handler ? handler.get() : &transparent;
    used->handle(node, printer);
    const bool pre = shows_as_pre(name);
    const bool code = name == "code";
    pre_open += pre;
    code_open += code;
    printer.open_tags.push_back(std::move(name));
    const std::size_t depth = printer.open_tags.size();
    if (printer.child_tags.size() <= depth) printer.child_tags.resize(depth + 1);
    printer.child_tags[depth].clear();
    stack.push_back(Frame{&node, std::move(handler), used, depth, 0, element, pre, code});
  };

  enter(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector* kids = node_children(*top.node);
    if (kids != nullptr && top.next_child < kids->length) {
      const Node* child = static_cast<const Node*>(kids->data[top.next_child++]);
      if (!top.handler->skip_descendants()) enter(*child);
      continue;
    }
    Frame done = std::move(stack.back());
    stack.pop_back();
    if (done.depth < printer.child_tags.size()) printer.child_tags[done.depth].clear();
    std::string name;
    if (!printer.open_tags.empty()) {
      name = std::move(printer.open_tags.back());
      printer.open_tags.pop_back();
    }
    pre_open -= done.pre;
    code_open -= done.code;
    done.handler->after_handle(printer);
    if (done.element && !stack.empty()) {
      if (stack.back().depth < printer.child_tags.size()) printer.child_tags[stack.back().depth].push_back(std::move(name));
    }
  }
  printer.custom = outer_custom;
}

namespace {

// The passes of tidy_markdown written out: each is what its pattern does, in
// a pass over the text that costs less than a search for the pattern. Where
// the pattern would read a character beyond ASCII, it still decides.

// "(?m)^ +$" replaced by nothing: a line of spaces alone is emptied.
void empty_space_lines(std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t line = 0;
  while (true) {
    const std::size_t end = s.find('\n', line);
    const std::size_t stop = end == std::string::npos ? s.size() : end;
    if (stop == line || s.find_first_not_of(' ', line) < stop) out.append(s, line, stop - line);
    if (end == std::string::npos) break;
    out += '\n';
    line = end + 1;
  }
  s = std::move(out);
}

// "\n{3,}" replaced by "\n\n".
void shorten_line_feed_runs(std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  for (std::size_t at = s.find("\n\n\n"); at != std::string::npos; at = s.find("\n\n\n", copied)) {
    std::size_t end = at + 3;
    while (end < s.size() && s[end] == '\n') ++end;
    out.append(s, copied, at + 2 - copied);
    copied = end;
  }
  out.append(s, copied);
  s = std::move(out);
}

// "(?m)(NONSPACE) $" replaced by the character: one space that ends a line
// after other text goes.
void drop_line_end_spaces(std::string& s, const RE2& pattern) {
  std::vector<std::size_t> spaces;
  for (std::size_t at = s.find(' '); at != std::string::npos; at = s.find(' ', at + 1)) {
    if ((at + 1 < s.size() && s[at + 1] != '\n') || at == 0) continue;
    const char before = s[at - 1];
    if (static_cast<unsigned char>(before) >= 0x80) {
      RE2::GlobalReplace(&s, pattern, "\\1");
      return;
    }
    if (!is_ascii_space(before)) spaces.push_back(at);
  }
  if (spaces.empty()) return;
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  for (std::size_t at : spaces) {
    out.append(s, copied, at - copied);
    copied = at + 1;
  }
  out.append(s, copied);
  s = std::move(out);
}

// "SPACE+$" replaced by nothing: white space at the end goes.
void drop_trailing_space(std::string& s, const RE2& pattern) {
  std::size_t end = s.size();
  while (end > 0 && is_ascii_space(s[end - 1])) --end;
  s.resize(end);
  if (end > 0 && static_cast<unsigned char>(s[end - 1]) >= 0x80) RE2::GlobalReplace(&s, pattern, "");
}

}  // namespace

std::string tidy_markdown(std::string_view text) {
  const Patterns& p = patterns();
  std::string out(text);
  // Each pass runs only where the text holds what it needs to change: most
  // text holds none of it, and a pass costs more than a look.
  if (out.starts_with(' ') || out.find("\n ") != std::string::npos) empty_space_lines(out);
  if (out.find("\n\n\n") != std::string::npos) shorten_line_feed_runs(out);
  if (out.ends_with(' ') || out.find(" \n") != std::string::npos) drop_line_end_spaces(out, p.line_trailing_space);
  if (out.starts_with('\n')) out.erase(0, out.find_first_not_of('\n'));
  // White space at the end: ASCII, or a character of more than one byte.
  if (!out.empty() && (static_cast<unsigned char>(out.back()) >= 0x80 || is_ascii_space(out.back()))) {
    drop_trailing_space(out, p.trailing_whitespace);
  }
  return out;
}

namespace {

std::string convert_tree(const ParsedHtml& parsed, std::size_t html_size, const HandlerMap& custom,
                         std::string_view opaque_marker) {
  const GumboOutput* output = parsed.output();
  if (output == nullptr) return {};
  StructuredPrinter printer;
  printer.opaque_marker = opaque_marker;
  // Markdown is rarely longer than its HTML: one allocation instead of a
  // series of ever larger copies.
  printer.markdown.reserve(html_size);
  walk(*output->document, printer, custom);
  // The parser can let a character reference beyond the last code point
  // through as broken UTF-8.
  return tidy_markdown(with_valid_utf8(std::move(printer.markdown)));
}

}  // namespace

std::string parse_html_custom(std::string_view html, const HandlerMap& custom, std::string_view opaque_marker) {
  const ParsedHtml parsed(html);
  return convert_tree(parsed, html.size(), custom, opaque_marker);
}

std::string convert_parsed_html(const ParsedText& parsed, const HandlerMap& custom, std::string_view opaque_marker) {
  return convert_tree(parsed.tree, parsed.text.size(), custom, opaque_marker);
}

std::string parse_html(std::string_view html) { return parse_html_custom(html, HandlerMap{}); }

}  // namespace downwrite
