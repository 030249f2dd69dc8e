// The `schema` command as the real binary prints it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmora::testing::RunResult;

class SchemaE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = velmora::testing::fresh_test_dir("velmora-schema-e2e"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the binary with standard input from /dev/null and both outputs in
  // files (so standard output is never a terminal); killed after 30 s.
  RunResult run(const std::vector<std::string>& args) {
    velmora::testing::RunOptions options;
    options.env = velmora::testing::base_env(dir_, dir_ / "config");
    options.scratch = dir_;
    return velmora::testing::run_binary(VELMORA_BINARY, args, options);
  }

  fs::path dir_;
};

const std::string& golden() {
  static const std::string text =
      velmora::testing::read_text(fs::path(VELMORA_SOURCE_DIR) / "tests/schema/document/golden/schema.json");
  return text;
}

TEST_F(SchemaE2E, WholeDocumentWhateverTheOutputMode) {
  ASSERT_FALSE(golden().empty());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"schema"},
           {"-o", "text", "schema"},
           {"schema", "-o", "json"},
           {"--json", "schema"},
           {"--output=text", "--quiet", "--no-color", "schema"}}) {
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
    const auto r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, golden());
  }
}

TEST_F(SchemaE2E, OneCommandKeepsTheRestOfTheRoot) {
  const auto r = run({"schema", "--command", "page get"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  EXPECT_FALSE(r.out.ends_with("\n\n"));
  json one = json::parse(r.out);
  json all = json::parse(golden());
  ASSERT_EQ(one["commands"].size(), 1u);
  EXPECT_EQ(one["commands"][0]["name"], "page get");
  json expected_entry;
  for (const auto& e : all["commands"])
    if (e["name"] == "page get") expected_entry = e;
  EXPECT_EQ(one["commands"][0], expected_entry);
  one.erase("commands");
  all.erase("commands");
  EXPECT_EQ(one, all);

  const auto text_mode = run({"-o", "text", "schema", "--command", "apply"});
  ASSERT_EQ(text_mode.code, 0) << text_mode.err;
  EXPECT_EQ(json::parse(text_mode.out)["commands"][0]["destructive_when"], json::array({"--delete-remote"}));
}

TEST_F(SchemaE2E, UnknownPathIsNotFound) {
  for (const std::string path : {"page", "", "Page Get", "page get ", "velmora page get", "help"}) {
    SCOPED_TRACE(path);
    const auto r = run({"schema", "--command", path});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    const json envelope = json::parse(r.err);
    EXPECT_EQ(envelope, (json{{"error",
                               {{"exit_code", 4},
                                {"kind", "not_found"},
                                {"message", "command `" + path + "` is not declared"}}}}));
  }
  const auto text = run({"-o", "text", "schema", "--command", "page"});
  EXPECT_EQ(text.code, 4);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: command `page` is not declared\n");
}

}  // namespace
