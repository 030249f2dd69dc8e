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

// Links, images and status lozenges whose storage form the sync engine
// writes after the push conversion: storage links to pages, users and
// attachments, status macros, and the placeholder anchors and attachment
// paths push writes for them. They compare by kind alone.
bool is_reference(storage::NodeRef c) {
  if (c.ns().empty()) {
    const std::string* target = c.local() == "a" ? c.attr("href") : c.local() == "img" ? c.attr("src") : nullptr;
    if (target == nullptr) return false;
    return target->starts_with("attachments/") || target->starts_with("velmora-page:") ||
           target->starts_with("velmora-user:") || target->starts_with("velmora-status:");
  }
  if (c.ns() == "urn:velmora-ac") {
    if (c.local() == "link" || c.local() == "image") return true;
    if (c.local() == "structured-macro") {
      const std::string* name = c.attr_ns("urn:velmora-ac", "name");
      return name != nullptr && *name == "status";
    }
  }
  return false;
}

storage::NodeRef ri_child(storage::NodeRef c, std::string_view local) {
  for (storage::NodeRef g = c.first_child(); g; g = g.next_sibling()) {
    if (g.is_element() && g.ns() == "urn:velmora-ri" && g.local() == local) return g;
  }
  return {};
}

bool find_body(storage::NodeRef c) {
  for (storage::NodeRef g = c.first_child(); g; g = g.next_sibling()) {
    if (g.is("urn:velmora-ac", "plain-text-link-body") || g.is("urn:velmora-ac", "link-body")) return true;
  }
  return false;
}

bool has_ri_child(storage::NodeRef c) {
  for (storage::NodeRef g = c.first_child(); g; g = g.next_sibling()) {
    if (g.is_element() && g.ns() == "urn:velmora-ri") return true;
  }
  return false;
}

void walk_node(storage::NodeRef node, storage::NodeRef c, int depth, std::string& out);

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

void walk_node(storage::NodeRef, storage::NodeRef c, int depth, std::string& out) {
  {
    // A storage link to a URL or to an anchor of the page, and an image of
    // a URL, are written as the HTML link and image they show as: they
    // compare by target (and alternative text), and a link by its body.
    if (c.is("urn:velmora-ac", "link")) {
      const std::string* anchor = c.attr_ns("urn:velmora-ac", "anchor");
      storage::NodeRef url = ri_child(c, "url");
      const std::string* value = url ? url.attr_ns("urn:velmora-ri", "value") : nullptr;
      if (value != nullptr || (anchor != nullptr && !has_ri_child(c))) {
        std::string target = value != nullptr ? *value : std::string();
        if (anchor != nullptr) target += "#" + *anchor;
        out += std::string(depth * 2, ' ') + "<:a href=" + target + ">\n";
        std::string body;
        for (storage::NodeRef g = c.first_child(); g; g = g.next_sibling()) {
          if (g.is("urn:velmora-ac", "plain-text-link-body")) {
            for (storage::NodeRef t = g.first_child(); t; t = t.next_sibling()) {
              if (t.is_text()) body += t.text();
            }
          }
          if (g.is("urn:velmora-ac", "link-body")) walk(g, depth + 1, out);
        }
        // Without a body the link shows its target, which push writes as one.
        std::string t = text::collapse_words(body);
        if (t.empty() && !find_body(c)) t = text::collapse_words(target);
        if (!t.empty()) out += std::string(depth * 2 + 2, ' ') + "\"" + t + "\"\n";
        return;
      }
    }
    if (c.is("urn:velmora-ac", "image")) {
      storage::NodeRef url = ri_child(c, "url");
      const std::string* value = url ? url.attr_ns("urn:velmora-ri", "value") : nullptr;
      if (value != nullptr) {
        const std::string* alt = c.attr_ns("urn:velmora-ac", "alt");
        out += std::string(depth * 2, ' ') + "<:img" + (alt && !alt->empty() ? " alt=" + *alt : std::string()) +
               " src=" + *value + ">\n";
        return;
      }
    }
    if (c.is_element() && c.ns().empty() && c.local() == "img" && !is_reference(c)) {
      // An empty alternative text says nothing.
      const std::string* alt = c.attr("alt");
      const std::string* src = c.attr("src");
      if (src != nullptr && c.attribute_count() == (alt ? 2u : 1u)) {
        out += std::string(depth * 2, ' ') + "<:img" + (alt && !alt->empty() ? " alt=" + *alt : std::string()) +
               " src=" + *src + ">\n";
        return;
      }
    }
    if (c.is_element() && is_reference(c)) {
      out += std::string(depth * 2, ' ') + "<reference>\n";
      return;
    }
    if (c.is_text()) {
      std::string t = text::collapse_words(c.text());
      if (!t.empty()) out += std::string(depth * 2, ' ') + "\"" + t + "\"\n";
    } else if (c.is_element()) {
      std::vector<std::string> attrs;
      for (std::size_t i = 0; i < c.attribute_count(); ++i) {
        const storage::Attribute& a = c.attribute(i);
        // Editor bookkeeping the dialect does not carry.
        if (a.local == "macro-id" || a.local == "schema-version" || a.local == "local-id" ||
            a.local == "version-at-save") {
          continue;
        }
        attrs.push_back((a.ns ? *a.ns + ":" : std::string()) + std::string(a.local) + "=" + a.value);
      }
      std::sort(attrs.begin(), attrs.end());
      std::string_view local = c.local();
      if (c.ns() == "urn:velmora-ac" && local == "macro") local = "structured-macro";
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
