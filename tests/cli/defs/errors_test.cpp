// Command lines the tree refuses: the parser's error kind, its exact
// message, the fixed texts around it and the exit code.
#include <gtest/gtest.h>

#include "support.h"

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::defs_errors_test {
namespace {

using cli::ParseErrorKind;
using testing::parse;
using K = ParseErrorKind;

struct Refused {
  std::vector<std::string> argv;
  K kind;
  std::string message;                 // exact; empty: not checked
  std::vector<std::string> also = {};  // further texts of the rendered error
  testing::Env env = {};
};

const std::vector<Refused>& refused_lines() {
  static const std::vector<Refused> cases = {
      // Closed sets, with the possible values and a tip only for a close value.
      {{"-o", "jsn", "space", "list"}, K::InvalidValue, "invalid value 'jsn' for '--output <format>'",
       {"[possible values: auto, text, json]", "a similar value exists: 'json'"}},
      {{"init", "-o", "JSON"}, K::InvalidValue, "invalid value 'JSON' for '--output <format>'",
       {"[possible values: auto, text, json]"}},
      {{"page", "create", "T", "S", "--status", "published"}, K::InvalidValue,
       "invalid value 'published' for '--status <STATUS>'", {"[possible values: current, draft]"}},
      {{"page", "create", "T", "S", "--format", "html"}, K::InvalidValue,
       "invalid value 'html' for '--format <FORMAT>'", {"[possible values: markdown, storage]"}},
      {{"search", "q", "--type", "blog_post"}, K::InvalidValue,
       "invalid value 'blog_post' for '--type <TYPE>'", {"[possible values: page, blog]"}},
      {{"completions", "Zsh"}, K::InvalidValue, "invalid value 'Zsh' for '<SHELL>'",
       {"[possible values: bash, elvish, fish, powershell, zsh]"}},
      {{"profile", "add", "--name", "w", "--provider", "data_center"}, K::InvalidValue,
       "invalid value 'data_center' for '--provider <PROVIDER>'", {"[possible values: cloud, data-center]"}},
      {{"auth", "login", "--auth-type", "Basic"}, K::InvalidValue,
       "invalid value 'Basic' for '--auth-type <AUTH_TYPE>'", {"[possible values: basic, bearer]"}},
      {{"profile", "add", "--name", "w"}, K::InvalidValue,
       "invalid value 'bogus' for '--token-kind <TOKEN_KIND>'", {"[possible values: scoped, classic]"},
       {{"VELMORA_TOKEN_KIND", "bogus"}}},
      // The program's own value checks.
      {{"tui", "--page-size", "4"}, K::ValueValidation,
       "invalid value '4' for '--page-size <PAGE_SIZE>': expected an integer from 5 through 500"},
      {{"tui", "--page-size=-5"}, K::ValueValidation,
       "invalid value '-5' for '--page-size <PAGE_SIZE>': expected an integer from 5 through 500"},
      {{"tui", "--page-size", "1e3"}, K::ValueValidation,
       "invalid value '1e3' for '--page-size <PAGE_SIZE>': expected an integer from 5 through 500"},
      {{"pull", "space", "DOCS", "out", "--since", "yesterday"}, K::ValueValidation,
       "invalid value 'yesterday' for '--since <SINCE>': expected YYYY-MM-DD or an RFC 3339 timestamp"},
      {{"pull", "space", "DOCS", "out", "--since", "2024-05-01T09:30"}, K::ValueValidation,
       "invalid value '2024-05-01T09:30' for '--since <SINCE>': expected YYYY-MM-DD or an RFC 3339 "
       "timestamp"},
      {{"profile", "add", "--name", "w", "--expires-at", "2026-02-29"}, K::ValueValidation,
       "invalid value '2026-02-29' for '--expires-at <EXPIRES_AT>': expected a calendar date in "
       "YYYY-MM-DD format"},
      // Integer readings.
      {{"page", "list", "DOC", "--limit="}, K::ValueValidation,
       "invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string"},
      {{"page", "list", "DOC", "--limit=-1"}, K::ValueValidation,
       "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"label", "list", "1", "--limit", "18446744073709551616"}, K::ValueValidation,
       "invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in target type"},
      {{"page", "update", "1", "--version", "1.5"}, K::ValueValidation,
       "invalid value '1.5' for '--version <VERSION>': invalid digit found in string"},
      // Relations.
      {{"page", "create", "T", "S", "--body", "x", "--body-file", "f"}, K::ArgumentConflict, "",
       {"--body-file <BODY_FILE>", "--body <BODY>"}},
      {{"auth", "login", "--token", "t", "--token-stdin"}, K::ArgumentConflict, "", {"--token-stdin"}},
      {{"profile", "add", "--name", "w", "--profile", "p"}, K::ArgumentConflict, "", {"--name <NAME>"}},
      {{"auth", "login", "--name", "w"}, K::ArgumentConflict, "", {"--name <NAME>"},
       {{"VELMORA_PROFILE", "work"}}},
      {{"tui", "--space", "a", "--space", "b"}, K::ArgumentConflict,
       "the argument '--space <SPACE>' cannot be used multiple times"},
      // Missing pieces.
      {{"profile", "add"}, K::MissingRequiredArgument, "", {"--name <NAME>"}},
      {{"plan"}, K::MissingRequiredArgument, "", {"<PATH>"}},
      {{"page", "move", "42"}, K::MissingRequiredArgument, "", {"<PARENT>"}},
      {{"attachment", "upload", "1"}, K::MissingRequiredArgument, "", {"--file <FILES>"}},
      {{"--quiet"}, K::MissingSubcommand, "", {"Usage:"}},
      {{"auth", "--quiet"}, K::MissingSubcommand, "", {}},
      {{"auth"}, K::MissingSubcommand, "", {}, {{"VELMORA_PROFILE", "work"}}},
      {{"auth"}, K::DisplayHelpOnMissingArgumentOrSubcommand, "", {"Log in, inspect authentication"}},
      {{"--quiet", "page"}, K::DisplayHelpOnMissingArgumentOrSubcommand, "", {"Page references accept"}},
      {{"page", "--quiet"}, K::MissingSubcommand, "a subcommand is required but one was not provided"},
      {{"pull"}, K::DisplayHelpOnMissingArgumentOrSubcommand, "", {"  velmora pull space DOCS ./docs"}},
      {{"plan", ""}, K::InvalidValue, "", {"<PATH>"}},
      // Unknown words.
      {{"page", "--version"}, K::UnknownArgument, "unexpected argument '--version' found"},
      {{"init", "--name", "x"}, K::UnknownArgument, "unexpected argument '--name' found"},
      {{"auth", "logout", "--offline"}, K::UnknownArgument, "unexpected argument '--offline' found"},
      {{"profile", "use", "--name", "x"}, K::UnknownArgument, "unexpected argument '--name' found"},
      {{"search", "a", "b"}, K::UnknownArgument, "unexpected argument 'b' found"},
      {{"pull", "page", "1", "out", "--since", "2024-01-01"}, K::UnknownArgument,
       "unexpected argument '--since' found"},
      {{"plan", "p", "--diff=yes"}, K::TooManyValues, ""},
      {{"tui", "--space", "\xff"}, K::InvalidUtf8, ""},
      {{"label", "add", "1", "\xfe\xff"}, K::InvalidUtf8, ""},
      {{"page", "fetch"}, K::InvalidSubcommand, "unrecognized subcommand 'fetch'"},
  };
  return cases;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + ("'" + a + "'");
  return s;
}

TEST(RefusedCommandLines, KindMessageAndExitCode) {
  for (const auto& c : refused_lines()) {
    SCOPED_TRACE(joined(c.argv));
    auto r = parse(c.argv, c.env);
    ASSERT_FALSE(r.ok());
    const auto& e = r.error();
    EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(c.kind)) << e.rendered();
    EXPECT_EQ(e.exit_code(), 2);
    EXPECT_TRUE(e.use_stderr());
    if (!c.message.empty()) {
      EXPECT_EQ(e.message(), c.message) << e.rendered();
      EXPECT_EQ(e.rendered().rfind("error: " + c.message, 0), 0u) << e.rendered();
    }
    for (const auto& text : c.also) EXPECT_NE(e.rendered().find(text), std::string::npos) << e.rendered();
  }
}

TEST(RefusedCommandLines, NoTipForAValueThatIsNotClose) {
  auto r = parse({"init", "-o", "JSON"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rendered().find("similar"), std::string::npos) << r.error().rendered();
}

TEST(HelpAndVersion, AnswerWithExitZero) {
  struct Case {
    std::vector<std::string> argv;
    K kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"--version"}, K::DisplayVersion, "velmora 0.1.32\n"},
      {{"-o", "json", "-V"}, K::DisplayVersion, "velmora 0.1.32\n"},
      {{"help"}, K::DisplayHelp, "Read, search, sync, and safely change Confluence"},
      {{"help", "page"}, K::DisplayHelp, "List, inspect, create, update, move, or delete pages"},
      {{"page", "--help"}, K::DisplayHelp, "Page references accept a numeric ID"},
      {{"page", "get", "--help"}, K::DisplayHelp, "Get one page by ID, URL, or SPACE:Title"},
      {{"plan", "-h"}, K::DisplayHelp, "Example:\n  velmora plan ./docs --diff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    auto r = parse(c.argv);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(static_cast<int>(r.error().kind()), static_cast<int>(c.kind));
    EXPECT_EQ(r.error().exit_code(), 0);
    EXPECT_FALSE(r.error().use_stderr());
    EXPECT_NE(r.error().rendered().find(c.text), std::string::npos) << r.error().rendered();
  }
}

TEST(HelpAndVersion, HiddenArgumentsStayOutOfHelp) {
  auto doctor = parse({"doctor", "--help"});
  ASSERT_FALSE(doctor.ok());
  EXPECT_EQ(doctor.error().rendered().find("skip-network"), std::string::npos);
  EXPECT_NE(doctor.error().rendered().find("--offline"), std::string::npos);
  auto login = parse({"auth", "login", "--help"});
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().rendered().find("--token <"), std::string::npos);
  EXPECT_NE(login.error().rendered().find("--token-stdin"), std::string::npos);
  auto root = parse({"--help"});
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rendered().find("--json"), std::string::npos);
}

}  // namespace
}  // namespace velmora::defs_errors_test
