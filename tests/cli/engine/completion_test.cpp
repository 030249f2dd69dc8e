/*
 * Generates completion scripts from the shared test tree and checks them with the syntax checks of
 * four shells, by running the bash script, by searching for hidden entries and against a
 * PowerShell golden file. Shell commands go through run, which overwrites one log per process, so
 * log_text must be called after the command it concerns and before the next. The last test gives
 * the script writer streams that cannot be written.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/completion/completion.h"
#include "test_tree.h"

namespace velmora::cli {
namespace {

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before a shell reads it. An existing file of that name is overwritten.
std::string write_temp(const std::string& name, const std::string& text) {
  auto dir = std::filesystem::temp_directory_path() / ("velmora-completion-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Per process: ctest runs the cases of this file side by side.
std::string log_path() {
  return (std::filesystem::temp_directory_path() /
          ("velmora-completion-check-" + std::to_string(::getpid()) + ".log"))
      .string();
}

// The redirection is appended to the text, so in "a; b" only the output of b would reach the log.
// A command that did not exit normally gives -1, which no exit status equals.
int run(const std::string& command) {
  int rc = std::system((command + " >" + log_path() + " 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string log_text() {
  std::ifstream in(log_path());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Completion, ShellNamesInOrder) {
  EXPECT_EQ(shell_names(), (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  EXPECT_EQ(shell_from_name("zsh"), Shell::Zsh);
  EXPECT_FALSE(shell_from_name("PowerShell"));
}

TEST(Completion, ScriptsPassTheirShellsSyntaxCheck) {
  const CommandDef tree = testing::test_tree();
  struct Check {
    Shell shell;
    std::string tool;
    std::string command;  // {} is the script path
  };
  for (const auto& c : std::vector<Check>{{Shell::Bash, "bash", "bash -n {}"},
                                          {Shell::Zsh, "zsh", "zsh -n {}"},
                                          {Shell::Fish, "fish", "fish -n {}"},
                                          {Shell::Elvish, "elvish", "elvish -compileonly {}"}}) {
    std::string script = generate_completion_script(tree, c.shell);
    ASSERT_FALSE(script.empty());
    if (c.shell == Shell::Elvish) {
      // The editor's variables exist only in an interactive shell; the check
      // compiles the script against a stand-in map.
      const std::string var = "set edit:completion:arg-completer[";
      auto at = script.find(var);
      ASSERT_NE(at, std::string::npos);
      // Only the first occurrence is replaced. `[&]` is Elvish's empty map, so the assignment that
      // follows has a declared variable to index.
      script.replace(at, var.size(), "var arg-completer = [&]\nset arg-completer[");
    }
    // A missing tool fails the test, but the loop goes on to the other shells.
    if (!have(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed";
      continue;
    }
    std::string path = write_temp(c.tool + ".completion", script);
    std::string cmd = c.command;
    cmd.replace(cmd.find("{}"), 2, path);
    EXPECT_EQ(run(cmd), 0) << c.tool << ":\n" << log_text();
  }
}

TEST(Completion, BashCompletesWordsFromTheTree) {
  if (!have("bash")) GTEST_SKIP() << "bash missing";
  const CommandDef tree = testing::test_tree();
  std::string path = write_temp("bash.completion", generate_completion_script(tree, Shell::Bash));
  auto complete = [&](const std::string& words, int cword) {
    // Sets by hand what bash sets during completion. cword is the zero-based index of the word
    // being completed, so "velmora page list --l" takes 3. The words are spliced in unquoted, so
    // '' becomes an empty last word.
    std::string script = "source " + path + "; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(cword) +
                         "; _velmora velmora; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::string file = write_temp("run.sh", script);
    EXPECT_EQ(run("bash " + file), 0);
    return log_text();
  };
  EXPECT_EQ(complete("velmora pa", 1), "page\n");
  EXPECT_EQ(complete("velmora page list --l", 3), "--limit\n--label\n");
  EXPECT_EQ(complete("velmora -o ''", 2), "auto\ntext\njson\n");
  EXPECT_EQ(complete("velmora completions ''", 2).find("powershell") != std::string::npos, true);
  // Hidden arguments and commands are never offered.
  EXPECT_EQ(complete("velmora se", 1), "\n");
  // With no candidates, printf still runs its format once and prints a bare newline, so "\n"
  // stands for an empty COMPREPLY.
  EXPECT_EQ(complete("velmora --j", 1), "\n");
  EXPECT_EQ(complete("velmora doctor --sk", 2), "\n");
}

TEST(Completion, HiddenEntriesLeftOutOfEveryScript) {
  const CommandDef tree = testing::test_tree();
  for (Shell s : {Shell::Bash, Shell::Elvish, Shell::Fish, Shell::PowerShell, Shell::Zsh}) {
    std::string script = generate_completion_script(tree, s);
    EXPECT_EQ(script.find("secret"), std::string::npos);
    EXPECT_EQ(script.find("skip-network"), std::string::npos);
    EXPECT_EQ(script.find("--json"), std::string::npos);
    // The closing quote keeps this search from hitting --token-stdin, which must stay in every
    // script.
    EXPECT_EQ(script.find("--token'"), std::string::npos);
    EXPECT_NE(script.find("token-stdin"), std::string::npos);
  }
}

TEST(Completion, PowerShellScriptMatchesGolden) {
  const CommandDef tree = testing::test_tree();
  std::string script = generate_completion_script(tree, Shell::PowerShell);
  std::string golden = std::string(VELMORA_SOURCE_DIR) + "/tests/cli/engine/golden/completion.ps1";
  // Setting the variable to anything, even an empty string, rewrites the golden file and ends the
  // test without a comparison.
  if (std::getenv("VELMORA_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << script;
    return;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(script, ss.str());
}

TEST(Completion, ClosedPipeCountsAsSuccess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  // 1 MiB is far beyond a usual stdio buffer, so the write reaches the pipe inside the call rather
  // than at fclose.
  std::string big(1 << 20, 'x');
  auto st = write_completion_script(out, big);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
  std::fclose(out);

  // Any other failure is an error with its context.
  std::FILE* ro = std::fopen("/dev/null", "r");
  // The stream is open for reading only, so writing to it fails for a reason other than a closed
  // pipe.
  ASSERT_NE(ro, nullptr);
  auto bad = write_completion_script(ro, big);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().display().find("shell completions"), std::string::npos);
  std::fclose(ro);
}

}  // namespace
}  // namespace velmora::cli
