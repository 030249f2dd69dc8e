/*
 * Runs argument lists through the parser against the shared test tree and checks the resulting
 * matches or the exact error. The local parse helper supplies an environment from a map, and leaf
 * walks from the root matches to the deepest subcommand, where most values are read. Help and
 * version answers also come back as errors, told apart by kind, exit code and output stream.
 * Refusals are mostly checked through one table that compares the whole rendered text, so a change
 * of wording or usage layout shows up there.
 */
#include <gtest/gtest.h>

#include <map>

#include "cli/parser.h"
#include "test_tree.h"

namespace velmora::cli {
namespace {

using Env = std::map<std::string, std::string>;

// The tree is built on the first call and shared by the later ones, so it outlives every outcome
// returned here. Names absent from env read as unset, which keeps variables of the test process
// out of the results.
ParseOutcome parse(const std::vector<std::string>& args, const Env& env = {}) {
  static const CommandDef tree = testing::test_tree();
  ParseOptions o;
  o.env = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return parse_command_line(tree, args, o);
}

// Returns a reference into m, not a copy, so the outcome that owns the matches must stay alive
// while it is used. Without a subcommand the result is m itself.
const ArgMatches& leaf(const ArgMatches& m) {
  const ArgMatches* cur = &m;
  while (cur->subcommand_matches()) cur = cur->subcommand_matches();
  return *cur;
}

TEST(ParserAccepts, GlobalOptionsBeforeAndAfterSubcommands) {
  // The same option is written before, between and after the subcommands, and with its value
  // detached, attached or behind an equals sign. In "-o=json" the equals sign is a separator and
  // not part of the value.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--output", "json", "page", "list", "DOCS"},
           {"page", "list", "DOCS", "-o", "json"},
           {"page", "-ojson", "list", "DOCS"},
           {"page", "list", "--output=json", "DOCS"},
           {"-o=json", "page", "list", "DOCS"}}) {
    auto r = parse(args);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful outcome.
    ASSERT_TRUE(r.ok()) << args[0] << ": " << r.error().rendered();
    EXPECT_EQ(r.matches().get_text("output_format"), "json") << args[0];
    // A global value can be read at both ends of the subcommand chain, wherever on the line it was
    // written.
    EXPECT_EQ(leaf(r.matches()).get_text("output_format"), "json");
    EXPECT_EQ(r.matches().value_source("output_format"), ValueSource::CommandLine);
    EXPECT_EQ(r.matches().subcommand_path(), (std::vector<std::string>{"page", "list"}));
    EXPECT_EQ(leaf(r.matches()).get_text("space"), "DOCS");
  }
}

TEST(ParserAccepts, DefaultsEnvironmentAndSources) {
  auto r = parse({"page", "list", "DOCS"}, {{"VELMORA_PROFILE", "work"}});
  ASSERT_TRUE(r.ok()) << r.error().rendered();
  const auto& m = leaf(r.matches());
  EXPECT_EQ(m.get_usize("limit"), 200u);
  EXPECT_EQ(m.value_source("limit"), ValueSource::Default);
  // A default supplies a value but does not count as given, whereas a value from the environment
  // does, as the profile checks below show. The conflict cases further down depend on the same
  // distinction.
  EXPECT_FALSE(m.is_given("limit"));
  EXPECT_EQ(m.get_usize("offset"), 0u);
  EXPECT_FALSE(m.get_flag("all"));
  // An option that was not used reads as an empty list rather than as an access error.
  EXPECT_TRUE(m.get_many_text("labels").empty());
  EXPECT_EQ(m.get_text("output_format"), "auto");
  EXPECT_EQ(r.matches().get_text("profile"), "work");
  EXPECT_EQ(r.matches().value_source("profile"), ValueSource::Environment);
  EXPECT_TRUE(r.matches().is_given("profile"));
  EXPECT_FALSE(r.matches().get_flag("quiet"));

  // With both sources set, the command line wins, and the recorded source changes along with the
  // value.
  auto both = parse({"--profile", "home", "page", "list", "DOCS"}, {{"VELMORA_PROFILE", "work"}});
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(leaf(both.matches()).get_text("profile"), "home");
  EXPECT_EQ(leaf(both.matches()).value_source("profile"), ValueSource::CommandLine);
}

TEST(ParserAccepts, ValueFormsListsAndTerminator) {
  // After "--" nothing is read as an option, so "-DOCS" lands in the positional `space` although
  // it starts with a dash.
  auto r = parse({"page", "list", "--limit", "+5", "--offset=007", "--label", "a", "--label=b", "--label", "a",
                  "--all", "--", "-DOCS"});
  ASSERT_TRUE(r.ok()) << r.error().rendered();
  const auto& m = leaf(r.matches());
  // Numbers are converted while parsing: "+5" reads as 5 and "007" as decimal 7.
  EXPECT_EQ(m.get_usize("limit"), 5u);
  EXPECT_EQ(m.get_usize("offset"), 7u);
  // Repeated uses are collected in the order written, and the duplicate "a" is kept.
  EXPECT_EQ(m.get_many_text("labels"), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(m.get_flag("all"));
  EXPECT_EQ(m.get_text("space"), "-DOCS");

  // An empty string passed as a separate word is a real value for --body. This is not true of
  // every argument: an empty PATH is refused in the table of errors below.
  auto big = parse({"page", "update", "1", "--version", "18446744073709551615", "--recursive", "false",
                    "--body", "", "--status", "draft"});
  ASSERT_TRUE(big.ok()) << big.error().rendered();
  const auto& u = leaf(big.matches());
  EXPECT_EQ(u.get_u64("version"), UINT64_MAX);
  EXPECT_EQ(u.get_bool("recursive"), false);
  EXPECT_EQ(u.get_text("body"), "");
  EXPECT_EQ(u.get_text("status"), "draft");
  // --format was not on the line, so this is its default.
  EXPECT_EQ(u.get_text("format"), "markdown");

  // A lone dash is taken as a positional value, not as the start of an option.
  auto dash = parse({"plan", "-", "--diff", "--page-size=+200"});
  ASSERT_TRUE(dash.ok()) << dash.error().rendered();
  EXPECT_EQ(leaf(dash.matches()).get_text("path"), "-");
  EXPECT_EQ(leaf(dash.matches()).get_u64("page_size"), 200u);
}

TEST(ParserAccepts, ShortClustersAliasesCountsAndPaths) {
  // One cluster may mix flags and counters: "-yvv" sets `yes` and adds 2 to `verbose`, and the
  // later "-v" brings the count to 3. Here --skip-network is read back through the id `offline`,
  // so the typed name and the lookup id need not agree.
  auto r = parse({"doctor", "-yvv", "--skip-network", "-v"});
  ASSERT_TRUE(r.ok()) << r.error().rendered();
  const auto& m = leaf(r.matches());
  EXPECT_TRUE(m.get_flag("yes"));
  EXPECT_TRUE(m.get_flag("offline"));
  EXPECT_EQ(m.get_count("verbose"), 3u);

  // Path values are bytes as given; they need not be UTF-8.
  auto p = parse({"plan", std::string("dir\xff")});
  ASSERT_TRUE(p.ok()) << p.error().rendered();
  EXPECT_EQ(leaf(p.matches()).get_text("path"), std::string("dir\xff"));
}

TEST(ParserAccepts, TakeMovesValuesOutOnce) {
  auto r = parse({"page", "list", "DOCS", "--label", "x"});
  ASSERT_TRUE(r.ok());
  // Taking the subcommand removes it from the parent, name included, so everything needed from the
  // child must then be read through `sub`.
  auto sub = r.matches().take_subcommand();
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->first, "page");
  EXPECT_FALSE(r.matches().subcommand_name());
  auto list = sub->second.take_subcommand();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->second.take_text("space"), "DOCS");
  // A second take finds nothing and returns an empty result; it neither repeats the value nor
  // stops the process.
  EXPECT_FALSE(list->second.take_text("space"));
  EXPECT_EQ(list->second.take_many_text("labels"), std::vector<std::string>{"x"});
  EXPECT_TRUE(list->second.take_many_text("labels").empty());
}

TEST(ParserAccepts, EnvironmentValuesAreCheckedAndLoseToCommandLine) {
  auto env = parse({"auth", "login"}, {{"VELMORA_TOKEN_KIND", "classic"}});
  ASSERT_TRUE(env.ok()) << env.error().rendered();
  EXPECT_EQ(leaf(env.matches()).get_text("token_kind"), "classic");
  auto cli = parse({"auth", "login", "--token-kind", "scoped"}, {{"VELMORA_TOKEN_KIND", "classic"}});
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(leaf(cli.matches()).get_text("token_kind"), "scoped");
  // A bad value in the environment fails the parse just as a bad value on the command line would,
  // even though the user typed no such option.
  auto bad = parse({"auth", "login"}, {{"VELMORA_TOKEN_KIND", "oauth"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ParseErrorKind::InvalidValue);
  // The hidden option is accepted though help never shows it.
  EXPECT_TRUE(parse({"auth", "login", "--token", "t"}).ok());
}

TEST(ParserHelpAndVersion, AnswersOnStdoutWithExitZero) {
  // A version request yields no matches, so ok() is false. Callers have to look at the kind or the
  // exit code before they treat a failed outcome as a real error.
  auto v = parse({"--version"});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().kind(), ParseErrorKind::DisplayVersion);
  EXPECT_EQ(v.error().rendered(), "velmora 0.1.32\n");
  EXPECT_EQ(v.error().exit_code(), 0);
  EXPECT_FALSE(v.error().use_stderr());
  // The version answer is given even though more options follow it.
  EXPECT_EQ(parse({"-V", "--output", "json"}).error().kind(), ParseErrorKind::DisplayVersion);

  auto a = parse({"help", "page"});
  // `help page` and `page --help` must produce the same text, so a change to one route has to
  // carry over to the other.
  auto b = parse({"page", "--help"});
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(a.error().kind(), ParseErrorKind::DisplayHelp);
  EXPECT_EQ(a.error().rendered(), b.error().rendered());
  EXPECT_NE(a.error().rendered().find("Usage: velmora page [OPTIONS] <COMMAND>"), std::string::npos);
  EXPECT_EQ(parse({"help"}).error().kind(), ParseErrorKind::DisplayHelp);
  // Options after the command name in a help request leave the page unchanged.
  EXPECT_EQ(parse({"help", "page", "--output", "json"}).error().rendered(), a.error().rendered());
  EXPECT_EQ(parse({"--output", "json", "help"}).error().kind(), ParseErrorKind::DisplayHelp);
  // Inside a group, `help list` resolves `list` relative to that group.
  EXPECT_EQ(parse({"page", "help", "list"}).error().rendered(),
            parse({"page", "list", "-h"}).error().rendered());

  // A group given nothing answers with its help on stderr, exit 2.
  auto group = parse({"page"});
  ASSERT_FALSE(group.ok());
  EXPECT_EQ(group.error().kind(), ParseErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
  EXPECT_TRUE(group.error().use_stderr());
  EXPECT_EQ(group.error().exit_code(), 2);
  // The text equals the -h page; only the kind, the stream and the exit code tell the two apart.
  EXPECT_EQ(group.error().rendered(), parse({"page", "-h"}).error().rendered());
  // Global options written before the group do not count; after it they do,
  // and so does a value from the environment.
  EXPECT_EQ(parse({"--quiet", "page"}).error().kind(), ParseErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
  // The flag comes after the group's name, so the group was given something and the answer is the
  // short error instead of the help page.
  EXPECT_EQ(parse({"page", "--quiet"}).error().kind(), ParseErrorKind::MissingSubcommand);
  EXPECT_EQ(parse({"auth"}, {{"VELMORA_PROFILE", "w"}}).error().kind(), ParseErrorKind::MissingSubcommand);
  // At the root, --quiet is the root's own input, so the result is an error and not help.
  EXPECT_EQ(parse({"--quiet"}).error().kind(), ParseErrorKind::MissingSubcommand);
}

// One refused command line with everything the parser should say about it.
struct BadCase {
  // Words after the program name; the name itself is not included.
  std::vector<std::string> args;
  // Empty in nearly all cases. It is filled where VELMORA_PROFILE alone must clash with --name.
  Env env;
  ParseErrorKind kind;
  // The complete rendered error, compared byte for byte, so blank lines, indentation and the final
  // newline all count.
  std::string text;
};

TEST(ParserRefuses, WithTheExactMessage) {
  // Shared ending of every expected text. Its leading newline forms the blank line, because the
  // part before it already ends in a newline.
  const std::string more = "\nFor more information, try '--help'.\n";
  // Near-identical input can fail in different ways. "--limit -1" treats -1 as an unknown option,
  // while "--limit=-1" hands it to the number check and fails as ValueValidation. Tips need enough
  // similarity: by the Jaro formula "fsh" against "fish" scores (3/3 + 3/4 + 3/3) / 3 = 0.917 and
  // gets one, while "zhs" against "zsh" matches only the z, scores (1/3 + 1/3 + 1) / 3 = 0.556 and
  // gets none. The "use '-- --zzz'" tip appears for plan, which takes a positional, but not for
  // doctor, which has none.
  const std::vector<BadCase> cases = {
      {{"-o", "JSON", "page", "list", "X"}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'JSON' for '--output <format>'\n  [possible values: auto, text, json]\n" + more},
      {{"--output", "jsn"}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'jsn' for '--output <format>'\n  [possible values: auto, text, json]\n\n"
       "  tip: a similar value exists: 'json'\n" + more},
      {{"--output="}, {}, ParseErrorKind::InvalidValue,
       "error: a value is required for '--output <format>' but none was supplied\n"
       "  [possible values: auto, text, json]\n" + more},
      {{"page", "list", "X", "--limit"}, {}, ParseErrorKind::InvalidValue,
       "error: a value is required for '--limit <LIMIT>' but none was supplied\n" + more},
      {{"page", "list", "X", "--limit", "--all"}, {}, ParseErrorKind::InvalidValue,
       "error: a value is required for '--limit <LIMIT>' but none was supplied\n" + more},
      {{"page", "list", "X", "--limit", "-1"}, {}, ParseErrorKind::UnknownArgument,
       "error: unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '-- -1'\n\n"
       "Usage: velmora page list [OPTIONS] <SPACE>\n" + more},
      {{"page", "list", "X", "--limit=-1"}, {}, ParseErrorKind::ValueValidation,
       "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string\n" + more},
      {{"page", "list", "X", "--limit=ten"}, {}, ParseErrorKind::ValueValidation,
       "error: invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string\n" + more},
      {{"page", "list", "X", "--limit="}, {}, ParseErrorKind::ValueValidation,
       "error: invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string\n" + more},
      {{"page", "list", "X", "--limit=+"}, {}, ParseErrorKind::ValueValidation,
       "error: invalid value '+' for '--limit <LIMIT>': invalid digit found in string\n" + more},
      {{"page", "list", "X", "--limit", "18446744073709551616"}, {}, ParseErrorKind::ValueValidation,
       "error: invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in target type\n" + more},
      {{"plan", "d", "--page-size", "501"}, {}, ParseErrorKind::ValueValidation,
       "error: invalid value '501' for '--page-size <PAGE_SIZE>': expected an integer from 5 through 500\n" + more},
      {{"plan", "d", "--page-size=-5"}, {}, ParseErrorKind::ValueValidation,
       "error: invalid value '-5' for '--page-size <PAGE_SIZE>': expected an integer from 5 through 500\n" + more},
      {{"plan", ""}, {}, ParseErrorKind::InvalidValue,
       "error: a value is required for '<PATH>' but none was supplied\n" + more},
      {{"page", "list", std::string("D\xff")}, {}, ParseErrorKind::InvalidUtf8,
       "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: velmora page list [OPTIONS] <SPACE>\n" + more},
      {{"completions", "PowerShell"}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'PowerShell' for '<SHELL>'\n  [possible values: bash, elvish, fish, powershell, zsh]\n\n"
       "  tip: a similar value exists: 'powershell'\n" + more},
      {{"completions", "zhs"}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'zhs' for '<SHELL>'\n  [possible values: bash, elvish, fish, powershell, zsh]\n" + more},
      {{"completions", "fsh"}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'fsh' for '<SHELL>'\n  [possible values: bash, elvish, fish, powershell, zsh]\n\n"
       "  tip: a similar value exists: 'fish'\n" + more},
      {{"completions"}, {}, ParseErrorKind::MissingRequiredArgument,
       "error: the following required arguments were not provided:\n  <SHELL>\n\n"
       "Usage: velmora completions [OPTIONS] <SHELL>\n" + more},
      {{"--quiet"}, {}, ParseErrorKind::MissingSubcommand,
       "error: a subcommand is required but one was not provided\n"
       "  [subcommands: auth, page, plan, doctor, completions, help]\n\nUsage: velmora [OPTIONS] <COMMAND>\n" + more},
      {{"pgae"}, {}, ParseErrorKind::InvalidSubcommand,
       "error: unrecognized subcommand 'pgae'\n\n  tip: a similar subcommand exists: 'page'\n\n"
       "Usage: velmora [OPTIONS] <COMMAND>\n" + more},
      {{"xyzzy"}, {}, ParseErrorKind::InvalidSubcommand,
       "error: unrecognized subcommand 'xyzzy'\n\nUsage: velmora [OPTIONS] <COMMAND>\n" + more},
      {{"help", "nope"}, {}, ParseErrorKind::InvalidSubcommand,
       "error: unrecognized subcommand 'nope'\n\nUsage: velmora [OPTIONS] <COMMAND>\n" + more},
      {{"plan", "d", "--dif"}, {}, ParseErrorKind::UnknownArgument,
       "error: unexpected argument '--dif' found\n\n  tip: a similar argument exists: '--diff'\n\n"
       "Usage: velmora plan [OPTIONS] <PATH>\n" + more},
      {{"plan", "d", "--zzz"}, {}, ParseErrorKind::UnknownArgument,
       "error: unexpected argument '--zzz' found\n\n  tip: to pass '--zzz' as a value, use '-- --zzz'\n\n"
       "Usage: velmora plan [OPTIONS] <PATH>\n" + more},
      {{"doctor", "--zzz"}, {}, ParseErrorKind::UnknownArgument,
       "error: unexpected argument '--zzz' found\n\nUsage: velmora doctor [OPTIONS]\n" + more},
      {{"plan", "a", "b"}, {}, ParseErrorKind::UnknownArgument,
       "error: unexpected argument 'b' found\n\nUsage: velmora plan [OPTIONS] <PATH>\n" + more},
      {{"page", "--version"}, {}, ParseErrorKind::UnknownArgument,
       "error: unexpected argument '--version' found\n\nUsage: velmora page [OPTIONS] <COMMAND>\n" + more},
      {{"plan", "d", "--diff", "--diff"}, {}, ParseErrorKind::ArgumentConflict,
       "error: the argument '--diff' cannot be used multiple times\n\nUsage: velmora plan [OPTIONS] <PATH>\n" + more},
      {{"page", "list", "X", "--limit", "1", "--limit=2"}, {}, ParseErrorKind::ArgumentConflict,
       "error: the argument '--limit <LIMIT>' cannot be used multiple times\n\n"
       "Usage: velmora page list [OPTIONS] <SPACE>\n" + more},
      {{"plan", "d", "--diff=yes"}, {}, ParseErrorKind::TooManyValues,
       "error: unexpected value 'yes' for '--diff' found; no more were expected\n\n"
       "Usage: velmora plan [OPTIONS] <PATH>\n" + more},
      {{"page", "update", "1", "--body", "x", "--body-file", "f"}, {}, ParseErrorKind::ArgumentConflict,
       "error: the argument '--body <BODY>' cannot be used with '--body-file <BODY_FILE>'\n\n"
       "Usage: velmora page update [OPTIONS] <REFERENCE>\n" + more},
      {{"--profile", "p", "auth", "login", "--name", "n"}, {}, ParseErrorKind::ArgumentConflict,
       "error: the argument '--name <NAME>' cannot be used with '--profile <PROFILE>'\n\n"
       "Usage: velmora auth login [OPTIONS]\n" + more},
      {{"auth", "login", "--name", "n"}, {{"VELMORA_PROFILE", "w"}}, ParseErrorKind::ArgumentConflict,
       "error: the argument '--name <NAME>' cannot be used with '--profile <PROFILE>'\n\n"
       "Usage: velmora auth login [OPTIONS]\n" + more},
      {{"auth", "login", "--token", "t", "--token-stdin"}, {}, ParseErrorKind::ArgumentConflict,
       "error: the argument '--token <TOKEN>' cannot be used with '--token-stdin'\n\n"
       "Usage: velmora auth login [OPTIONS]\n" + more},
      {{"page", "update", "1", "--recursive", "yes"}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'yes' for '--recursive <RECURSIVE>'\n  [possible values: true, false]\n" + more},
      {{"page", "update", "1", "--status", "Draft"}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'Draft' for '--status <STATUS>'\n  [possible values: current, draft]\n\n"
       "  tip: a similar value exists: 'draft'\n" + more},
      {{"page", "update", "1", "--status", std::string("dr\xff")}, {}, ParseErrorKind::InvalidValue,
       "error: invalid value 'dr\xEF\xBF\xBD' for '--status <STATUS>'\n  [possible values: current, draft]\n" + more},
      {{"doctor", "-x"}, {}, ParseErrorKind::UnknownArgument,
       "error: unexpected argument '-x' found\n\nUsage: velmora doctor [OPTIONS]\n" + more},
  };
  for (const auto& c : cases) {
    // Joined only to identify the failing case in the assertion output.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    auto r = parse(c.args, c.env);
    ASSERT_FALSE(r.ok()) << joined;
    EXPECT_EQ(r.error().kind(), c.kind) << joined;
    // Invalid UTF-8 in a value is shown as the replacement character, bytes EF BF BD, so the
    // rendered text stays printable; the "dr\xff" case relies on this.
    EXPECT_EQ(r.error().rendered(), c.text) << joined;
    // Every refusal in the table exits with 2 and goes to stderr, whatever its kind.
    EXPECT_EQ(r.error().exit_code(), 2) << joined;
    EXPECT_TRUE(r.error().use_stderr()) << joined;
  }
}

TEST(ParserErrors, RawErrorsRenderWithTheRootUsage) {
  auto tree = testing::test_tree();
  // Builds an error outside a parse, from a kind and a bare message. with_usage then adds the
  // usage line of the command it is given, here the root, since no subcommand is known at this
  // point.
  auto e = ParseError::raw(ParseErrorKind::MissingRequiredArgument,
                           "the following required argument was not provided: output_format")
               .with_usage(tree);
  EXPECT_EQ(e.rendered(),
            "error: the following required argument was not provided: output_format\n\n"
            "Usage: velmora [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n");
  // message() is the text as passed in; the "error: " prefix, the usage and the closing hint are
  // added only by rendering.
  EXPECT_EQ(e.message(), "the following required argument was not provided: output_format");
  EXPECT_EQ(e.exit_code(), 2);
}

TEST(ParserMatches, MismatchedAccessStopsTheProcess) {
  auto r = parse({"page", "list", "DOCS"});
  ASSERT_TRUE(r.ok());
  const auto& m = leaf(r.matches());
  // `space` exists but holds text, so reading it as a number is a programming error and ends the
  // process instead of returning an empty result. EXPECT_DEATH runs the access in a child process
  // and matches its stderr against a regular expression, hence the escaped dot.
  EXPECT_DEATH((void)m.get_u64("space"), "Mismatch between definition and access of `space`\\.");
  // An id that was never defined ends the process too, unlike a defined argument that merely has
  // no value.
  EXPECT_DEATH((void)m.get_text("nope"), "Mismatch between definition and access of `nope`\\.");
}

TEST(ProgramName, FromArgvZero) {
  // Only the last path component is kept.
  EXPECT_EQ(program_name_from_path("/usr/bin/velmora"), "velmora");
  EXPECT_EQ(program_name_from_path("velmora"), "velmora");
  // A name that is not valid UTF-8 gives no result, so the caller needs a fallback name.
  EXPECT_FALSE(program_name_from_path(std::string("/x/v\xff")));
}

}  // namespace
}  // namespace velmora::cli

namespace velmora::cli {
namespace {

TEST(ParserRelations, RequiresAndGroups) {
  // A small tree of its own, made to show two relations: --user needs --host, and exactly one of
  // --fast and --slow must be present, because the group is both required and exclusive.
  CommandDef cmd = command("tool")
      .arg(arg_option("user").requires_arg("host"))
      .arg(arg_option("host"))
      .arg(arg_flag("fast"))
      .arg(arg_flag("slow"))
      .group(arg_group("speed", {"fast", "slow"}).as_required().as_exclusive());
  // Captures cmd by reference and leaves the parse options at their defaults.
  auto run = [&](const std::vector<std::string>& args) { return parse_command_line(cmd, args); };
  // --host is not demanded here, since the requirement starts only when --user is used.
  EXPECT_TRUE(run({"--fast"}).ok());
  EXPECT_TRUE(run({"--slow", "--user", "u", "--host", "h"}).ok());
  // --fast satisfies the group, so the missing --host is the only thing left to report.
  auto needs_host = run({"--fast", "--user", "u"});
  ASSERT_FALSE(needs_host.ok());
  EXPECT_EQ(needs_host.error().kind(), ParseErrorKind::MissingRequiredArgument);
  EXPECT_NE(needs_host.error().rendered().find("not provided:\n  --host <HOST>\n"), std::string::npos);
  auto none = run({});
  ASSERT_FALSE(none.ok());
  // A missing required group is listed as one entry that joins its members with a bar, not as one
  // line per member.
  EXPECT_NE(none.error().rendered().find("not provided:\n  <--fast|--slow>\n"), std::string::npos);
  // The group counts as present here, so the failure comes from exclusivity and is reported as a
  // conflict between its two members.
  auto both = run({"--fast", "--slow"});
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().kind(), ParseErrorKind::ArgumentConflict);
  EXPECT_NE(both.error().rendered().find("the argument '--fast' cannot be used with '--slow'"), std::string::npos);
}

}  // namespace
}  // namespace velmora::cli
