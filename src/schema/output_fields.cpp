// The fixed table of output fields per command path. Each list is the
// table's own: it follows the records closely but not always in their order,
// and leaves out keys (such as a profile's "auth") on purpose.
#include <string_view>
#include <vector>

#include "schema/schema.h"

namespace velmora {

namespace {

using nlohmann::json;

// A field carries exactly one mark, so the table cannot describe a field as both nullable and
// optional. None adds no key to the descriptor; the other two each add one that is set to true.
enum class Mark { None, Nullable, Optional };

// The members are filled by position from the braces in the table, so their order is part of the
// table's format. The defaults let a plain field be written with two values, as in {"id",
// "string"}.
struct Field {
  std::string_view name;
  std::string_view type;
  Mark mark = Mark::None;
  // Stands after the mark, so an array row has to spell out Mark::None before it can give the
  // element type, as "labels" does. Left empty, it produces no "items" key.
  std::string_view items = {};  // element type of an "array"
};

// One row can serve several commands that print the same record: "auth login" and "profile add"
// share theirs, so a change to its fields alters the schema of both.
struct Row {
  // Full command paths as build_command_schema_entries joins them, with single blanks. A path
  // should appear in one row only, since the lookup stops at its first match.
  std::vector<std::string_view> paths;
  std::vector<Field> fields;
};

// Shortens the table rows; Mark::Optional and Mark::None are rare enough there to be written in
// full.
constexpr Mark N = Mark::Nullable;

// The rows are built on the first call and kept until the program ends, so the returned reference
// stays valid. The views inside point at string literals, which live as long; a view of a
// temporary string must not be put in here.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {{"init"},
       {{"configPath", "string"},
        {"configExists", "boolean"},
        {"cloudTokenUrl", "string"},
        {"dcPatDocs", "string"},
        {"envVars", "object"},
        {"example", "object"}}},
      {{"auth login", "profile add"},
       {{"name", "string"},
        {"provider", "string"},
        {"base_url", "string"},
        {"api_path", "string"},
        {"credential_store", "string"},
        {"cloud_id", "string", N},
        {"token_kind", "string"},
        {"expires_at", "string", N},
        {"read_only", "boolean"}}},
      {{"auth status"},
       {{"name", "string"},
        {"provider", "string"},
        {"base_url", "string"},
        {"api_path", "string"},
        {"credential_store", "string"},
        {"cloud_id", "string", N},
        {"token_kind", "string"},
        {"expires_at", "string", N},
        {"expiration_status", "string"},
        {"read_only", "boolean"},
        {"verified", "boolean"},
        {"current_user", "object", N}}},
      {{"auth logout"}, {{"profile", "string"}, {"status", "string"}}},
      {{"auth migrate"},
       {{"profile", "string"}, {"migrated", "boolean"}, {"credential_store", "string"}}},
      {{"profile list"},
       {{"name", "string"},
        {"provider", "string"},
        {"base_url", "string"},
        {"api_path", "string"},
        {"credential_store", "string"},
        {"token_kind", "string"},
        {"expires_at", "string", N},
        {"read_only", "boolean"},
        {"active", "boolean"}}},
      {{"profile use"}, {{"profile", "string"}, {"active", "boolean"}}},
      {{"profile remove"}, {{"profile", "string"}, {"removed", "boolean"}}},
      {{"config show"},
       {{"name", "string"},
        {"provider", "string"},
        {"base_url", "string"},
        {"api_path", "string"},
        {"credential_store", "string"},
        {"token_kind", "string"},
        {"expires_at", "string", N},
        {"read_only", "boolean"}}},
      {{"config path"}, {{"config_path", "string"}}},
      {{"space list", "space get"},
       {{"id", "string"},
        {"key", "string"},
        {"name", "string"},
        {"space_type", "string", N},
        {"homepage_id", "string", N},
        {"web_url", "string", N}}},
      {{"search"},
       {{"id", "string"},
        {"kind", "string"},
        {"space_key", "string", N},
        {"title", "string"},
        {"excerpt", "string", N},
        {"web_url", "string", N}}},
      {{"page list", "page get", "page tree", "page move", "page create", "page update",
        "blog list", "blog get", "blog create", "blog update"},
       {{"id", "string"},
        {"kind", "string"},
        {"space_id", "string", N},
        {"space_key", "string", N},
        {"title", "string"},
        {"status", "string"},
        {"version", "integer", N},
        {"parent_id", "string", N},
        {"body_storage", "string", N},
        {"labels", "array", Mark::None, "string"},
        {"properties", "object"},
        {"web_url", "string", N},
        {"created_at", "string", N},
        {"updated_at", "string", N}}},
      {{"page delete", "blog delete"}, {{"id", "string"}, {"deleted", "boolean"}}},
      {{"pull page", "pull tree", "pull space"}, {{"path", "string"}}},
      {{"doctor"},
       {{"config_path", "string"},
        {"config_exists", "boolean"},
        {"active_profile", "string", N},
        {"stored_profiles", "integer"},
        {"resolved_profile", "object", N},
        {"checks", "array", Mark::None, "object"},
        {"summary", "object"}}},
      {{"plan"},
       {{"action", "string"},
        {"title", "string"},
        {"content_id", "string", N},
        {"path", "string"},
        {"details", "string"},
        {"diff", "string", Mark::Optional}}},
      {{"apply"},
       {{"action", "string"},
        {"title", "string"},
        {"content_id", "string", N},
        {"path", "string"},
        {"details", "string"}}},
      {{"attachment list", "attachment upload"},
       {{"id", "string"},
        {"title", "string"},
        {"media_type", "string", N},
        {"file_size", "integer", N},
        {"download_url", "string", N},
        {"comment", "string", N}}},
      {{"attachment download"}, {{"path", "string"}, {"downloaded", "boolean"}}},
      {{"attachment delete"}, {{"attachment_id", "string"}, {"deleted", "boolean"}}},
      {{"label list"}, {{"label", "string"}}},
      {{"label add"}, {{"label", "string"}, {"added", "boolean"}}},
      {{"label remove"}, {{"label", "string"}, {"removed", "boolean"}}},
      {{"comment list", "comment add", "comment update"},
       {{"id", "string"},
        {"author", "string", N},
        {"created_at", "string", N},
        {"body_storage", "string"},
        {"version", "integer", N}}},
      {{"comment delete"}, {{"comment_id", "string"}, {"deleted", "boolean"}}},
      {{"property list", "property get", "property set"},
       {{"id", "string", N}, {"key", "string"}, {"version", "integer", N}}},
      {{"property delete"}, {{"key", "string"}, {"deleted", "boolean"}}},
  };
  return rows;
}

// Turns {"cloud_id", "string", N} into an object with "name", "type" and "nullable": true. The
// marks are written only when set, so a missing "nullable" or "optional" key means false.
json describe_field(const Field& field) {
  json out = json::object();
  out["name"] = field.name;
  out["type"] = field.type;
  if (field.mark == Mark::Nullable) out["nullable"] = true;
  if (field.mark == Mark::Optional) out["optional"] = true;
  // The element type is wrapped in an object of its own: for "labels" the result is "items":
  // {"type": "string"}, not a bare string.
  if (!field.items.empty()) out["items"] = json{{"type", field.items}};
  return out;
}

}  // namespace

// Scans the rows in order and builds new descriptors on each call, so the caller may move or
// change the result without touching the table.
std::vector<json> command_output_fields(std::string_view path) {
  for (const auto& row : table()) {
    for (auto p : row.paths) {
      // The comparison is exact. Neither a group name such as "page" nor a path with different
      // case or extra blanks finds a row.
      if (p != path) continue;
      std::vector<json> out;
      out.reserve(row.fields.size());
      // Keeps the order of the row, as the descriptors form an array, where order does show in the
      // output.
      for (const auto& field : row.fields) out.push_back(describe_field(field));
      return out;
    }
  }
  // An unknown path is not an error. build_entry reacts to the empty list by leaving out
  // "output_fields", so a new command without a row here still gets an entry, only without its
  // fields.
  return {};
}

}  // namespace velmora
