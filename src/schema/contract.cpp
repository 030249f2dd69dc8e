// Contract keys of the command entries: result cardinality, paging, the list
// envelope, which options destroy or overwrite, partial success, the shape of
// standard output and the one example. Fixed per command path.
#include <array>
#include <string>
#include <string_view>

#include "schema/schema.h"

namespace velmora {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kListPaths = {
    "search",     "page list",    "blog list",     "space list",
    "label list", "comment list", "property list", "attachment list"};

bool is_list_path(std::string_view path) {
  for (auto p : kListPaths)
    if (path == p) return true;
  return false;
}

json one_option(std::string_view option) { return json::array({option}); }

json no_pagination() { return json{{"style", "none"}}; }

void add_contract_keys(json& entry) {
  std::string path;
  if (auto it = entry.find("name"); it != entry.end() && it->is_string()) path = it->get<std::string>();

  if (path == "completions") {
    entry.erase("output_fields");
    entry["output_kind"] = "opaque";
    entry["media_type"] = "text/plain";
    return;
  }

  const bool list = is_list_path(path);
  entry["cardinality"] = list ? "unbounded" : "bounded";
  if (list) {
    entry["pagination"] = json{{"style", "offset"}, {"limit_arg", "--limit"}, {"offset_arg", "--offset"}};
    entry["fields_arg"] = "--fields";
    entry["output_envelope"] = json{{"items", "array"},
                                    {"total", path == "search" ? "integer|null" : "integer"},
                                    {"limit", "integer"},
                                    {"offset", "integer"}};
  }

  if (path == "apply") {
    entry["destructive_when"] = one_option("--delete-remote");
    entry["requires_confirmation_when"] = one_option("--delete-remote");
    // A failure after the first remote write reports the actions done.
    entry["partial_success_possible"] = true;
  }
  if (path == "attachment upload") {
    entry["destructive_when"] = one_option("--replace");
    entry["requires_confirmation_when"] = one_option("--replace");
    entry["partial_success_possible"] = true;
  }
  if (path.starts_with("pull ")) {
    entry["mutating"] = true;
    entry["idempotent"] = false;
    entry["overwrites_when"] = one_option("--force");
    entry["destructive_when"] = one_option("--force");
    entry["pagination"] = no_pagination();
    entry["output_envelope"] =
        json{{"items", "array"}, {"total", "integer"}, {"limit", "integer"}, {"offset", "integer"}};
  }

  if (path == "plan" || path == "apply") {
    entry["pagination"] = no_pagination();
    entry["output_envelope"] = json{{"items", "array"}};
  } else if (path == "schema") {
    entry["cardinality"] = "single";
    entry["stdout_schema"] = json{{"$ref", kSchemaFormatRef}};
  } else if (path == "page move" || path == "page create" || path == "page update" ||
             path == "blog create" || path == "blog update") {
    entry["partial_success_possible"] = true;
  } else if (path == "profile list") {
    entry["example"] = json{{"args", json::array({"profile", "list"})}};
  } else if (path == "attachment download") {
    entry["overwrites_when"] = one_option("--force");
  }

  if (!entry.contains("output_fields") && !entry.contains("stdout_schema"))
    entry["stdout_schema"] = json::object();
}

}  // namespace

void command_contract_fields(json& document) {
  if (!document.is_object()) return;
  auto it = document.find("commands");
  if (it == document.end() || !it->is_array() || it->empty()) return;
  for (auto& entry : *it)
    if (entry.is_object()) add_contract_keys(entry);
}

}  // namespace velmora
