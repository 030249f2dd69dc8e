// The binary's exit path: exit codes and the error report's form, decided
// from the raw arguments and whether standard output is a terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ProcessRun {
  std::string out;
  std::string err;
  int exit_code = -1;
};

std::string read_all(int fd) {
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  return data;
}

enum class Stdout { File, Terminal, Full, ClosedPipe, Closed };

// Runs the real binary with the given kind of standard output; standard
// error is always a file.
ProcessRun run_velmora(const std::vector<std::string>& args, Stdout kind) {
  const bool terminal = kind == Stdout::Terminal;
  std::FILE* out_file = std::tmpfile();
  std::FILE* err_file = std::tmpfile();
  int master = -1;
  int slave = -1;
  if (terminal) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  int pipe_fds[2] = {-1, -1};
  if (kind == Stdout::ClosedPipe) {
    if (::pipe(pipe_fds) != 0) return {};
    ::close(pipe_fds[0]);  // nobody will ever read
  }
  std::vector<char*> argv;
  std::string binary = VELMORA_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    switch (kind) {
      case Stdout::File: ::dup2(::fileno(out_file), 1); break;
      case Stdout::Terminal: ::dup2(slave, 1); break;
      case Stdout::Full: ::dup2(::open("/dev/full", O_WRONLY), 1); break;
      case Stdout::ClosedPipe: ::dup2(pipe_fds[1], 1); break;
      case Stdout::Closed: ::close(1); break;
    }
    ::dup2(::fileno(err_file), 2);
    if (terminal) ::close(master);
    ::unsetenv("NO_COLOR");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ProcessRun run;
  if (kind == Stdout::ClosedPipe) ::close(pipe_fds[1]);
  if (terminal) {
    ::close(slave);
    run.out = read_all(master);  // ends with EIO once the child is gone
    ::close(master);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (kind == Stdout::File) {
    ::lseek(::fileno(out_file), 0, SEEK_SET);
    run.out = read_all(::fileno(out_file));
  }
  ::lseek(::fileno(err_file), 0, SEEK_SET);
  run.err = read_all(::fileno(err_file));
  std::fclose(out_file);
  std::fclose(err_file);
  return run;
}

// The one envelope line on standard error, parsed; a failure otherwise.
nlohmann::json envelope_of(const ProcessRun& run) {
  EXPECT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
  return nlohmann::json::parse(run.err, nullptr, false);
}

const char* kUnknownOption = "--no-such-option-anywhere";

TEST(ExitPath, VersionExitsZero) {
  for (bool terminal : {false, true}) {
    const ProcessRun run = run_velmora({"--version"}, terminal ? Stdout::Terminal : Stdout::File);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind("velmora ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("0.1.32"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(ExitPath, UnknownOptionPipedIsOneEnvelopeLine) {
  const ProcessRun run = run_velmora({kUnknownOption}, Stdout::File);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  const nlohmann::json env = envelope_of(run);
  ASSERT_TRUE(env.is_object()) << run.err;
  EXPECT_EQ(env["error"]["kind"], "invalid_input");
  EXPECT_EQ(env["error"]["exit_code"], 2);
  EXPECT_TRUE(env["error"]["message"].is_string());
  EXPECT_EQ(env["error"]["message"].get<std::string>().rfind("error: ", 0), std::string::npos);
}

TEST(ExitPath, ModeFollowsRawArgumentsOverTheTerminalTest) {
  // Text on a terminal by default, and when asked for while piped.
  for (const auto& [args, kind] :
       std::vector<std::pair<std::vector<std::string>, Stdout>>{
           {{kUnknownOption}, Stdout::Terminal},
           {{"-o", "text", kUnknownOption}, Stdout::File},
           {{"--output=json", "-o", "text", kUnknownOption}, Stdout::File}}) {
    const ProcessRun run = run_velmora(args, kind);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("{\"error\""), std::string::npos) << run.err;
  }
  // JSON when asked for, even on a terminal.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--output", "json", kUnknownOption}, {"--json", kUnknownOption}}) {
    const ProcessRun run = run_velmora(args, Stdout::Terminal);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    const nlohmann::json env = envelope_of(run);
    ASSERT_TRUE(env.is_object()) << run.err;
    EXPECT_EQ(env["error"]["kind"], "invalid_input");
    EXPECT_EQ(env["error"]["exit_code"], 2);
  }
}

TEST(ExitPath, LostOutputFailsAndAGoneReaderDoesNot) {
  // With no arguments the long help is printed on standard output; help and
  // version answers are results too.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--version"}, {"-V"}, {"--help"}, {"-h"}, {"page", "--help"}};
  for (const auto& args : cases) {
    const std::string name = args.empty() ? "(no arguments)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
    const ProcessRun full = run_velmora(args, Stdout::Full);
    EXPECT_EQ(full.exit_code, 1) << name << ": " << full.err;
    const nlohmann::json env = envelope_of(full);
    ASSERT_TRUE(env.is_object()) << name << ": " << full.err;
    EXPECT_EQ(env["error"]["kind"], "unexpected_error") << name;
    EXPECT_EQ(env["error"]["message"],
              "failed to write to standard output: No space left on device (os error 28)")
        << name;

    const ProcessRun closed = run_velmora(args, Stdout::ClosedPipe);
    EXPECT_EQ(closed.exit_code, 0) << name;  // neither killed by SIGPIPE nor reported
    EXPECT_EQ(closed.err, "") << name;
  }
}

TEST(ExitPath, ClosedStdoutFailsEveryResultButNotAStatusLine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--version"}, {"page", "--help"}, {"completions", "bash"}, {"config", "path"}}) {
    const ProcessRun run = run_velmora(args, Stdout::Closed);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const nlohmann::json env = envelope_of(run);
    ASSERT_TRUE(env.is_object()) << run.err;
    EXPECT_EQ(env["error"]["message"], "failed to write to standard output: Bad file descriptor (os error 9)");
  }
  // The guided set-up writes only to standard error: its own refusal stands.
  const ProcessRun init = run_velmora({"-o", "text", "init"}, Stdout::Closed);
  EXPECT_EQ(init.exit_code, 2) << init.err;
  EXPECT_NE(init.err.find("interactive setup requires a terminal"), std::string::npos) << init.err;
  // A reader gone away is still no failure of the completions.
  EXPECT_EQ(run_velmora({"completions", "bash"}, Stdout::ClosedPipe).exit_code, 0);
}

}  // namespace
