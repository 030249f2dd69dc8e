// The output field table and the contract keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "cli/definitions/definitions.h"
#include "schema/schema.h"

namespace velmora {
namespace {

using nlohmann::json;

json fields(std::string_view path) { return json(command_output_fields(path)); }

std::map<std::string, json> document_entries() {
  std::map<std::string, json> out;
  const json doc = build_schema_document(build_cli_command());
  for (const auto& e : doc["commands"]) out[e["name"].get<std::string>()] = e;
  return out;
}

TEST(OutputFields, DescriptorShapes) {
  const json page_get = fields("page get");
  ASSERT_EQ(page_get.size(), 14u);
  EXPECT_EQ(page_get[0], json::parse(R"({"name":"id","type":"string"})"));
  EXPECT_EQ(page_get[9], json::parse(R"({"items":{"type":"string"},"name":"labels","type":"array"})"));
  EXPECT_EQ(page_get[9].dump(), R"({"items":{"type":"string"},"name":"labels","type":"array"})");
  std::vector<std::string> names;
  for (const auto& f : page_get) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "kind", "space_id", "space_key", "title", "status", "version",
                                             "parent_id", "body_storage", "labels", "properties", "web_url",
                                             "created_at", "updated_at"}));

  const json plan = fields("plan");
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_EQ(plan[5], json::parse(R"({"name":"diff","optional":true,"type":"string"})"));
  EXPECT_EQ(plan[2], json::parse(R"({"name":"content_id","nullable":true,"type":"string"})"));
  json apply = fields("apply");
  EXPECT_EQ(apply, json(std::vector<json>(plan.begin(), plan.begin() + 5)));

  const json doctor = fields("doctor");
  ASSERT_EQ(doctor.size(), 7u);
  EXPECT_EQ(doctor[4], json::parse(R"({"name":"resolved_profile","nullable":true,"type":"object"})"));
  EXPECT_EQ(doctor[5], json::parse(R"({"items":{"type":"object"},"name":"checks","type":"array"})"));
  EXPECT_EQ(fields("auth status")[8], json::parse(R"({"name":"expiration_status","type":"string"})"));
  EXPECT_EQ(fields("comment get"), json::array());
}

TEST(OutputFields, OnlyExactPathsHaveRows) {
  for (const char* p : {"tui", "completions", "schema", "page", "Page Get", "page get ", "page  get", " page get",
                        "velmora page get", ""})
    EXPECT_TRUE(command_output_fields(p).empty()) << p;
}

TEST(OutputFields, SharedRowsAndTotals) {
  const std::vector<std::vector<std::string>> same = {
      {"space list", "space get"},
      {"page list", "page get", "page tree", "page move", "page create", "page update", "blog list", "blog get",
       "blog create", "blog update"},
      {"comment list", "comment add", "comment update"},
      {"property list", "property get", "property set"},
      {"pull page", "pull tree", "pull space"},
      {"attachment list", "attachment upload"},
      {"page delete", "blog delete"},
      {"auth login", "profile add"}};
  for (const auto& group : same)
    for (const auto& p : group) EXPECT_EQ(fields(p), fields(group[0])) << p;

  std::size_t paths = 0;
  std::map<std::string, std::size_t> distinct_lists;
  for (const auto& [name, entry] : document_entries()) {
    const json list = fields(name);
    if (list.empty()) continue;
    ++paths;
    distinct_lists[list.dump()] = list.size();
    EXPECT_EQ(entry["output_fields"], list) << name;
    for (const auto& f : list) {
      SCOPED_TRACE(name + " " + f.dump());
      if (f.contains("nullable")) {
        EXPECT_EQ(f["nullable"], true);
      }
      if (f.contains("optional")) {
        EXPECT_EQ(f["optional"], true);
      }
      EXPECT_FALSE(f.contains("nullable") && f.contains("optional"));
      EXPECT_EQ(f.contains("items"), f["type"] == "array");
      const std::string type = f["type"];
      EXPECT_TRUE(type == "string" || type == "boolean" || type == "integer" || type == "object" ||
                  type == "array");
    }
  }
  EXPECT_EQ(paths, 47u);
  std::size_t descriptors = 0;
  for (const auto& [text, size] : distinct_lists) descriptors += size;
  EXPECT_EQ(distinct_lists.size(), 28u);
  EXPECT_EQ(descriptors, 128u);
}

TEST(ContractFields, KeysPerCommand) {
  const auto e = document_entries();
  const json list_pagination = json::parse(R"({"style":"offset","limit_arg":"--limit","offset_arg":"--offset"})");
  const json none = json::parse(R"({"style":"none"})");

  const json& completions = e.at("completions");
  EXPECT_EQ(completions["output_kind"], "opaque");
  EXPECT_EQ(completions["media_type"], "text/plain");
  for (const char* k : {"cardinality", "pagination", "stdout_schema", "output_fields"})
    EXPECT_FALSE(completions.contains(k)) << k;

  const json& schema = e.at("schema");
  EXPECT_EQ(schema["cardinality"], "single");
  ASSERT_EQ(schema["stdout_schema"].size(), 1u);
  const std::string ref = schema["stdout_schema"]["$ref"];
  EXPECT_EQ(ref.rfind("https://", 0), 0u);
  EXPECT_TRUE(ref.ends_with("/schema/v0.3.json")) << ref;

  EXPECT_EQ(e.at("tui")["stdout_schema"], json::object());
  EXPECT_EQ(e.at("tui")["cardinality"], "bounded");

  for (const char* p : {"search", "space list", "page list", "blog list", "attachment list", "label list",
                        "comment list", "property list"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(e.at(p)["cardinality"], "unbounded");
    EXPECT_EQ(e.at(p)["pagination"], list_pagination);
    EXPECT_EQ(e.at(p)["fields_arg"], "--fields");
    EXPECT_EQ(e.at(p)["output_envelope"]["total"], std::string(p) == "search" ? "integer|null" : "integer");
    EXPECT_EQ(e.at(p)["output_envelope"].size(), 4u);
  }

  const json& profile_list = e.at("profile list");
  EXPECT_EQ(profile_list["cardinality"], "bounded");
  EXPECT_FALSE(profile_list.contains("pagination"));
  EXPECT_FALSE(profile_list.contains("fields_arg"));
  EXPECT_EQ(profile_list["example"], json::parse(R"({"args":["profile","list"]})"));

  const json& apply = e.at("apply");
  EXPECT_EQ(apply["destructive"], false);
  EXPECT_EQ(apply["requires_confirmation"], false);
  EXPECT_EQ(apply["destructive_when"], json::array({"--delete-remote"}));
  EXPECT_EQ(apply["requires_confirmation_when"], json::array({"--delete-remote"}));
  EXPECT_EQ(apply["pagination"], none);
  EXPECT_EQ(apply["output_envelope"], json::parse(R"({"items":"array"})"));
  EXPECT_EQ(e.at("plan")["output_envelope"], json::parse(R"({"items":"array"})"));
  EXPECT_FALSE(e.at("plan").contains("destructive_when"));

  for (const char* p : {"pull page", "pull tree", "pull space"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(e.at(p)["overwrites_when"], json::array({"--force"}));
    EXPECT_EQ(e.at(p)["destructive_when"], json::array({"--force"}));
    EXPECT_FALSE(e.at(p).contains("requires_confirmation_when"));
    EXPECT_EQ(e.at(p)["pagination"], none);
    EXPECT_EQ(e.at(p)["output_envelope"].size(), 4u);
    EXPECT_EQ(e.at(p)["mutating"], true);
    EXPECT_EQ(e.at(p)["idempotent"], false);
  }

  EXPECT_EQ(e.at("attachment download")["overwrites_when"], json::array({"--force"}));
  EXPECT_FALSE(e.at("attachment download").contains("destructive_when"));
  const json& upload = e.at("attachment upload");
  EXPECT_EQ(upload["destructive_when"], json::array({"--replace"}));
  EXPECT_EQ(upload["requires_confirmation_when"], json::array({"--replace"}));
  EXPECT_EQ(upload["partial_success_possible"], true);
  for (const char* p : {"apply", "page move", "page create", "page update", "blog create", "blog update"})
    EXPECT_EQ(e.at(p)["partial_success_possible"], true) << p;

  // The other 26 carry "cardinality" "bounded" and nothing else of the contract.
  const std::vector<std::string> contract = {"cardinality", "pagination", "fields_arg", "output_envelope",
                                             "destructive_when", "requires_confirmation_when", "overwrites_when",
                                             "partial_success_possible", "stdout_schema", "example",
                                             "output_kind", "media_type"};
  for (const char* p : {"init", "auth login", "auth status", "auth logout", "auth migrate", "profile add",
                        "profile use", "profile remove", "config show", "config path", "space get", "page get",
                        "page tree", "page delete", "blog get", "blog delete", "doctor", "attachment delete",
                        "label add", "label remove", "comment add", "comment update", "comment delete",
                        "property get", "property set", "property delete"}) {
    SCOPED_TRACE(p);
    for (const auto& k : contract) EXPECT_EQ(e.at(p).contains(k), k == "cardinality") << k;
    EXPECT_EQ(e.at(p)["cardinality"], "bounded");
  }
}

TEST(ContractFields, OtherShapesAreLeftAlone) {
  for (const char* text : {R"([1,2])", R"({"x":1})", R"({"commands":{}})", R"({"commands":[]})",
                           R"({"commands":"search"})", R"({"commands":[1,"a",null,[]]})"}) {
    json doc = json::parse(text);
    const json before = doc;
    command_contract_fields(doc);
    EXPECT_EQ(doc, before) << text;
  }
  json doc = json::parse(R"({"commands":[{"name":5},{},{"name":"plan","output_fields":[1]}, 3]})");
  command_contract_fields(doc);
  EXPECT_EQ(doc, json::parse(R"({"commands":[
    {"name":5,"cardinality":"bounded","stdout_schema":{}},
    {"cardinality":"bounded","stdout_schema":{}},
    {"name":"plan","output_fields":[1],"cardinality":"bounded","pagination":{"style":"none"},
     "output_envelope":{"items":"array"}},
    3]})"));
}

}  // namespace
}  // namespace velmora
