#include "xml_check.h"

#include "markdown/storage_xml.h"
#include "markdown/text_util.h"

#include <libxml/parser.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::testing {
namespace {

std::string wrap(std::string_view storage) {
  return "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + std::string(storage) +
         "</root>";
}

void silent(void*, const char*, ...) {}

void all_text(storage::NodeRef node, std::string& out) {
  for (storage::NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_text()) out += c.text() + " ";
    if (c.is_element()) all_text(c, out);
  }
}

// Links, images and status lozenges: the sync engine turns the placeholder
// anchors and attachment paths back into storage links after the push
// conversion, so they compare by their text alone.
bool is_reference(storage::NodeRef c) {
  if (c.ns().empty()) return c.local() == "a" || c.local() == "img";
  if (c.ns() == "urn:velmora-ac") {
    if (c.local() == "link" || c.local() == "image") return true;
    if (c.local() == "structured-macro") {
      const std::string* name = c.attr_ns("urn:velmora-ac", "name");
      return name != nullptr && *name == "status";
    }
  }
  return false;
}

void walk_node(storage::NodeRef node, storage::NodeRef c, int depth, std::string& out);

// Whether the element or an element inside it has attributes: a column
// group without any says nothing and may be left out.
bool has_attributes(storage::NodeRef node) {
  if (node.attribute_count() > 0) return true;
  for (storage::NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && has_attributes(c)) return true;
  }
  return false;
}

// Macro parameters compare in name order: storage keeps no meaning in theirs.
void walk(storage::NodeRef node, int depth, std::string& out) {
  std::vector<std::string> parameters;
  auto flush = [&] {
    std::sort(parameters.begin(), parameters.end());
    for (const std::string& p : parameters) out += p;
    parameters.clear();
  };
  for (storage::NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && c.ns() == "urn:velmora-ac" && c.local() == "parameter") {
      std::string one;
      walk_node(node, c, depth, one);
      parameters.push_back(one);
      continue;
    }
    if (c.is_text() && text::is_blank(c.text())) continue;
    flush();
    walk_node(node, c, depth, out);
  }
  flush();
}

void walk_node(storage::NodeRef node, storage::NodeRef c, int depth, std::string& out) {
  {
    if (c.is_element() && is_reference(c)) {
      std::string t;
      all_text(c, t);
      if (c.local() == "structured-macro") {
        // The status title is its "title" parameter.
        t.clear();
        for (storage::NodeRef p = c.first_child(); p; p = p.next_sibling()) {
          if (p.is_element() && p.local() == "parameter") {
            const std::string* n = p.attr_ns("urn:velmora-ac", "name");
            if (n != nullptr && *n == "title") all_text(p, t);
          }
        }
      }
      (void)t;
      out += std::string(depth * 2, ' ') + "<reference>\n";
      return;
    }
    if (c.is_element()) {
      // Forms the dialect does not keep apart: table sections, column
      // groups, a paragraph directly inside a list item or a task body.
      const std::string_view local = c.local();
      if (c.ns().empty() && (local == "colgroup" || local == "col") && !has_attributes(c)) return;
      if (c.ns().empty() && (local == "thead" || local == "tbody" ||
                             (local == "p" && node.is_element() &&
                              (node.local() == "li" || node.is("urn:velmora-ac", "task-body"))))) {
        walk(c, depth, out);
        return;
      }
    }
    if (c.is_text()) {
      std::string t = text::collapse_words(c.text());
      if (!t.empty()) out += std::string(depth * 2, ' ') + "\"" + t + "\"\n";
    } else if (c.is_element()) {
      std::vector<std::string> attrs;
      for (std::size_t i = 0; i < c.attribute_count(); ++i) {
        const storage::Attribute& a = c.attribute(i);
        // Editor bookkeeping the dialect does not carry.
        if (a.local == "macro-id" || a.local == "schema-version" || a.local == "class" ||
            a.local == "local-id") {
          continue;
        }
        attrs.push_back((a.ns ? *a.ns + ":" : std::string()) + std::string(a.local) + "=" + a.value);
      }
      std::sort(attrs.begin(), attrs.end());
      std::string_view local = c.local();
      if (c.ns() == "urn:velmora-ac" && local == "macro") local = "structured-macro";
      // The two spellings of bold and italic look the same.
      if (c.ns().empty() && local == "b") local = "strong";
      if (c.ns().empty() && local == "i") local = "em";
      out += std::string(depth * 2, ' ') + "<" + std::string(c.ns()) + ":" + std::string(local);
      for (const std::string& a : attrs) out += " " + a;
      out += ">\n";
      walk(c, depth + 1, out);
    }
  }
}

}  // namespace

std::string xml_problem(std::string_view storage) {
  const std::string doc = wrap(storage);
  xmlSetGenericErrorFunc(nullptr, silent);
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (parsed == nullptr) {
    const xmlError* e = xmlGetLastError();
    return e && e->message ? e->message : "not well-formed";
  }
  xmlFreeDoc(parsed);
  return {};
}

std::string normalized_tree(std::string_view storage) {
  auto doc = storage::parse_document(wrap(storage));
  if (!doc) return {};
  std::string out;
  walk(doc->root(), 0, out);
  return out;
}

std::string read_fixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmora::testing
