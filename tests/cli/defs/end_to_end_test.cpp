// The real binary: where help, version and parse errors go, and their exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-clidefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs `velmora ARGS` through the shell with an empty HOME and no
  // VELMORA_* variables; standard output is a file, so not a terminal.
  Outcome velmora(const std::string& args, const std::string& pipe_to = "") {
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    std::string cmd = "env -u VELMORA_PROFILE -u VELMORA_TOKEN_KIND -u VELMORA_CLOUD_ID HOME='" + dir_ +
                      "' '" + std::string(VELMORA_BINARY) + "' " + args;
    if (!pipe_to.empty()) cmd = "set -o pipefail; " + cmd + " | " + pipe_to;
    cmd = "bash -c '" + escape(cmd) + "' >'" + out + "' 2>'" + err + "'";
    Outcome r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  static std::string escape(const std::string& s) {
    std::string o;
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o;
  }

  std::string dir_;
};

bool has_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(CliEndToEnd, NoArgumentsPrintsLongHelpAndAnEmptyLine) {
  auto r = velmora("");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_NE(r.out.find("Read, search, sync, and safely change Confluence"), std::string::npos);
  EXPECT_NE(r.out.find("Inspect one command for automation"), std::string::npos);
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
}

TEST_F(CliEndToEnd, GroupWithoutSubcommandShowsItsHelpOnStderr) {
  auto r = velmora("page");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("List, inspect, create, update, move, or delete pages"), std::string::npos) << r.err;
}

TEST_F(CliEndToEnd, InvalidOutputFormatListsValuesAndTheSimilarOne) {
  auto text = velmora("-o jsn space list -o text");
  EXPECT_EQ(text.code, 2);
  EXPECT_TRUE(text.out.empty());
  EXPECT_EQ(text.err.rfind("error: invalid value 'jsn' for '--output <format>'", 0), 0u) << text.err;
  EXPECT_NE(text.err.find("[possible values: auto, text, json]"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("a similar value exists: 'json'"), std::string::npos) << text.err;

  // Piped without a text request: one JSON error line without the "error: " prefix.
  auto json = velmora("-o jsn space list");
  EXPECT_EQ(json.code, 2);
  EXPECT_TRUE(json.out.empty());
  EXPECT_EQ(json.err.rfind("{\"error\":{\"exit_code\":2,\"kind\":\"invalid_input\",\"message\":\"invalid value 'jsn'", 0),
            0u)
      << json.err;
  EXPECT_EQ(json.err.find('\n'), json.err.size() - 1) << json.err;
}

TEST_F(CliEndToEnd, UnknownSubcommandInJsonModeIsOneEnvelopeLine) {
  auto r = velmora("page fetch --output json");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err.rfind("{\"error\":{\"exit_code\":2,\"kind\":\"invalid_input\",\"message\":\"unrecognized "
                        "subcommand 'fetch'",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST_F(CliEndToEnd, EmptyLimitIsAUsageError) {
  auto r = velmora("page list DOC --limit= --output text");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string"),
            std::string::npos)
      << r.err;
}

TEST_F(CliEndToEnd, HelpAndVersionGoToStdoutWithExitZero) {
  for (const char* args : {"help page", "page --help", "--output json help page"}) {
    SCOPED_TRACE(args);
    auto r = velmora(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Page references accept a numeric ID"), std::string::npos) << r.out;
  }
  auto get = velmora("page get --help");
  EXPECT_EQ(get.code, 0);
  EXPECT_NE(get.out.find("Get one page by ID, URL, or SPACE:Title"), std::string::npos);
  EXPECT_NE(get.out.find("--show-body"), std::string::npos);
  for (const char* args : {"--version", "--output json --version"}) {
    auto v = velmora(args);
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, "velmora 0.1.32\n");
  }
}

TEST_F(CliEndToEnd, CompletionScriptsAreValidShell) {
  struct Shell {
    std::string name;
    std::string checker;
    std::string program;
  };
  // Elvish compiles only a file, and outside an interactive shell the
  // `edit:` namespace does not exist: the completer goes into a local.
  const std::string elvish_check =
      "sed \"s/^set edit:completion:arg-completer\\[[^]]*\\] = /var completer = /\" >'" + dir_ +
      "/c.elv' && elvish -compileonly '" + dir_ + "/c.elv'";
  for (const Shell& s : {Shell{"bash", "bash -n", "bash"}, Shell{"zsh", "zsh -n", "zsh"},
                         Shell{"fish", "fish -n", "fish"}, Shell{"elvish", elvish_check, "elvish"}}) {
    SCOPED_TRACE(s.name);
    if (!has_program(s.program)) continue;
    auto r = velmora("completions " + s.name, s.checker);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
  }
  auto script = velmora("completions bash");
  EXPECT_EQ(script.code, 0) << script.err;
  EXPECT_NE(script.out.find("velmora"), std::string::npos);
  // A reader that closes the pipe early is no failure.
  auto closed = velmora("completions zsh", "head -n 1 >/dev/null");
  EXPECT_EQ(closed.code, 0) << closed.err;
}

}  // namespace
