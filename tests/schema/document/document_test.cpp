// The document root, its fixed tables, the whole document against its golden
// file, and the `--command` entry selection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/definitions/definitions.h"
#include "schema/schema.h"

namespace velmora {
namespace {

using nlohmann::json;

const std::string kGoldenPath =
    std::string(VELMORA_SOURCE_DIR) + "/tests/schema/document/golden/schema.json";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> keys_in_output_order(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

json document() { return build_schema_document(build_cli_command()); }

TEST(SchemaDocument, MatchesGolden) {
  auto text = render_schema_document(document());
  ASSERT_TRUE(text.ok());
  if (const char* update = std::getenv("VELMORA_UPDATE_GOLDEN"); update && *update) {
    std::ofstream(kGoldenPath, std::ios::binary) << *text;
    GTEST_SKIP() << "golden file rewritten: " << kGoldenPath;
  }
  const std::string golden = read_file(kGoldenPath);
  ASSERT_FALSE(golden.empty()) << "missing " << kGoldenPath;
  EXPECT_EQ(*text, golden) << "regenerate with VELMORA_UPDATE_GOLDEN=1 (see golden/README.md)";
}

TEST(SchemaDocument, RootAndFixedTablesComeOutSorted) {
  const json doc = document();
  const auto text = *render_schema_document(doc);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.rfind("{\n  \"commands\": [\n", 0), 0u);

  EXPECT_EQ(keys_in_output_order(doc),
            (std::vector<std::string>{"commands", "description", "errors", "global_args", "name", "output",
                                      "response_contract", "verbatlas", "version"}));
  EXPECT_EQ(doc["verbatlas"], "0.3");
  EXPECT_EQ(doc["response_contract"], "1");
  EXPECT_EQ(doc["name"], "velmora");
  EXPECT_EQ(doc["version"], kVelmoraVersion);
  EXPECT_EQ(doc["description"], "A CLI for reading, searching, syncing, and automating Confluence");
  EXPECT_EQ(keys_in_output_order(doc["output"]), (std::vector<std::string>{"piped", "tty"}));
  EXPECT_EQ(doc["output"], json::parse(R"({"tty":"text","piped":"json"})"));

  const json& errors = doc["errors"];
  ASSERT_EQ(errors.size(), 11u);
  const std::vector<std::tuple<std::string, int, bool>> expected = {
      {"invalid_input", 2, false}, {"tty_required", 2, false}, {"confirmation_required", 2, false},
      {"read_only", 2, false},     {"auth", 3, false},         {"not_found", 4, false},
      {"api_error", 5, false},     {"network", 5, true},       {"rate_limit", 6, true},
      {"conflict", 7, false},      {"unexpected_error", 1, false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [kind, code, retryable] = expected[i];
    SCOPED_TRACE(kind);
    EXPECT_EQ(keys_in_output_order(errors[i]),
              (std::vector<std::string>{"description", "exit_code", "kind", "retryable"}));
    EXPECT_EQ(errors[i]["kind"], kind);
    EXPECT_TRUE(errors[i]["exit_code"].is_number_integer());
    EXPECT_EQ(errors[i]["exit_code"], code);
    EXPECT_TRUE(errors[i]["retryable"].is_boolean());
    EXPECT_EQ(errors[i]["retryable"], retryable);
  }

  const json& globals = doc["global_args"];
  ASSERT_EQ(globals.size(), 6u);
  const std::vector<std::string> names = {"--output", "-o", "--profile", "--quiet", "--no-color", "--yes"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(globals[i]["name"], names[i]);
    if (i < 2) {
      EXPECT_EQ(keys_in_output_order(globals[i]),
                (std::vector<std::string>{"default", "description", "enum", "name", "type"}));
      EXPECT_EQ(globals[i]["enum"], json::parse(R"(["auto","text","json"])"));
      EXPECT_EQ(globals[i]["default"], "auto");
    } else {
      EXPECT_EQ(keys_in_output_order(globals[i]), (std::vector<std::string>{"description", "name", "type"}));
    }
  }
  EXPECT_EQ(globals[1]["description"], "Short form of --output.");
}

// Each case: entries, the requested path, the indexes of the entries kept.
TEST(FindSchemaCommand, KeepsExactByteMatchesInOrder) {
  const std::vector<json> entries = {
      json{{"name", "page get"}, {"n", 0}},
      json{{"name", "page list"}, {"n", 1}},
      json{{"name", "page get"}, {"n", 2}},
      json{{"name", ""}, {"n", 3}},
      json{{"name", "caf\xC3\xA9"}, {"n", 4}},
      json{{"name", nullptr}, {"n", 5}},
      json{{"name", 7}, {"n", 6}},
      json{{"name", json::array({"page get"})}, {"n", 7}},
      json{{"Name", "page get"}, {"n", 8}},
      json{{"n", 9}},
      json("page get"),
      json(nullptr),
      json{{"name", "page get"}, {"n", 12}},
  };
  struct Case {
    std::string path;
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {"page get", {0, 2, 12}},
      {"page list", {1}},
      {"", {3}},
      {"caf\xC3\xA9", {4}},
      {"cafe\xCC\x81", {}},  // same text, other composition
      {"Page Get", {}},
      {"page  get", {}},
      {" page get", {}},
      {"page get ", {}},
      {"page", {}},
      {"get", {}},
      {"velmora page get", {}},
      {"null", {}},
      {"7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto kept = find_schema_command(entries, c.path);
    std::vector<int> got;
    for (const auto& e : kept) got.push_back(e["n"].get<int>());
    EXPECT_EQ(got, c.kept);
  }
  EXPECT_TRUE(find_schema_command({}, "page get").empty());
  EXPECT_TRUE(find_schema_command({}, "").empty());
}

TEST(FindSchemaCommand, OnTheDocumentAGroupOrEmptyPathKeepsNothing) {
  const json doc = document();
  const std::vector<json> commands = doc["commands"].get<std::vector<json>>();
  for (const char* path : {"page", "", "help", "page help", "velmora schema", "PAGE GET"})
    EXPECT_TRUE(find_schema_command(commands, path).empty()) << path;
  const auto one = find_schema_command(commands, "page get");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["name"], "page get");
  // The entry comes out with its contract keys already added.
  const auto apply = find_schema_command(commands, "apply");
  ASSERT_EQ(apply.size(), 1u);
  EXPECT_EQ(apply[0]["destructive_when"], json::array({"--delete-remote"}));
}

}  // namespace
}  // namespace velmora
