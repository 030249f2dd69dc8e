#include "downwrite/dummy.h"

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

// Text whose parent holds raw text is written as it stands.
bool has_raw_text_parent(const Node& node) {
  const Node* parent = node.parent;
  if (parent == nullptr || !is_html_element(*parent)) return false;
  switch (parent->v.element.tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
}

void write_start_tag(std::string& out, const Node& node, const std::string& name) {
  out += '<';
  out += name;
  const GumboVector& attrs = node.v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    std::string_view local = attr->name ? attr->name : "";
    out += ' ';
    switch (attr->attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XML:
        out += "xml:";
        break;
      case GUMBO_ATTR_NAMESPACE_XLINK:
        out += "xlink:";
        break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (local != "xmlns") out += "xmlns:";
        break;
      default:
        break;
    }
    out += local;
    out += "=\"";
    escape_into(out, attr->value ? attr->value : "", true);
    out += '"';
  }
  out += '>';
}

}  // namespace

std::string serialize_html(const Node& root) {
  std::string out;
  // Explicit stack: deeply nested input must not exhaust the call stack.
  // A null node stands for "write the end tag in `name`".
  struct Item {
    const Node* node;
    std::string name;
  };
  std::vector<Item> stack;
  stack.push_back({&root, {}});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (item.node == nullptr) {
      out += item.name;
      continue;
    }
    const Node& node = *item.node;
    switch (node.type) {
      case GUMBO_NODE_DOCUMENT: {
        const GumboVector& kids = node.v.document.children;
        for (unsigned i = kids.length; i-- > 0;) stack.push_back({static_cast<const Node*>(kids.data[i]), {}});
        break;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        std::string name = node_name(node);
        std::string end = "</" + name + ">";
        if (name.find(':') == std::string::npos) {
          write_start_tag(out, node, name);
        } else {
          // A prefixed tag is no raw HTML to CommonMark (a storage element
          // the body left unclosed, say): it is shown as text, as push keeps
          // text that shows storage markup.
          std::string tag;
          write_start_tag(tag, node, name);
          escape_into(out, tag, false);
          std::string shown;
          escape_into(shown, end, false);
          end = std::move(shown);
        }
        if (serializes_as_void(node)) break;
        stack.push_back({nullptr, std::move(end)});
        // For a template these are its contents.
        const GumboVector& kids = node.v.element.children;
        for (unsigned i = kids.length; i-- > 0;) stack.push_back({static_cast<const Node*>(kids.data[i]), {}});
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        std::string_view text = node.v.text.text ? node.v.text.text : "";
        if (has_raw_text_parent(node)) {
          out += text;
        } else {
          escape_into(out, text, false);
        }
        break;
      }
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += node.v.text.text ? node.v.text.text : "";
        out += "-->";
        break;
    }
  }
  return out;
}

void IdentityHandler::handle(const Node& node, StructuredPrinter& printer) {
  std::string html = serialize_html(node);
  if (is_valid_utf8(html)) printer.append_str(html);
}

void HtmlCherryPickHandler::handle(const Node& node, StructuredPrinter& printer) {
  if (!is_element(node)) return;
  element_tag_ = node_name(node);
  std::string out = "<" + element_tag_;
  const GumboVector& attrs = node.v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    out += ' ';
    out += attr->name ? attr->name : "";
    out += "=\"";
    // Escaped like the serializer does: a quote in the value must not end it.
    escape_into(out, attr->value ? attr->value : "", true);
    out += '"';
  }
  out += '>';
  printer.append_str(out);
}

void HtmlCherryPickHandler::after_handle(StructuredPrinter& printer) {
  printer.append_str("</" + element_tag_ + ">");
}

}  // namespace downwrite
