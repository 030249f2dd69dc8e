#include "records/frontmatter.h"
#include "records/yaml.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::frontmatter_test {
namespace {

using nlohmann::json;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/support/fixtures/records/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Frontmatter read_ok(std::string_view text) {
  auto r = Frontmatter::deserialize(text);
  EXPECT_TRUE(r.ok()) << text << "\n-> " << (r.ok() ? "" : r.error().display());
  return r.ok() ? *r : Frontmatter{};
}

std::string read_error(std::string_view text) {
  auto r = Frontmatter::deserialize(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().display();
}

std::string write_ok(const Frontmatter& fm) {
  auto r = fm.serialize();
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : "";
}

// The page file is split at the first "---" before a line break, so the
// writer must never produce one.
void expect_frames_safely(const std::string& yaml) {
  EXPECT_EQ(yaml.find("---\n"), std::string::npos) << yaml;
}

TEST(FrontmatterWrite, MinimalGolden) {
  Frontmatter fm = read_ok("title: Notes\ntype: page\n");
  EXPECT_TRUE(fm.labels.empty());
  EXPECT_EQ(fm.status, "");
  EXPECT_FALSE(fm.parent);
  EXPECT_TRUE(fm.properties.empty());
  EXPECT_EQ(write_ok(fm), fixture("frontmatter_minimal.yaml"));
}

TEST(FrontmatterWrite, FullGolden) {
  Frontmatter fm;
  fm.title = "Release notes";
  fm.type = "page";
  fm.labels = {"docs", "release"};
  fm.status = "current";
  fm.parent = "12345";
  fm.properties["review"] = json{{"done", true}};
  fm.properties["owner"] = "team-a";
  std::string text = write_ok(fm);
  EXPECT_EQ(text, fixture("frontmatter_full.yaml"));
  EXPECT_EQ(read_ok(text), fm);
}

TEST(FrontmatterWrite, NestedPropertyValuesGolden) {
  Frontmatter fm;
  fm.title = "Ünïcode — 標題";
  fm.type = "blog";
  fm.properties["zeta"] = json::parse(R"({"b": [1, -2, 2.5, null, "x"], "a": {"y": [], "x": {}}})");
  fm.properties["alpha"] = json::parse(R"([[1, 2], {"k": "v", "j": [true]}, "line one\nline two\n"])");
  fm.properties["count"] = 18446744073709551615ULL;
  fm.properties["ratio"] = 1.0;
  std::string text = write_ok(fm);
  EXPECT_EQ(text, fixture("frontmatter_nested.yaml"));
  EXPECT_EQ(read_ok(text), fm);
}

TEST(FrontmatterWrite, LongTitleStaysOnOneLine) {
  Frontmatter fm;
  fm.title = std::string(300, 'w') + " " + std::string(300, 'x');
  fm.type = "page";
  std::string text = write_ok(fm);
  EXPECT_EQ(text.substr(0, text.find('\n')), "title: " + fm.title);
  EXPECT_EQ(read_ok(text).title, fm.title);
}

TEST(FrontmatterWrite, MultiLineTitleIsLiteralBlock) {
  Frontmatter fm;
  fm.title = "first line\nsecond line";
  fm.type = "page";
  std::string text = write_ok(fm);
  EXPECT_EQ(text.substr(0, text.find("type:")), "title: |-\n  first line\n  second line\n");
  EXPECT_EQ(read_ok(text).title, fm.title);
}

// Every string here must come back unchanged, as a title, a label, a status,
// a parent, a property key and a property value, and must not break the
// framing of the page file.
TEST(FrontmatterWrite, TrickyStringsRoundTrip) {
  const std::vector<std::string> values = {
      "123", "0123", "-0123", "+5", "1.5", "1e3", ".5", "0x1F", "0o17", "1_000", "1:20", "2024-05-01",
      "true", "false", "True", "FALSE", "yes", "no", "on", "off", "y", "n", "null", "Null", "NULL", "~", "",
      ".inf", "-.inf", ".nan", "<<", "=",
      "---", "a---", "--- b", "...", "a\n---\nb", "x---\ny", "ends with dashes---\n",
      "line\nbreak", "trailing break\n", "two trailing\n\n", "\n", "\n\n", "\nleading break", " indented\nsecond",
      "\tindented\nsecond", "a\n\tb", "a\n  \n b", "a\r\nb", "a\rb",
      " leading", "trailing ", "\ttab", "tab\tinside", "key: value", "comment #here", "a #b", "ends:", "a:b", "a#b",
      "-", "- item", "-dash", "?", "? x", ":", "[x]", "{x}", "&anchor", "*alias", "!tag", "|", ">", "'", "'quoted'",
      "\"", "\"double\"", "%", "@", "`", ",", "#", "it's", "say \"hi\"", "back\\slash",
      "ctrl\x01char", "del\x7f", "nel\xc2\x85x", "ls\xe2\x80\xa8x", "bom\xef\xbb\xbfx", "nbsp\xc2\xa0", "emoji 😀",
      "é", std::string(1500, 'k'),
  };
  for (const auto& v : values) {
    Frontmatter fm;
    fm.title = v;
    fm.type = v;
    fm.labels = {v, "plain"};
    fm.status = v;
    fm.parent = v;
    fm.properties[v] = v;
    fm.properties["list"] = json::array({v, json::array({v}), json{{v, v}}});
    fm.properties["nested"] = json{{v, json::array({v})}};
    auto written = fm.serialize();
    ASSERT_TRUE(written.ok()) << v;
    expect_frames_safely(*written);
    auto back = Frontmatter::deserialize(*written);
    ASSERT_TRUE(back.ok()) << "value: [" << v << "]\n" << *written << "\n-> " << back.error().display();
    EXPECT_EQ(*back, fm) << "value: [" << v << "]\n" << *written;
  }
}

TEST(FrontmatterWrite, RandomStringsRoundTrip) {
  // A seeded mix of the characters YAML treats specially.
  const std::vector<std::string> pieces = {"a", "Z", "0", "7", " ", "  ", "\t", "\n", "\r", ":", "#", "-", "---",
                                           "?", "'", "\"", "\\", "[", "]", "{", "}", ",", "&", "*", "!", "|",
                                           ">", "%", "@", "`", "~", ".", "é", "\xc2\x85", "null", "true", "e"};
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    Frontmatter fm;
    fm.title = s;
    fm.type = "page";
    fm.labels = {s};
    fm.parent = s;
    fm.properties[s] = json::array({s});
    auto written = fm.serialize();
    ASSERT_TRUE(written.ok());
    expect_frames_safely(*written);
    auto back = Frontmatter::deserialize(*written);
    ASSERT_TRUE(back.ok()) << "[" << s << "]\n" << *written << "\n-> " << back.error().display();
    ASSERT_EQ(*back, fm) << "[" << s << "]\n" << *written;
  }
}

// Random nestings of arrays, objects and awkward strings: the block layout
// (compact sequences, inline mappings after a dash, block scalars at every
// depth, explicit keys) must read back as the same JSON value.
TEST(FrontmatterWrite, RandomPropertyTreesRoundTrip) {
  const std::vector<std::string> strings = {"x", "", "a\nb", " lead\nx", "1", "null", "- d", "k: v", "multi\n\nline\n",
                                            "q'uote", std::string(1100, 'L'), "tab\t", "---", "é\n"};
  std::mt19937 rng(11);
  std::function<json(int)> make = [&](int depth) -> json {
    int pick = static_cast<int>(rng() % (depth > 4 ? 5 : 8));
    switch (pick) {
      case 0: return nullptr;
      case 1: return (rng() % 2) == 0;
      case 2: return static_cast<std::int64_t>(rng() % 2000) - 1000;
      case 3: return 0.25 * static_cast<double>(rng() % 100);
      case 4: return strings[rng() % strings.size()];
      case 5:
      case 6: {
        json arr = json::array();
        for (int i = static_cast<int>(rng() % 4); i > 0; --i) arr.push_back(make(depth + 1));
        return arr;
      }
      default: {
        json obj = json::object();
        for (int i = static_cast<int>(rng() % 4); i > 0; --i) obj[strings[rng() % strings.size()]] = make(depth + 1);
        return obj;
      }
    }
  };
  for (int round = 0; round < 1500; ++round) {
    Frontmatter fm;
    fm.title = "T";
    fm.type = "page";
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) fm.properties[strings[rng() % strings.size()]] = make(0);
    auto written = fm.serialize();
    ASSERT_TRUE(written.ok());
    expect_frames_safely(*written);
    auto back = Frontmatter::deserialize(*written);
    ASSERT_TRUE(back.ok()) << *written << "\n-> " << back.error().display();
    ASSERT_EQ(json(back->properties), json(fm.properties)) << *written;
  }
}

TEST(FrontmatterWrite, ScalarForms) {
  using yaml::ScalarForm;
  EXPECT_EQ(yaml::choose_scalar_form("current", true), ScalarForm::Plain);
  EXPECT_EQ(yaml::choose_scalar_form("team-a", true), ScalarForm::Plain);
  EXPECT_EQ(yaml::choose_scalar_form("3 apples", true), ScalarForm::Plain);
  EXPECT_EQ(yaml::choose_scalar_form("12345", true), ScalarForm::SingleQuoted);
  EXPECT_EQ(yaml::choose_scalar_form("", true), ScalarForm::SingleQuoted);
  EXPECT_EQ(yaml::choose_scalar_form("a\nb", true), ScalarForm::Literal);
  EXPECT_EQ(yaml::choose_scalar_form("a\nb", false), ScalarForm::DoubleQuoted);
  EXPECT_EQ(yaml::choose_scalar_form("a---\nb", true), ScalarForm::DoubleQuoted);
  EXPECT_EQ(yaml::choose_scalar_form("bell\x07", true), ScalarForm::DoubleQuoted);
}

TEST(FrontmatterWrite, InvalidUtf8Fails) {
  Frontmatter fm;
  fm.title = "bad \xff byte";
  fm.type = "page";
  EXPECT_FALSE(fm.serialize().ok());
}

TEST(FrontmatterRead, ScalarsAreTakenAsText) {
  Frontmatter fm = read_ok("title: 123\ntype: page\nstatus: true\n");
  EXPECT_EQ(fm.title, "123");
  EXPECT_EQ(fm.status, "true");
  EXPECT_EQ(write_ok(fm).substr(0, 13), "title: '123'\n");
  EXPECT_EQ(read_ok("title: 2024\ntype: 1.5\nstatus: null\n").status, "null");
  EXPECT_EQ(read_ok("title: !!str x\ntype: page\n").title, "x");
}

TEST(FrontmatterRead, ParentNullForms) {
  struct Case {
    const char* value;
    std::optional<std::string> parent;
  } cases[] = {
      {"~", std::nullopt},       {"null", std::nullopt}, {"Null", std::nullopt}, {"NULL", std::nullopt},
      {"", std::nullopt},        {"'null'", "null"},     {"\"~\"", "~"},         {"''", ""},
      {"12345", "12345"},        {"'12345'", "12345"},
  };
  for (const auto& c : cases) {
    Frontmatter fm = read_ok(std::string("title: T\ntype: page\nparent: ") + c.value + "\n");
    EXPECT_EQ(fm.parent, c.parent) << c.value;
  }
}

TEST(FrontmatterRead, EmptyAndNullCollections) {
  Frontmatter fm = read_ok("title: T\ntype: page\nlabels:\nproperties:\n");
  EXPECT_TRUE(fm.labels.empty());
  EXPECT_TRUE(fm.properties.empty());
  EXPECT_EQ(read_error("title: T\ntype: page\nlabels: null\n"),
            "invalid type: null, expected a sequence at line 3 column 9");
  EXPECT_EQ(read_error("title: T\ntype: page\nproperties: null\n"),
            "invalid type: null, expected a map at line 3 column 13");
  EXPECT_EQ(read_error("title: T\ntype: page\nlabels: docs\n"),
            "invalid type: string \"docs\", expected a sequence at line 3 column 9");
  EXPECT_EQ(read_error("title: T\ntype: page\nproperties: 5\n"),
            "invalid type: integer `5`, expected a map at line 3 column 13");
  EXPECT_EQ(read_error("title: [a]\ntype: page\n"), "invalid type: sequence, expected a string at line 1 column 8");
  EXPECT_EQ(read_error("title: T\ntype: {a: 1}\n"), "invalid type: map, expected a string at line 2 column 7");
  EXPECT_EQ(read_error("title: T\ntype: page\nlabels:\n- [x]\n"),
            "invalid type: sequence, expected a string at line 4 column 3");
  EXPECT_EQ(read_error("title: T\ntype: page\nparent: [1]\n"),
            "invalid type: sequence, expected a string at line 3 column 9");
}

TEST(FrontmatterRead, PropertiesBecomeJson) {
  Frontmatter fm = read_ok(
      "title: T\ntype: page\nproperties:\n  zeta: 1\n  alpha:\n    b: [1, -2, 2.5, ~, x, '3', true]\n"
      "    a: {}\n  dup: first\n  dup: second\n  big: 18446744073709551615\n  octal: 0o17\n  lead: 0123\n");
  EXPECT_EQ(json(fm.properties).dump(),
            R"({"alpha":{"a":{},"b":[1,-2,2.5,null,"x","3",true]},"big":18446744073709551615,"dup":"second",)"
            R"("lead":"0123","octal":15,"zeta":1})");
  std::string text = write_ok(fm);
  EXPECT_LT(text.find("  alpha:"), text.find("  zeta:"));
}

TEST(FrontmatterRead, HandEditedForms) {
  // Comments, quoted keys, flow collections, CRLF line ends and folded scalars.
  Frontmatter fm = read_ok(
      "# edited by hand\r\n\"title\": 'It''s done'  # trailing comment\r\ntype: page\r\n"
      "labels: [a, 'b c', \"d\"]\r\nstatus: >-\r\n  folded\r\n  text\r\nproperties: {k: [1, {x: y}], 'q': \"\\u00e9\"}\r\n");
  EXPECT_EQ(fm.title, "It's done");
  EXPECT_EQ(fm.labels, (std::vector<std::string>{"a", "b c", "d"}));
  EXPECT_EQ(fm.status, "folded text");
  EXPECT_EQ(json(fm.properties).dump(), R"({"k":[1,{"x":"y"}],"q":"é"})");
}

TEST(FrontmatterRead, UnknownKeysAreSkipped) {
  Frontmatter fm = read_ok("author: {name: x}\ntitle: T\nauthor: again\ntype: page\nextra: [1, 2]\n");
  EXPECT_EQ(fm.title, "T");
  EXPECT_EQ(write_ok(fm).find("author"), std::string::npos);
}

TEST(FrontmatterRead, Failures) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "missing field `title` at line 1 column 1"},
      {"# only a comment\n", "missing field `title` at line 1 column 1"},
      {"type: page\n", "missing field `title` at line 1 column 1"},
      {"title: T\n", "missing field `type` at line 1 column 1"},
      {"title: T\ntype: page\ntitle: T\n", "duplicate field `title` at line 3 column 1"},
      {"title: T\ntype: page\nparent: ~\nparent: ~\n", "duplicate field `parent` at line 4 column 1"},
      {"just text\n", "invalid type: string \"just text\", expected struct Frontmatter at line 1 column 1"},
      {"- a\n- b\n", "invalid type: sequence, expected struct Frontmatter at line 1 column 1"},
      {"null\n", "invalid type: null, expected struct Frontmatter at line 1 column 1"},
      {"title: a: b\n", "mapping values are not allowed in this context at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(FrontmatterRead, RecursionAndAliasLimits) {
  std::string deep = "title: T\ntype: page\nproperties:\n  k: " + std::string(200, '[') + std::string(200, ']') + "\n";
  EXPECT_NE(read_error(deep).find("recursion limit exceeded"), std::string::npos);
  std::string bomb = "title: T\ntype: page\nproperties:\n  a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'i'; ++c, ++prev)
    bomb += fmt::format("  {}: &{} [*{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}]\n", c, c, prev, prev, prev, prev,
                        prev, prev, prev, prev, prev, prev);
  EXPECT_NE(read_error(bomb).find("repetition limit exceeded"), std::string::npos);
  Frontmatter fm = read_ok("title: &t Shared\ntype: page\nlabels: [*t]\n");
  EXPECT_EQ(fm.labels, std::vector<std::string>{"Shared"});
}

TEST(FrontmatterRead, MoreThanOneDocumentFails) {
  EXPECT_NE(read_error("title: T\ntype: page\n...\n--- \ntitle: U\n").find("more than one document"), std::string::npos);
}

}  // namespace
}  // namespace velmora::frontmatter_test
