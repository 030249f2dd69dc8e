#include "records/frontmatter.h"

#include "records/yaml.h"

#include <fmt/format.h>

namespace velmora {
namespace {

using yaml::Node;

// A front matter that does not read is the input of whoever wrote it: each
// failure says what to write instead.
Error unreadable(std::string message, std::string hint) {
  return Error::cli(CliErrorKind::InvalidInput, std::move(message), std::move(hint));
}

constexpr std::string_view kLayoutHint =
    "write the front matter as `key: value` lines between the two `---` lines: title, type, labels, status, "
    "parent, properties";

Error invalid_type(const Node& found, std::string_view expected, std::string hint) {
  return unreadable(yaml::at_mark(fmt::format("invalid type: {}, expected {}", yaml::describe(found), expected), found.mark),
                    std::move(hint));
}

// title, type, status: any scalar is taken as its text, whatever it would resolve to.
Result<std::string> read_text(const Node& n, std::string_view key) {
  if (!n.is_scalar())
    return invalid_type(n, "a string",
                        fmt::format("write `{}:` as one line of text, in quotes when it starts with `[` or `{{`", key));
  return n.text;
}

constexpr std::string_view kLabelsHint = "write the labels as a list of words, for example `labels: [howto, draft]`";

Result<std::vector<std::string>> read_labels(const Node& n) {
  if (n.is_empty_plain()) return std::vector<std::string>{};
  if (n.kind != Node::Kind::Sequence) return invalid_type(n, "a sequence", std::string(kLabelsHint));
  std::vector<std::string> labels;
  labels.reserve(n.items.size());
  for (const auto& item : n.items) {
    if (!item.is_scalar()) return invalid_type(item, "a string", std::string(kLabelsHint));
    labels.push_back(item.text);
  }
  return labels;
}

Result<std::optional<std::string>> read_parent(const Node& n) {
  if (n.is_null()) return std::optional<std::string>();
  VM_TRY(text, read_text(n, "parent"));
  return std::optional<std::string>(std::move(text));
}

constexpr std::string_view kPropertiesHint =
    "write `properties:` as a map: below it, one indented `key: value` line for each property";

Result<std::map<std::string, nlohmann::json>> read_properties(const Node& n) {
  std::map<std::string, nlohmann::json> out;
  if (n.is_empty_plain()) return out;
  if (n.kind != Node::Kind::Mapping) return invalid_type(n, "a map", std::string(kPropertiesHint));
  for (const auto& [k, v] : n.entries) {
    if (!k.is_scalar()) return invalid_type(k, "a string", std::string(kPropertiesHint));
    const std::string& key = k.text;
    auto value = yaml::to_json(v);
    if (!value.ok()) return unreadable(std::move(value).error().display(), std::string(kPropertiesHint));
    out[key] = std::move(*value);  // a repeated key: the later value wins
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
  auto parsed = yaml::parse_document(text);
  if (!parsed.ok())
    return unreadable(std::move(parsed).error().display(),
                      "fix the YAML of the front matter at that line; a text holding `: ` or starting with `[`, `{` "
                      "or `*` goes in quotes");
  std::optional<Node> doc = std::move(*parsed);
  Node root;
  root.kind = Node::Kind::Mapping;
  if (doc) {
    // Nothing but a document marker is the same as no document at all.
    if (!doc->is_empty_plain()) root = std::move(*doc);
    else root.mark = doc->mark;
  }
  if (root.kind != Node::Kind::Mapping) return invalid_type(root, "struct Frontmatter", std::string(kLayoutHint));

  Frontmatter fm;
  bool seen[6] = {};
  static constexpr std::string_view kKeys[6] = {"title", "type", "labels", "status", "parent", "properties"};
  for (const auto& [k, v] : root.entries) {
    if (!k.is_scalar()) return invalid_type(k, "field identifier", std::string(kLayoutHint));
    int field = -1;
    for (int i = 0; i < 6; ++i)
      if (k.text == kKeys[i]) field = i;
    if (field < 0) continue;  // unknown keys are skipped whatever their value
    if (seen[field])
      return unreadable(yaml::at_mark(fmt::format("duplicate field `{}`", kKeys[field]), k.mark),
                        fmt::format("keep one `{}:` line in the front matter", kKeys[field]));
    seen[field] = true;
    switch (field) {
      case 0: { VM_TRY(t, read_text(v, kKeys[field])); fm.title = std::move(t); break; }
      case 1: { VM_TRY(t, read_text(v, kKeys[field])); fm.type = std::move(t); break; }
      case 2: { VM_TRY(l, read_labels(v)); fm.labels = std::move(l); break; }
      case 3: { VM_TRY(t, read_text(v, kKeys[field])); fm.status = std::move(t); break; }
      case 4: { VM_TRY(p, read_parent(v)); fm.parent = std::move(p); break; }
      case 5: { VM_TRY(p, read_properties(v)); fm.properties = std::move(p); break; }
    }
  }
  static constexpr std::string_view kMissingHints[2] = {
      "add a line `title: …` with the page's title to the front matter",
      "add a line `type: page` (or `type: blog` for a blog post) to the front matter"};
  for (int i = 0; i < 2; ++i)
    if (!seen[i])
      return unreadable(yaml::at_mark(fmt::format("missing field `{}`", kKeys[i]), root.mark),
                        std::string(kMissingHints[i]));
  return fm;
}

}  // namespace velmora
