#include "downwrite/dummy.h"
#include "downwrite/parsed_html.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace downwrite {

namespace {

bool is_html_element(const Node& node) {
  return is_element(node) && node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

bool serializes_as_void(const Node& node) {
  if (!is_html_element(node)) return false;
  switch (node.v.element.tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND: case GUMBO_TAG_BR: case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Elements whose line breaks are content.
bool keeps_line_breaks(const Node& node) {
  if (!is_html_element(node)) return false;
  switch (node.v.element.tag) {
    case GUMBO_TAG_PRE: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_LISTING: case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

bool name_start(unsigned char c) {
  return c >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool name_byte(unsigned char c) { return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

bool is_ncname(std::string_view name) {
  if (name.empty() || !name_start(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return name_byte(static_cast<unsigned char>(c)); });
}

// A name XML reads as written: an unprefixed name, or one with a prefix the
// options declare.
bool is_writable_name(std::string_view name, const XmlOptions& options, bool element = false) {
  if (options.markdown_safe) {
    // Markdown reads only ASCII names as markup: any other tag would be
    // text there while its end tag was not.
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') ||
                          (!element && name[0] == '_'))) {
      return false;
    }
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      (!element && (c == '_' || c == '.' || c == ':')) || (element && c == ':');
      if (!ok) return false;
    }
  }
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return is_ncname(name);
  const std::string_view prefix = name.substr(0, colon);
  return is_ncname(prefix) && is_ncname(name.substr(colon + 1)) &&
         std::find(options.known_prefixes.begin(), options.known_prefixes.end(), prefix) !=
             options.known_prefixes.end();
}

struct Writer {
  const XmlOptions& options;
  std::string out;

  // Markdown markup characters as character references: text placed in
  // Markdown is read as Markdown again where it stands in a line.
  void markdown_char(char c) {
    switch (c) {
      case '\\': out += "&#92;"; return;
      case '`': out += "&#96;"; return;
      case '*': out += "&#42;"; return;
      case '_': out += "&#95;"; return;
      case '~': out += "&#126;"; return;
      case '[': out += "&#91;"; return;
      case ']': out += "&#93;"; return;
      case '^': out += options.in_line ? "\\^" : "&#94;"; return;
      case '$': out += options.in_line ? "\\$" : "&#36;"; return;
      default: out.push_back(c);
    }
  }

  void text(std::string_view text, bool line_breaks) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '&') {
        out += "&amp;";
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
        out += "&nbsp;";
        ++i;
      } else if (options.markdown_safe && (c == '\n' || c == '\r')) {
        // A line break would let Markdown read the next line on its own
        // (a blank one ends the block); outside preformatted text it is
        // white space like a space.
        out += line_breaks ? (c == '\n' ? "&#10;" : "&#13;") : " ";
      } else if (c == '\f' && !line_breaks) {
        out += ' ';  // white space to a browser, and no character of XML
      } else if (options.markdown_safe) {
        markdown_char(c);
      } else {
        out.push_back(c);
      }
    }
  }

  void attribute_value(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        // XML would read these as spaces.
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
          if (c == '\xC2' && i + 1 < value.size() && value[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
          } else {
            out.push_back(c);
          }
      }
    }
  }

  void start_tag(const Node& node, const std::string& name, bool empty) {
    out += '<';
    out += name;
    bool xlink = false;
    const GumboVector& attrs = node.v.element.attributes;
    std::vector<std::string> written;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
      const std::string_view local = attr->name ? attr->name : "";
      std::string qualified;
      switch (attr->attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XML:
          qualified = "xml:" + std::string(local);
          break;
        case GUMBO_ATTR_NAMESPACE_XLINK:
          qualified = "xlink:" + std::string(local);
          xlink = true;
          break;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
          continue;  // a declaration would change what the names around it mean
        default:
          if (local == "xmlns" || local.starts_with("xmlns:")) continue;
          if (!is_writable_name(local, options)) continue;  // XML has no such attribute
          qualified = std::string(local);
      }
      if (std::find(written.begin(), written.end(), qualified) != written.end()) continue;
      written.push_back(qualified);
      out += ' ';
      out += qualified;
      out += "=\"";
      attribute_value(attr->value ? attr->value : "");
      out += '"';
    }
    if (xlink) out += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    out += empty ? "/>" : ">";
  }

  void comment(std::string_view text) {
    // XML allows no "--" inside a comment, nor "-" at its end.
    std::string body(text);
    for (std::size_t at = body.find("--"); at != std::string::npos; at = body.find("--", at)) body.insert(at + 1, " ");
    if (!body.empty() && body.back() == '-') body += ' ';
    if (!body.empty() && body.front() == '>') body.insert(0, " ");
    // In Markdown a line break would let the next line start a block of its
    // own; a comment shows nothing either way.
    if (options.markdown_safe) {
      for (char& c : body) {
        if (c == '\n' || c == '\r') c = ' ';
      }
    }
    out += "<!--" + body + "-->";
  }
};

bool self_closed(const Node& node) {
  const GumboStringPiece& tag = node.v.element.original_tag;
  return tag.data != nullptr && tag.length >= 2 && tag.data[tag.length - 1] == '>' && tag.data[tag.length - 2] == '/';
}

}  // namespace

std::string serialize_html(const Node& root, const XmlOptions& options) {
  Writer w{options, {}};
  // Explicit stack: deeply nested input must not exhaust the call stack.
  // A null node stands for "write `name`" (an end tag, or the end of a
  // preformatted element).
  struct Item {
    const Node* node;
    std::string name;
    bool leaves_line_breaks = false;
  };
  std::size_t line_breaks = 0;  // open elements that keep them
  for (const Node* p = root.parent; p != nullptr; p = p->parent) line_breaks += keeps_line_breaks(*p);
  std::vector<Item> stack;
  stack.push_back({&root, {}});
  auto push_children = [&](const GumboVector& kids) {
    for (unsigned i = kids.length; i-- > 0;) stack.push_back({static_cast<const Node*>(kids.data[i]), {}});
  };
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (item.node == nullptr) {
      w.out += item.name;
      line_breaks -= item.leaves_line_breaks;
      continue;
    }
    const Node& node = *item.node;
    switch (node.type) {
      case GUMBO_NODE_DOCUMENT:
        push_children(node.v.document.children);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        std::string name = node_name(node);
        const bool written = is_writable_name(name, options, true);
        const bool empty = serializes_as_void(node) || (options.self_closed_empty && written && self_closed(node));
        std::string end = "</" + name + ">";
        if (written) {
          w.start_tag(node, name, empty);
        } else if (options.markdown_safe) {
          // In Markdown it is what a browser makes of it: an element it does
          // not know, which shows only what it holds.
          end.clear();
        } else {
          // A tag XML cannot carry (a prefix nothing declares, a name with
          // quotes in it) is shown as text, as push keeps text that shows
          // markup.
          Writer tag{options, {}};
          tag.start_tag(node, name, false);
          w.text(tag.out, false);
          Writer shown{options, {}};
          shown.text(end, false);
          end = std::move(shown.out);
        }
        if (serializes_as_void(node)) break;
        const bool keeps = keeps_line_breaks(node);
        line_breaks += keeps;
        // What the HTML parser put inside a self-closed tag follows it.
        if (!(written && empty)) stack.push_back({nullptr, std::move(end), keeps});
        else line_breaks -= keeps;
        // For a template these are its contents.
        push_children(node.v.element.children);
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        w.text(node.v.text.text ? node.v.text.text : "", line_breaks > 0);
        break;
      case GUMBO_NODE_COMMENT:
        w.comment(node.v.text.text ? node.v.text.text : "");
        break;
    }
  }
  return std::move(w.out);
}

namespace {

// Whether `html` is text the parser reads as one text node of the same
// bytes, which the writer copies as they are (outside Markdown): no markup,
// reference or character it rewrites.
bool copies_as_is(std::string_view html, const XmlOptions& options) {
  if (options.markdown_safe) return false;
  for (const char c : html) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n' && c != '\t') || b >= 0x7F || c == '&' || c == '<' || c == '>') return false;
  }
  return true;
}

}  // namespace

std::string html_to_xml(std::string_view html, const XmlOptions& options) {
  // Plain text, such as the tokens standing for elements kept aside, needs
  // no parse.
  if (copies_as_is(html, options)) return std::string(html);
  // Read as the content of a body, but not through the parser's fragment
  // mode: it reads memory it never set, so one input could parse one way
  // in one run and another way in the next.
  // The doctype keeps the document out of quirks mode, as a fragment is.
  const std::string document = "<!DOCTYPE html><body>" + std::string(html);
  const ParsedHtml parsed(document);
  const GumboOutput* output = parsed.output();
  if (output == nullptr) return {};
  std::string out;
  const Node* body = nullptr;
  if (const GumboVector* parts = node_children(*output->root)) {
    for (unsigned i = 0; i < parts->length && body == nullptr; ++i) {
      const Node* part = static_cast<const Node*>(parts->data[i]);
      if (part->type == GUMBO_NODE_ELEMENT && part->v.element.tag == GUMBO_TAG_BODY) body = part;
    }
  }
  if (const GumboVector* kids = body ? node_children(*body) : nullptr) {
    for (unsigned i = 0; i < kids->length; ++i) out += serialize_html(*static_cast<const Node*>(kids->data[i]), options);
  }
  return with_valid_utf8(std::move(out));
}

bool is_writable_attribute_name(std::string_view name) {
  static const XmlOptions options;
  return is_writable_name(name, options);
}

void IdentityHandler::handle(const Node& node, StructuredPrinter& printer) {
  std::string html = serialize_html(node);
  if (is_valid_utf8(html)) printer.append_str(html);
}

void KeptInlineHandler::handle(const Node& node, StructuredPrinter& printer) {
  whole_ = !holds_text(node, printer.opaque_marker);
  if (holds_block(node)) {
    // In a line of text a block inside would end the paragraph around it,
    // and the element would be read twice: its tags stand apart instead.
    whole_ = false;
    tags_ = HtmlCherryPickHandler(true);
  }
  if (whole_) {
    static const XmlOptions kInLine{.in_line = true};
    std::string html = serialize_html(node, kInLine);
    if (is_valid_utf8(html)) printer.append_str(html);
  } else {
    tags_.handle(node, printer);
  }
}

void KeptInlineHandler::after_handle(StructuredPrinter& printer) {
  if (!whole_) tags_.after_handle(printer);
}

void write_block_html(const Node& node, StructuredPrinter& printer) {
  printer.append_str("\n\n");
  IdentityHandler().handle(node, printer);
  printer.append_str("\n\n");
}

// Whether text other than white space stands below `node`: an empty block
// shows nothing, and ends no line.
bool shows_text(const Node& node) {
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (is_text(*n) && n->v.text.text != nullptr && !is_blank(n->v.text.text)) return true;
    if (const GumboVector* kids = node_children(*n)) {
      for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const Node*>(kids->data[i]));
    }
  }
  return false;
}

bool holds_block(const Node& node) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside", "blockquote", "center", "dd", "details", "dialog", "dir", "div", "dl",
      "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
      "header", "hgroup", "hr", "li", "listing", "main", "menu", "nav", "ol", "p", "pre", "section", "summary",
      "table", "ul", "xmp"};
  std::vector<const Node*> stack;
  auto push_children = [&](const Node& n) {
    if (const GumboVector* kids = node_children(n)) {
      for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<const Node*>(kids->data[i]));
    }
  };
  push_children(node);
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (!is_element(*n)) continue;
    const std::string name = node_name(*n);
    if (std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks) && shows_text(*n)) return true;
    push_children(*n);
  }
  return false;
}

bool is_kept_block(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "address", "article", "aside", "center", "dd", "details", "dialog", "dir", "dl", "dt", "fieldset",
      "figcaption", "figure", "footer", "form", "header", "hgroup", "li", "main", "menu", "nav", "ol", "section",
      "summary", "ul"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

void HtmlCherryPickHandler::handle(const Node& node, StructuredPrinter& printer) {
  if (!is_element(node)) return;
  element_tag_ = node_name(node);
  // In a line of its own the tag would start a block of raw HTML that holds
  // the text after it as written, backslashes included.
  block_ = block_ || is_kept_block(element_tag_);
  const XmlOptions options;
  if (!is_writable_name(element_tag_, options, true)) {
    element_tag_.clear();
    return;
  }
  Writer w{options, {}};
  w.start_tag(node, element_tag_, false);
  if (block_) printer.append_str("\n\n");
  tag_at_ = printer.markdown.size();
  printer.append_str(w.out);
  content_start_ = printer.markdown.size();
  if (block_) printer.append_str("\n\n");
}

void HtmlCherryPickHandler::after_handle(StructuredPrinter& printer) {
  if (element_tag_.empty()) return;
  std::string& md = printer.markdown;
  if (!block_ && content_start_ <= md.size() && spans_blocks(std::string_view(md).substr(content_start_))) {
    // Blocks inside (the parser lets a heading into "q"): its tags would
    // stand in different blocks. The content stays, without them; but a
    // link's tags, which make what they hold a link, stand each in a block
    // of their own, around the blocks.
    if (element_tag_ == "a") {
      md.insert(content_start_, "\n\n");
      md.insert(tag_at_, "\n\n");
      printer.append_str("\n\n</a>\n\n");
      return;
    }
    md.erase(tag_at_, content_start_ - tag_at_);
    return;
  }
  if (block_) printer.append_str("\n\n");
  printer.append_str("</" + element_tag_ + ">");
  if (block_) printer.append_str("\n\n");
}

}  // namespace downwrite
