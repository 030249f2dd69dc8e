// `velmora tui` as a person meets it: the real binary in a private tmux
// server (send-keys to type, capture-pane to read the screen) against the
// fake Confluence site; and its refusals when no terminal is there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_confluence.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeConfluence;
using testing::FaultStep;

struct Ran {
  int code = -1;  // -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs `argv` with exactly `env`, standard input from /dev/null, and kills it
// when it has not ended within `limit`.
Ran run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::chrono::milliseconds limit = 30s) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec, so a daemon the child starts (the tmux server) does not
  // keep the pipes open after the child is gone.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Ran r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

class TuiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    home_ = fs::temp_directory_path() / ("velmora-tui-e2e-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    socket_base_ = "velmora-tui-e2e-" + std::to_string(::getpid()) + "-" + name;
    socket_ = socket_base_;

    site_.add_space("DEV", "Development");
    site_.add_space("OPS", "Operations");
    const std::string home = site_.add_page("DEV", "Home", "<p>Welcome to the development desk</p>");
    runbook_ = site_.add_page("DEV", "Runbook", "<p>Restart the workers first</p>", home);
    site_.add_page("OPS", "Ops Guide", "<p>Pager rotation lives here</p>");
    site_.add_page("OPS", "Incident Log", "<p>Nothing burned down this week</p>");
  }

  void TearDown() override {
    if (started_) (void)tmux({"kill-server"});
    fs::remove_all(home_);
  }

  std::map<std::string, std::string> env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", home_.string()},
            {"TERM", "xterm-256color"},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"VELMORA_DOMAIN", site_.url()},
            {"VELMORA_PROVIDER", "data-center"},
            {"VELMORA_AUTH_TYPE", "bearer"},
            {"VELMORA_TOKEN", "test-token"}};
  }

  Ran tmux(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env(), 15s);
  }

  // Starts `velmora <args>` in a 120 x 40 pane; a line before it shows what
  // the main screen held, and one after it the exit code.
  void start(const std::string& args, const std::string& cwd = "") {
    // A fresh server per start: a killed server may still hold its socket for
    // a moment, and a client reaching it then fails with "server exited".
    socket_ = socket_base_ + "-" + std::to_string(++starts_);
    const std::string script = (cwd.empty() ? "" : "cd " + shell_quote(cwd) + " && ") + "echo MAIN-SCREEN-BEFORE; " +
                               shell_quote(VELMORA_BINARY) + " " + args + "; echo \"EXIT=$?\"; sleep 120";
    const Ran r = tmux({"new-session", "-d", "-x", "120", "-y", "40", "sh -c " + shell_quote(script)});
    ASSERT_EQ(r.code, 0) << r.err;
    started_ = true;
  }

  std::string screen() { return tmux({"capture-pane", "-p"}).out; }

  // Waits (bounded) until the screen contains `text` and two captures a
  // moment apart agree; returns the last screen. A capture can land while a
  // frame is still being written, its top rows new and the rest old.
  std::string wait_for(const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string s;
    std::string before;
    while (std::chrono::steady_clock::now() < deadline) {
      s = screen();
      if (s.find(text) != std::string::npos && s == before) return s;
      before = s;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "screen never showed \"" << text << "\"; last screen:\n" << s;
    return s;
  }

  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args{"send-keys", "-t", "0"};
    args.insert(args.end(), k.begin(), k.end());
    ASSERT_EQ(tmux(args).code, 0);
  }
  void type(const std::string& text) {
    ASSERT_EQ(tmux({"send-keys", "-t", "0", "-l", text}).code, 0);
  }

  std::string pane_format(const std::string& format) {
    std::string out = tmux({"display-message", "-p", "-t", "0", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void expect_restored_after_exit(const std::string& gone_text) {
    const std::string s = wait_for("EXIT=0");
    EXPECT_NE(s.find("MAIN-SCREEN-BEFORE"), std::string::npos) << s;
    EXPECT_EQ(s.find(gone_text), std::string::npos) << "the desk is gone from the screen:\n" << s;
    EXPECT_EQ(pane_format("#{alternate_on}"), "0");
    EXPECT_EQ(pane_format("#{cursor_flag}"), "1");
  }

  FakeConfluence site_;
  fs::path home_;
  std::string socket_base_;
  std::string socket_;
  int starts_ = 0;
  std::string runbook_;
  bool started_ = false;
};

TEST_F(TuiE2E, BrowsesSpacesOpensASpaceAndAPageAndQuitsRestoringTheScreen) {
  start("tui");
  std::string s = wait_for("PROOF DESK");
  s = wait_for("Home");
  EXPECT_NE(s.find("DEV"), std::string::npos) << s;
  // The first row is unfolded by the folio load.
  wait_for("Welcome to the development desk");

  // Another space through the space prompt.
  keys({"s"});
  wait_for("CHOOSE A SPACE");
  // The prompt starts with the current space's key.
  for (int i = 0; i < 3; ++i) keys({"BSpace"});
  type("OPS");
  keys({"Enter"});
  // Pages are listed by title; the first is unfolded by the folio load.
  s = wait_for("Ops Guide");
  EXPECT_NE(s.find("Incident Log"), std::string::npos) << s;
  wait_for("Nothing burned down this week");

  // Another page: move down and unfold it.
  keys({"Down"});
  keys({"Enter"});
  wait_for("Pager rotation lives here");
  // The galley overlay has the focus now; Esc gives it back to the list.
  keys({"Escape"});
  std::this_thread::sleep_for(300ms);  // let a lone ESC be taken as a key
  keys({"q"});
  expect_restored_after_exit("PROOF DESK");
}

// The folio row drawn as selected ("> " and its number), or "" when none.
std::string selected_folio_line(const std::string& screen) {
  const std::size_t at = screen.find("> 0");
  if (at == std::string::npos) return "";
  const std::size_t end = screen.find('\n', at);
  return screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(TuiE2E, APartialFolioKeepsItsWarningOnTheStatusLine) {
  site_.add_space("BIG", "Big space");
  for (int i = 1; i <= 7; ++i) {
    site_.add_page("BIG", "Chapter " + std::to_string(i), "<p>Text of chapter " + std::to_string(i) + "</p>");
  }
  start("tui --space BIG --page-size 5");
  // The first page is unfolded; the warning is what the status line shows.
  std::string s = wait_for("Text of chapter 1");
  EXPECT_NE(s.find("Showing the first 5 of 7 pages. Raise --page-size to see more."), std::string::npos) << s;
  EXPECT_EQ(s.find("Page proof and margin evidence are ready."), std::string::npos) << s;
  keys({"q"});
  expect_restored_after_exit("PROOF DESK");
}

TEST_F(TuiE2E, RefreshKeepsTheSelectedPage) {
  start("tui");
  wait_for("Welcome to the development desk");
  keys({"Down"});
  std::string s = wait_for("> 002");
  EXPECT_NE(selected_folio_line(s).find("Runbook"), std::string::npos) << s;

  // A page that sorts first arrives; the refreshed folio still has Runbook
  // selected and unfolds it.
  site_.add_page("DEV", "Appendix", "<p>Appendix text</p>");
  keys({"r"});
  s = wait_for("Restart the workers first");
  EXPECT_NE(s.find("Appendix"), std::string::npos) << s;
  EXPECT_NE(selected_folio_line(s).find("003   Runbook"), std::string::npos) << s;
  EXPECT_EQ(s.find("Appendix text"), std::string::npos) << s;

  // The selected page is deleted: its neighbour is selected instead.
  site_.edit([this](std::map<std::string, testing::FakeContent>& contents, auto&) { contents.erase(runbook_); });
  keys({"r"});
  s = wait_for("Welcome to the development desk");
  EXPECT_EQ(s.find("Runbook"), std::string::npos) << s;
  EXPECT_NE(selected_folio_line(s).find("002 Home"), std::string::npos) << s;
  keys({"q"});
  expect_restored_after_exit("PROOF DESK");
}

TEST_F(TuiE2E, QOrCtrlCDuringALoadEndsTheCommandSuccessfully) {
  // The space listing and the second page hang far longer than the test
  // waits; each run consumes one delayed answer of each.
  site_.add_fault("GET", "/rest/api/space", {FaultStep::delayed(120s), FaultStep::delayed(120s)});
  for (const char* key : {"q", "C-c"}) {
    SCOPED_TRACE(key);
    start("tui");
    wait_for("Indexing visible spaces...");
    keys({key});
    expect_restored_after_exit("Indexing visible spaces...");
    ASSERT_EQ(tmux({"kill-server"}).code, 0);
  }

  site_.clear_faults();
  site_.add_fault("GET", "/rest/api/content/" + runbook_, {FaultStep::delayed(120s)});
  start("tui");
  wait_for("Welcome to the development desk");
  keys({"Down"});
  keys({"Enter"});
  wait_for("Unfolding the selected page proof...");
  keys({"q"});
  expect_restored_after_exit("Unfolding the selected page proof...");
}

TEST_F(TuiE2E, AResizedWindowIsRedrawnToItsNewSize) {
  start("tui");
  wait_for("Welcome to the development desk");
  ASSERT_EQ(tmux({"resize-window", "-t", "0", "-x", "50", "-y", "14"}).code, 0);
  wait_for("THE PROOF DESK NEEDS MORE ROOM");
  ASSERT_EQ(tmux({"resize-window", "-t", "0", "-x", "120", "-y", "40"}).code, 0);
  const std::string s = wait_for("Welcome to the development desk");
  EXPECT_EQ(s.find("NEEDS MORE ROOM"), std::string::npos) << s;
  keys({"q"});
  expect_restored_after_exit("PROOF DESK");
}

// The screen asking for more room promises that q returns to the shell;
// it does whatever pane or prompt is open below it.
TEST_F(TuiE2E, QQuitsTheTooSmallScreenInEveryState) {
  const struct {
    const char* state;
    std::vector<std::string> keys;
  } cases[] = {
      {"folio", {}},         {"galley", {"Enter"}},      {"margin", {"m"}},
      {"key map", {"?"}},    {"space prompt", {"s"}},    {"path prompt", {"p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    start("tui");
    wait_for("Welcome to the development desk");
    if (!c.keys.empty()) keys(c.keys);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(tmux({"resize-window", "-t", "0", "-x", "50", "-y", "14"}).code, 0);
    wait_for("q or Ctrl-C to return to the shell");
    keys({"q"});
    expect_restored_after_exit("NEEDS MORE ROOM");
    ASSERT_EQ(tmux({"kill-server"}).code, 0);
  }
}

// Direction controls in a title would reorder what the desk shows; they
// are drawn as the replacement character.
TEST_F(TuiE2E, DirectionControlsInTitlesAreDrawnReplaced) {
  site_.add_page("DEV", "Alpha \u202Efdp.exe\u202C notes \u2067x\u2069 \u200Fy\u200E\u061C", "<p>Invoice text</p>");
  start("tui");
  const std::string s = wait_for("Alpha \uFFFDfdp.exe\uFFFD notes \uFFFDx\uFFFD \uFFFDy\uFFFD\uFFFD");
  for (const char* control : {"\u202E", "\u202C", "\u2067", "\u2069", "\u200F", "\u200E", "\u061C"})
    EXPECT_EQ(s.find(control), std::string::npos) << s;
  keys({"q"});
  expect_restored_after_exit("PROOF DESK");
}

// A refusal of one page does not hide the review: its message reads as
// given (paths as the directory was typed, wrapped at words) above the
// marks of what the tree changes.
TEST_F(TuiE2E, ARefusedReviewShowsItsMessageAboveTheMarks) {
  const auto page = [this](const std::string& dir, const std::string& title, const std::string& pulled_title,
                           const std::string& id, const std::string& body) {
    fs::create_directories(home_ / "sync" / dir);
    std::ofstream(home_ / "sync" / dir / "index.md")
        << "---\ntitle: " << title << "\ntype: page\nlabels: []\nstatus: current\nparent: null\n"
        << "properties: {}\n---\n\n" << body << "\n";
    std::ofstream(home_ / "sync" / dir / ".velmora.json")
        << R"({"content_id": ")" << id << R"(", "space_key": "DEV", "provider": "data_center", "remote_version": 1,)"
        << R"( "last_pulled_title": ")" << pulled_title << R"(", "attachment_map": {}})";
  };
  page("alpha--1", "Alpha", "Alpha", "1", "Alpha text");
  page("beta--2", "alpha", "Beta", "2", "Beta text");  // retitled onto Alpha, ignoring case
  start("tui --path sync", home_.string());
  const std::string s = wait_for("MARKS");
  EXPECT_NE(s.find("LOCAL PROOF COULD NOT BE"), std::string::npos) << s;
  EXPECT_NE(s.find("sync/beta--2/index.md"), std::string::npos) << s;
  EXPECT_NE(s.find("in space DEV"), std::string::npos) << "wrapped at words:\n" << s;
  EXPECT_NE(s.find("sync/alpha--1"), std::string::npos) << s;
  EXPECT_EQ(s.find(home_.string()), std::string::npos) << "paths as given:\n" << s;
  EXPECT_NE(s.find("SYNC PROOF  /  2 MARKS"), std::string::npos) << s;
  EXPECT_NE(s.find("Could not build the local sync proof"), std::string::npos) << s;
  keys({"q"});
  expect_restored_after_exit("REVIEW");
  EXPECT_EQ(site_.requests().size(), 0u);
}

TEST_F(TuiE2E, CtrlCQuitsFromTheKeyMap) {
  start("tui");
  wait_for("Home");
  keys({"?"});
  wait_for("PROOF DESK MAP");
  keys({"C-c"});
  expect_restored_after_exit("PROOF DESK");
}

TEST_F(TuiE2E, ALocalPathOpensTheReviewWorkspaceWithoutContactingTheSite) {
  fs::create_directories(home_ / "sync");
  start("tui --path " + shell_quote((home_ / "sync").string()));
  wait_for("REVIEW");
  wait_for("SYNC PROOF");
  keys({"q"});
  expect_restored_after_exit("REVIEW");
  EXPECT_EQ(site_.requests().size(), 0u);
}

// The review shows what plan shows with the desk's profile: a tree pulled
// from another site is refused, as apply would refuse it.
TEST_F(TuiE2E, TheReviewRefusesATreeOfAnotherSiteAsPlanDoes) {
  const fs::path page = home_ / "sync" / "home--1";
  fs::create_directories(page);
  std::ofstream(page / "index.md") << "---\ntitle: Home\ntype: page\nlabels: []\nstatus: current\nparent: null\n"
                                      "properties: {}\n---\n\nWelcome\n";
  std::ofstream(page / ".velmora.json")
      << R"({"content_id": "1", "space_key": "DEV", "provider": "data_center", "remote_version": 1,)"
         R"( "site_url": "https://elsewhere.example.com", "attachment_map": {}})";
  start("tui --path " + shell_quote((home_ / "sync").string()));
  const std::string s = wait_for("Could not build the local sync proof");
  EXPECT_NE(s.find("was pulled from"), std::string::npos) << s;
  keys({"q"});
  expect_restored_after_exit("REVIEW");
  EXPECT_EQ(site_.requests().size(), 0u);
}

TEST_F(TuiE2E, JsonOutputIsRefusedEvenOnATerminal) {
  start("tui --output json");
  const std::string s = wait_for("EXIT=2");
  EXPECT_NE(s.find("the interactive TUI does not support JSON output"), std::string::npos) << s;
  EXPECT_EQ(site_.requests().size(), 0u);
}

TEST_F(TuiE2E, WithoutATerminalTheCommandIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {{"tui"}, 2, "\"kind\":\"tty_required\""},
      {{"-o", "text", "tui"}, 2, "error: the TUI requires an interactive terminal on stdin and stdout"},
      {{"tui", "--output", "json"}, 2, "\"kind\":\"invalid_input\""},
      {{"--json", "tui"}, 2, "the interactive TUI does not support JSON output"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VELMORA_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Ran r = run_process(argv, env());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << "the terminal was not touched";
  }
  EXPECT_EQ(site_.requests().size(), 0u);
}

}  // namespace
}  // namespace velmora
