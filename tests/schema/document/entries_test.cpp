// Command entries: the walk over the tree, behaviour flags and argument
// descriptors, on the real command tree and on small trees that show one
// rule each.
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

std::vector<json> real_entries() {
  std::vector<json> entries;
  build_command_schema_entries(build_cli_command(), "", entries);
  return entries;
}

std::map<std::string, json> by_name(const std::vector<json>& entries) {
  std::map<std::string, json> out;
  for (const auto& e : entries) out[e["name"].get<std::string>()] = e;
  return out;
}

TEST(SchemaEntries, FiftyLeafCommandsInDefinitionOrder) {
  std::vector<std::string> names;
  for (const auto& e : real_entries()) names.push_back(e["name"]);
  const std::vector<std::string> expected = {
      "init", "auth login", "auth status", "auth logout", "auth migrate", "profile add", "profile list",
      "profile use", "profile remove", "config show", "config path", "space list", "space get", "search",
      "page list", "page get", "page tree", "page move", "page create", "page update", "page delete",
      "blog list", "blog get", "blog create", "blog update", "blog delete", "pull page", "pull tree",
      "pull space", "doctor", "plan", "tui", "apply", "attachment list", "attachment download",
      "attachment upload", "attachment delete", "label list", "label add", "label remove", "comment list",
      "comment add", "comment update", "comment delete", "property list", "property get", "property set",
      "property delete", "completions", "schema"};
  EXPECT_EQ(names, expected);
}

TEST(SchemaEntries, BehaviourFlagsOfEveryCommand) {
  // mutating, effects, idempotent, destructive.
  struct Flags {
    bool mutating;
    std::string effects;
    bool idempotent;
    bool destructive;
  };
  const Flags read{false, "read_only", true, false};
  const Flags idem{true, "idempotent", true, false};
  const Flags idem_destr{true, "idempotent", true, true};
  const Flags destr{true, "non_idempotent", false, true};
  const Flags change{true, "non_idempotent", false, false};
  std::map<std::string, Flags> expected;
  for (const char* p : {"auth status", "profile list", "config show", "config path", "space list", "space get",
                        "search", "page list", "page get", "page tree", "blog list", "blog get", "doctor", "plan",
                        "tui", "attachment list", "label list", "comment list", "property list", "property get",
                        "completions", "schema"})
    expected[p] = read;
  for (const char* p : {"profile use", "label add"}) expected[p] = idem;
  for (const char* p : {"label remove", "property delete"}) expected[p] = idem_destr;
  for (const char* p : {"auth logout", "profile remove", "page delete", "blog delete", "comment delete",
                        "attachment delete"})
    expected[p] = destr;
  for (const char* p : {"init", "auth login", "auth migrate", "profile add", "page move", "page create",
                        "page update", "blog create", "blog update", "pull page", "pull tree", "pull space",
                        "apply", "attachment download", "attachment upload", "comment add", "comment update",
                        "property set"})
    expected[p] = change;
  const auto entries = real_entries();
  ASSERT_EQ(expected.size(), entries.size());
  for (const auto& e : entries) {
    const std::string name = e["name"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.count(name));
    const auto& f = expected[name];
    EXPECT_EQ(e["mutating"], f.mutating);
    EXPECT_EQ(e["effects"], f.effects);
    EXPECT_EQ(e["idempotent"], f.idempotent);
    EXPECT_EQ(e["destructive"], f.destructive);
    EXPECT_EQ(e["requires_confirmation"], f.destructive);
    EXPECT_TRUE(e["description"].is_string());
    EXPECT_NE(e["description"].get<std::string>().rfind("Run the ", 0), 0u);
  }
}

TEST(SchemaEntries, PredicatesLookAtTheWholePath) {
  EXPECT_TRUE(is_mutating_command("pull page"));   // by the "pull " prefix
  EXPECT_TRUE(is_mutating_command("pull"));        // by its last word
  EXPECT_FALSE(is_mutating_command("pullx page"));
  EXPECT_TRUE(is_mutating_command("attachment download"));
  EXPECT_FALSE(is_mutating_command("download"));
  EXPECT_FALSE(is_mutating_command("page Delete"));
  EXPECT_FALSE(is_mutating_command("page delete "));
  EXPECT_FALSE(is_mutating_command(""));
  EXPECT_TRUE(is_mutating_command("x y set"));
  EXPECT_TRUE(is_idempotent_command("nothing here"));
  EXPECT_FALSE(is_idempotent_command("property set"));
  EXPECT_FALSE(is_destructive_command("label  remove"));
}

TEST(SchemaEntries, ArgumentDescriptorsOfTheRealTree) {
  const auto entries = by_name(real_entries());
  json label_add = entries.at("label add");
  EXPECT_EQ(label_add["output_fields"].size(), 2u);
  label_add.erase("output_fields");
  EXPECT_EQ(label_add, json::parse(R"({
    "name": "label add", "description": "Add a label to a page",
    "mutating": true, "effects": "idempotent", "idempotent": true,
    "destructive": false, "requires_confirmation": false,
    "args": [
      {"name": "reference", "type": "string", "description": "Page ID, Confluence URL, or SPACE:Title", "required": true},
      {"name": "label", "type": "string", "description": "Label name", "required": true}
    ]})"));
  EXPECT_EQ(entries.at("completions")["args"], json::parse(R"([{"name": "shell", "type": "string",
    "enum": ["bash", "elvish", "fish", "powershell", "zsh"],
    "description": "Shell whose completion syntax should be generated", "required": true}])"));
  EXPECT_EQ(entries.at("space list")["args"], json::parse(R"([
    {"name": "--limit", "type": "integer", "description": "Maximum number of spaces to return", "default": "100"},
    {"name": "--offset", "type": "integer", "description": "Number of spaces to skip", "default": "0"},
    {"name": "--all", "type": "boolean", "description": "Fetch all spaces, ignoring --limit"},
    {"name": "--fields", "type": "string", "description": "Comma-separated list of fields to include in JSON output"}
  ])"));
  EXPECT_EQ(entries.at("auth status")["args"],
            json::parse(R"([{"name": "--offline", "type": "boolean",
              "description": "Inspect local credential state without contacting Confluence"}])"));

  for (const char* p : {"init", "auth logout", "auth migrate", "config show", "config path"})
    EXPECT_FALSE(entries.at(p).contains("args")) << p;
  for (const char* p : {"tui", "completions", "schema"})
    EXPECT_FALSE(entries.at(p).contains("output_fields")) << p;

  // The hidden token option is left out; the pull positional "output" is
  // listed although it resembles a global option's id.
  for (const char* p : {"auth login", "profile add"})
    for (const auto& a : entries.at(p)["args"]) EXPECT_NE(a["name"], "--token") << p;
  const auto& pull_args = entries.at("pull page")["args"];
  bool has_output = false;
  for (const auto& a : pull_args) has_output = has_output || a["name"] == "output";
  EXPECT_TRUE(has_output) << pull_args.dump();

  // Every descriptor: allowed keys only, no global option, "enum" only on
  // strings, defaults are strings.
  for (const auto& [name, entry] : entries) {
    if (!entry.contains("args")) continue;
    for (const auto& a : entry["args"]) {
      SCOPED_TRACE(name + " " + a.dump());
      for (auto it = a.begin(); it != a.end(); ++it) {
        EXPECT_TRUE(it.key() == "name" || it.key() == "type" || it.key() == "enum" || it.key() == "description" ||
                    it.key() == "required" || it.key() == "default");
      }
      for (const char* g : {"--output", "--json", "--profile", "--quiet", "--no-color", "--yes", "--help"})
        EXPECT_NE(a["name"], g);
      if (a.contains("enum")) {
        EXPECT_EQ(a["type"], "string");
      }
      if (a.contains("default")) {
        EXPECT_TRUE(a["default"].is_string());
      }
    }
  }
}

TEST(SchemaEntries, WalkRulesOnASmallTree) {
  using namespace velmora::cli;
  CommandDef help_only = command("solo").with_about("Runs alone");
  help_only.add_subcommand(command("help"));  // an added help does not make a group
  CommandDef inner = command("inner").with_about("Inner group");
  inner.add_subcommand(command("leaf"));  // no about text
  inner.add_subcommand(command("help").subcommand(command("leaf")));
  CommandDef group = command("grp").with_about("Group");
  group.add_subcommand(std::move(inner));
  group.add_subcommand(command("after").with_about("After").as_hidden());
  CommandDef root = command("prog")
                        .arg(arg_option("output_format").with_long("output").as_global())
                        .subcommand(command("help").subcommand(command("grp")))
                        .subcommand(std::move(group))
                        .subcommand(std::move(help_only));

  std::vector<json> entries;
  build_command_schema_entries(root, "", entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"grp inner leaf", "grp after", "solo"}));
  EXPECT_EQ(entries[0]["description"], "Run the grp inner leaf command");
  EXPECT_EQ(entries[1]["description"], "After");  // hidden commands still have entries
  EXPECT_FALSE(entries[0].contains("args"));
  EXPECT_FALSE(entries[0].contains("output_fields"));

  // A prefix is joined with one blank.
  std::vector<json> below;
  build_command_schema_entries(command("x").subcommand(command("y")), "a b", below);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0]["name"], "a b y");
}

TEST(SchemaEntries, ArgumentSelectionAndDescriptorRules) {
  using namespace velmora::cli;
  CommandDef cmd = command("run").with_about("Run");
  cmd.add_arg(arg_option("profile").with_help("own option with a global id"));  // dropped by id
  cmd.add_arg(arg_flag("help"));
  cmd.add_arg(arg_option("quiet_mode").with_long("quiet").with_help("listed: only the id counts"));
  cmd.add_arg(arg_option("secret").as_hidden());
  cmd.add_arg(arg_option("everywhere").as_global());
  cmd.add_arg(arg_positional("target"));                                    // optional positional
  cmd.add_arg(arg_positional("item_id").as_required().with_help("The item"));
  cmd.add_arg(arg_flag("verbose").counting());
  cmd.add_arg(arg_option("strict").with_kind(ValueKind::Bool).with_possible_values({"true", "false"}));
  cmd.add_arg(arg_option("size").with_kind(ValueKind::U64).with_possible_values({"1", "2"}).with_default("10"));
  cmd.add_arg(arg_option("dir").with_kind(ValueKind::Path).with_default("bad\xFF\xC3(end\xE2\x82"));
  cmd.add_arg(arg_option("mode").with_possible_values({"zeta", "alpha"}).as_required());
  cmd.add_arg(arg_option("short_only").with_long("").with_short('s'));

  std::vector<json> entries;
  build_command_schema_entries(command("root").subcommand(std::move(cmd)), "", entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["args"], json::parse(R"([
    {"name": "--quiet", "type": "string", "description": "listed: only the id counts"},
    {"name": "target", "type": "string", "required": false},
    {"name": "item_id", "type": "string", "description": "The item", "required": true},
    {"name": "--verbose", "type": "boolean"},
    {"name": "--strict", "type": "boolean"},
    {"name": "--size", "type": "integer", "default": "10"},
    {"name": "--dir", "type": "string", "default": "bad\ufffd\ufffd(end\ufffd"},
    {"name": "--mode", "type": "string", "enum": ["zeta", "alpha"], "required": true},
    {"name": "short_only", "type": "string"}
  ])")) << entries[0]["args"].dump(2);
}

}  // namespace
}  // namespace velmora
