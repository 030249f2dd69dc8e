/*
 * Renders help pages, usage lines and the version line, and compares them with golden files or
 * literal strings. resolve_chain turns a path of subcommand names into the command chain that the
 * help and usage renderers take; an empty path gives the root. The golden pages of the test tree
 * get their environment from options(), so the profile value does not vary with the machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/help.h"
#include "test_tree.h"

namespace velmora::cli {
namespace {

std::string golden_path(const std::string& name) {
  return std::string(VELMORA_SOURCE_DIR) + "/tests/cli/engine/golden/" + name;
}

// Compares with the golden file; VELMORA_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const std::string& name, const std::string& actual) {
  // The variable's mere presence counts, even as "0", and the run then compares nothing.
  if (std::getenv("VELMORA_UPDATE_GOLDEN")) {
    std::ofstream(golden_path(name), std::ios::binary) << actual;
    return;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  // A fatal assertion leaves only this helper, so the caller goes on to its next page.
  ASSERT_TRUE(in) << "missing golden " << name;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(actual, ss.str()) << name;
}

HelpOptions options() {
  HelpOptions o;
  o.env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "VELMORA_PROFILE") return std::string("work");
    return std::nullopt;
  };
  return o;
}

TEST(Help, GoldenPagesOfTheTestTree) {
  const CommandDef tree = testing::test_tree();
  struct Case {
    std::vector<std::string> path;
    bool long_form;
    std::string golden;
  };
  for (const auto& c : std::vector<Case>{{{}, true, "root_long.txt"},
                                         {{}, false, "root_short.txt"},
                                         {{"page"}, false, "page.txt"},
                                         {{"page", "list"}, false, "page_list.txt"},
                                         {{"page", "update"}, false, "page_update.txt"},
                                         {{"auth", "login"}, false, "auth_login.txt"},
                                         {{"completions"}, false, "completions.txt"},
                                         {{"doctor"}, false, "doctor.txt"}}) {
    auto chain = resolve_chain(tree, c.path);
    // An empty chain has no command to render, so the test stops at the first path that fails to
    // resolve.
    ASSERT_FALSE(chain.empty());
    expect_golden(c.golden, render_help(chain, c.long_form, options()));
  }
}

TEST(Help, LongHelpUsesLongTextsOnlyWhereDeclared) {
  CommandDef cmd = command("tool")
      .with_about("Short about")
      .with_long_about("Long about\n\nwith a second paragraph")
      .arg(arg_option("mode").with_help("Mode").with_long_help("Mode, in full detail")
               .with_possible_values({"a", "b"}).with_default("a"));
  // The chain holds a pointer to cmd, so cmd must outlive it.
  CommandChain chain{&cmd};
  expect_golden("long_texts_short.txt", render_help(chain, false));
  expect_golden("long_texts_long.txt", render_help(chain, true));
  // Without long texts, --help and -h show the same page.
  const CommandDef tree = testing::test_tree();
  auto plan = resolve_chain(tree, {"plan"});
  EXPECT_EQ(render_help(plan, true), render_help(plan, false));
}

TEST(Help, UsageLines) {
  const CommandDef tree = testing::test_tree();
  EXPECT_EQ(render_usage(resolve_chain(tree, {})), "velmora [OPTIONS] <COMMAND>");
  EXPECT_EQ(render_usage(resolve_chain(tree, {"plan"})), "velmora plan [OPTIONS] <PATH>");
  HelpOptions o;
  o.bin_name = "vm";
  // bin_name replaces the root's name at the front and leaves the subcommand names alone.
  EXPECT_EQ(render_usage(resolve_chain(tree, {"page", "list"}), o), "vm page list [OPTIONS] <SPACE>");
  CommandDef req = command("x").arg(arg_option("name").as_required())
      .arg(arg_positional("files").repeatable()).arg(arg_positional("rest"));
  // A required option is written out in the usage line even though [OPTIONS] is there too.
  // Optional positionals get square brackets, and a repeatable one adds "..." after them.
  EXPECT_EQ(render_usage(CommandChain{&req}), "x [OPTIONS] --name <NAME> [FILES]... [REST]");
  EXPECT_EQ(render_version(tree), "velmora 0.1.32\n");
}

TEST(Help, HiddenArgumentsAndCommandsAreLeftOut) {
  const CommandDef tree = testing::test_tree();
  std::string root = render_help(resolve_chain(tree, {}), true, options());
  EXPECT_EQ(root.find("--json"), std::string::npos);
  EXPECT_EQ(root.find("secret"), std::string::npos);
  std::string login = render_help(resolve_chain(tree, {"auth", "login"}), false, options());
  // The trailing space separates --token from --token-stdin, which must still be shown.
  EXPECT_EQ(login.find("--token "), std::string::npos);
  EXPECT_NE(login.find("--token-stdin"), std::string::npos);
  std::string doctor = render_help(resolve_chain(tree, {"doctor"}), false, options());
  EXPECT_EQ(doctor.find("skip-network"), std::string::npos);
}

}  // namespace
}  // namespace velmora::cli
