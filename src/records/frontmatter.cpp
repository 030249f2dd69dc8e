#include "records/frontmatter.h"

#include "records/yaml.h"

#include <fmt/format.h>

namespace velmora {
namespace {

using yaml::Node;

Error invalid_type(const Node& found, std::string_view expected) {
  return Error(yaml::at_mark(fmt::format("invalid type: {}, expected {}", yaml::describe(found), expected), found.mark));
}

// title, type, status: any scalar is taken as its text, whatever it would resolve to.
Result<std::string> read_text(const Node& n) {
  if (!n.is_scalar()) return invalid_type(n, "a string");
  return n.text;
}

Result<std::vector<std::string>> read_labels(const Node& n) {
  if (n.is_empty_plain()) return std::vector<std::string>{};
  if (n.kind != Node::Kind::Sequence) return invalid_type(n, "a sequence");
  std::vector<std::string> labels;
  labels.reserve(n.items.size());
  for (const auto& item : n.items) {
    VM_TRY(text, read_text(item));
    labels.push_back(std::move(text));
  }
  return labels;
}

Result<std::optional<std::string>> read_parent(const Node& n) {
  if (n.is_null()) return std::optional<std::string>();
  VM_TRY(text, read_text(n));
  return std::optional<std::string>(std::move(text));
}

Result<std::map<std::string, nlohmann::json>> read_properties(const Node& n) {
  std::map<std::string, nlohmann::json> out;
  if (n.is_empty_plain()) return out;
  if (n.kind != Node::Kind::Mapping) return invalid_type(n, "a map");
  for (const auto& [k, v] : n.entries) {
    VM_TRY(key, read_text(k));
    VM_TRY(value, yaml::to_json(v));
    out[key] = std::move(value);  // a repeated key: the later value wins
  }
  return out;
}

}  // namespace

Result<std::string> Frontmatter::serialize() const {
  std::string out;
  yaml::Writer w(out);
  out += "title:";
  w.string_value(title, 0);
  out += "type:";
  w.string_value(type, 0);
  if (labels.empty()) {
    out += "labels: []\n";
  } else {
    out += "labels:\n";
    for (const auto& label : labels) {
      out += '-';
      w.string_value(label, 0);
    }
  }
  out += "status:";
  w.string_value(status, 0);
  if (parent) {
    out += "parent:";
    w.string_value(*parent, 0);
  } else {
    out += "parent: null\n";
  }
  if (properties.empty()) {
    out += "properties: {}\n";
  } else {
    out += "properties:\n";
    nlohmann::json object(properties);
    w.json_entries(object, 2, false);
  }
  if (w.failed()) return Error("front matter contains invalid UTF-8 characters");
  return out;
}

Result<Frontmatter> Frontmatter::deserialize(std::string_view text) {
  VM_TRY(doc, yaml::parse_document(text));
  Node root;
  root.kind = Node::Kind::Mapping;
  if (doc) {
    // Nothing but a document marker is the same as no document at all.
    if (!doc->is_empty_plain()) root = std::move(*doc);
    else root.mark = doc->mark;
  }
  if (root.kind != Node::Kind::Mapping) return invalid_type(root, "struct Frontmatter");

  Frontmatter fm;
  bool seen[6] = {};
  static constexpr std::string_view kKeys[6] = {"title", "type", "labels", "status", "parent", "properties"};
  for (const auto& [k, v] : root.entries) {
    if (!k.is_scalar()) return invalid_type(k, "field identifier");
    int field = -1;
    for (int i = 0; i < 6; ++i)
      if (k.text == kKeys[i]) field = i;
    if (field < 0) continue;  // unknown keys are skipped whatever their value
    if (seen[field]) return Error(yaml::at_mark(fmt::format("duplicate field `{}`", kKeys[field]), k.mark));
    seen[field] = true;
    switch (field) {
      case 0: { VM_TRY(t, read_text(v)); fm.title = std::move(t); break; }
      case 1: { VM_TRY(t, read_text(v)); fm.type = std::move(t); break; }
      case 2: { VM_TRY(l, read_labels(v)); fm.labels = std::move(l); break; }
      case 3: { VM_TRY(t, read_text(v)); fm.status = std::move(t); break; }
      case 4: { VM_TRY(p, read_parent(v)); fm.parent = std::move(p); break; }
      case 5: { VM_TRY(p, read_properties(v)); fm.properties = std::move(p); break; }
    }
  }
  for (int i = 0; i < 2; ++i)
    if (!seen[i]) return Error(yaml::at_mark(fmt::format("missing field `{}`", kKeys[i]), root.mark));
  return fm;
}

}  // namespace velmora
