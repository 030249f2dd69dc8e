// Label and property merging and KEY=VALUE parsing of the content commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/attachment.h"
#include "cli/commands/content_io.h"
#include "cli/commands/search.h"

namespace velmora {
namespace {

using nlohmann::json;

TEST(MergeLabels, KeepsOrderDropsRepeatsAndComparesCaseSensitively) {
  EXPECT_EQ(merge_labels({"a", "b"}, {"b", "c", "c", "A"}), (std::vector<std::string>{"a", "b", "c", "A"}));
  EXPECT_EQ(merge_labels({}, {}), std::vector<std::string>{});
  EXPECT_EQ(merge_labels({"x"}, {}), std::vector<std::string>{"x"});
}

TEST(ParsePropertyArg, ReadsJsonElseKeepsText) {
  auto map = parse_property_arg({"owner=team", "count=3", "tags=[1,2]", "owner=ops"});
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("owner"), json("ops"));
  EXPECT_EQ(map->at("count"), json(3));
  EXPECT_EQ(map->at("tags"), json::parse("[1,2]"));

  struct Case {
    std::string text, key;
    json value;
  };
  const std::vector<Case> cases = {
      {"a=b=c", "a", json("b=c")},       {"=x", "", json("x")},
      {"e=", "e", json("")},             {"q=\"abc\"", "q", json("abc")},
      {"o= {\"k\":true} ", "o", json::parse(R"({"k":true})")},
      {"n=null", "n", json(nullptr)},    {"t=1 2", "t", json("1 2")},
      {"d={\"a\":1,\"a\":2}", "d", json("{\"a\":1,\"a\":2}")},
  };
  for (const auto& c : cases) {
    auto one = parse_property_arg({c.text});
    ASSERT_TRUE(one.ok()) << c.text;
    ASSERT_EQ(one->count(c.key), 1u) << c.text;
    EXPECT_EQ(one->at(c.key), c.value) << c.text;
  }
  auto empty = parse_property_arg({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ParsePropertyArg, TextWithoutEqualsFailsNamingIt) {
  auto bad = parse_property_arg({"ok=1", "flag", "later"});
  ASSERT_FALSE(bad.ok());
  const CliError* e = bad.error().find_cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(e->message, "invalid property `flag`; expected key=value");
  EXPECT_FALSE(e->hint.has_value());
}

TEST(MergeProperties, GivenKeysWin) {
  PropertyMap base{{"a", 1}, {"b", 2}};
  PropertyMap overlay{{"b", 3}, {"c", 4}};
  EXPECT_EQ(merge_properties(base, overlay), (PropertyMap{{"a", 1}, {"b", 3}, {"c", 4}}));
}

TEST(ReadBodyInput, SourcesAndFailures) {
  BodyInput none;
  auto missing = read_body_input(none);
  ASSERT_FALSE(missing.ok());
  const CliError* e = missing.error().find_cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message, "missing body content");
  EXPECT_EQ(e->hint, std::optional<std::string>("pass --body TEXT or --body-file PATH"));

  BodyInput storage;
  storage.body = "<p>a &amp; b</p>";
  storage.format = BodyFormat::Storage;
  EXPECT_EQ(*read_body_input(storage), "<p>a &amp; b</p>");
  storage.body = "";
  EXPECT_EQ(*read_body_input(storage), "");

  const auto dir = std::filesystem::temp_directory_path() / ("velmora-body-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  BodyInput file;
  file.format = BodyFormat::Storage;
  file.body_file = dir / "body.xml";
  std::ofstream(*file.body_file) << "<p>from file</p>";
  EXPECT_EQ(*read_body_input(file), "<p>from file</p>");

  file.body_file = dir / "absent.xml";
  auto absent = read_body_input(file);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().outer_message(), "failed to read " + file.body_file->string());

  file.body_file = dir;  // a directory
  auto directory = read_body_input(file);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().outer_message(), "failed to read " + dir.string());

  // "-" behind a directory names a file, not standard input.
  file.body_file = dir / "-";
  std::ofstream(*file.body_file) << "dash file";
  EXPECT_EQ(*read_body_input(file), "dash file");
  std::filesystem::remove_all(dir);
}

TEST(SearchQuery, ClausesFollowTheGivenFilters) {
  SearchArgs plain;
  plain.query = "release notes";
  auto q = build_search_query(plain);
  EXPECT_EQ(q.text, "release notes");
  EXPECT_FALSE(q.is_cql);

  SearchArgs quoted;
  quoted.query = "say \"hi\"";
  quoted.space = "DEV";
  q = build_search_query(quoted);
  EXPECT_EQ(q.text, R"(text ~ "say \"hi\"" and space = "DEV")");
  EXPECT_TRUE(q.is_cql);

  SearchArgs cql;
  cql.query = "label = x";
  cql.cql = true;
  cql.type = SearchContentType::Blog;
  q = build_search_query(cql);
  EXPECT_EQ(q.text, R"(label = x and type = "blogpost")");
  EXPECT_TRUE(q.is_cql);
}

TEST(WriteFileReplacing, ReplacesContentAndKeepsMode) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-write-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto target = dir / "out.bin";
  std::ofstream(target) << "old content that is long";
  std::filesystem::permissions(target, std::filesystem::perms(0640));
  ASSERT_TRUE(write_file_replacing(target, "new").ok());
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
  // A directory that cannot be written fails without touching the target.
  EXPECT_FALSE(write_file_replacing(dir / "missing-dir" / "x", "data").ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora
