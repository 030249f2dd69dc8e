// The user's guide cannot go stale: every ```sh block of docs/guide.md runs,
// in the order written, in one shell at a terminal, against the fake site,
// as a newcomer would type it. Each command must exit as the guide says (0,
// or the N of a "# exits N" comment at its end), and an ```output block
// right after a ```sh block must be what that block prints.
//
// What the guide shows a reader stands in for what differs from run to run:
// https://confluence.example.com for the fake's address (in the commands it
// becomes the fake's address), /home/you for the home folder of the run; in
// an ```output block "…" stands for any text within its line, and a line of
// "⋮" alone for any number of lines; tables compare cell by cell, whatever
// their padding. A block whose first line is "# not run: <reason>" is not
// run; the test holds the list of them. The shell has a D-Bus session and
// an unlocked keyring of its own, so logins keep their secrets in a
// keychain as on a desktop. VELMORA_UPDATE_GOLDEN=1 writes what the
// commands printed into the ```output blocks that no longer show it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc_blocks.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::DocBlock;

constexpr std::string_view kExampleSite = "https://confluence.example.com";
constexpr std::string_view kShownHome = "/home/you";
constexpr std::string_view kExemptMark = "# not run: ";
constexpr std::string_view kExitMark = "# exits ";
constexpr std::string_view kAnyText = "…";
constexpr std::string_view kAnyLines = "⋮";

// The blocks the guide shows but the test does not run, by their reason
// and first command: each needs what the test cannot give it.
const std::vector<std::pair<std::string, std::string>> kExempt = {
    {"installs packages with apt-get and builds", "./scripts/setup"},
    {"serves until you press Ctrl-C; the guide's test starts its own", "build/tests/support/fake-confluence"},
    {"needs a real Cloud site", "curl -s https://your-team.atlassian.net/_edge/tenant_info"},
    {"asks its questions at the terminal", "velmora init"},
    {"opens the full-screen review desk", "velmora tui --path docs"},
};

// Secrets a reader keeps in their shell for the logins the guide shows on
// other sites; none of them reaches the fake.
const std::map<std::string, std::string> kReaderSecrets = {
    {"CONFLUENCE_PASSWORD", "not-a-real-password"},
    {"CLOUD_API_TOKEN", "not-a-real-cloud-token"},
    {"CLOUD_SCOPED_TOKEN", "not-a-real-scoped-token"},
};

struct Command {
  std::string text;  // the lines of one command, continuation lines and here-document included
  std::size_t line = 0;
  int exit_code = 0;
};

struct ShellBlock {
  std::size_t line = 0;
  std::string exempt;  // the reason it is not run, or empty
  std::vector<Command> commands;
  std::optional<DocBlock> shown;  // the ```output block right after it
};

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The word that ends the here-document `line` opens ("<<EOF", "<<'EOF'",
// "<<-EOF"), or nothing.
std::optional<std::string> here_document_end(std::string_view line) {
  const std::size_t at = line.find("<<");
  if (at == std::string_view::npos || line.substr(at).starts_with("<<<")) return std::nullopt;
  std::string_view rest = line.substr(at + 2);
  if (rest.starts_with('-')) rest.remove_prefix(1);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  std::size_t n = 0;
  while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
  if (n == 0) return std::nullopt;
  return std::string(rest.substr(0, n));
}

int exit_code_of(std::string_view line, std::size_t at_line) {
  const std::size_t mark = line.rfind(kExitMark);
  if (mark == std::string_view::npos) return 0;
  const std::string digits(line.substr(mark + kExitMark.size()));
  char* end = nullptr;
  const long code = std::strtol(digits.c_str(), &end, 10);
  if (end == digits.c_str() || !blank(end)) ADD_FAILURE() << "docs/guide.md:" << at_line << ": `# exits` takes a number";
  return static_cast<int>(code);
}

std::vector<Command> commands_of(const DocBlock& block) {
  const std::vector<std::string> lines = lines_of(block.text);
  std::vector<Command> commands;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (blank(lines[i]) || lines[i].starts_with('#')) continue;
    Command command;
    command.line = block.line + 1 + i;
    command.text = lines[i];
    while (command.text.ends_with('\\') && i + 1 < lines.size()) command.text += "\n" + lines[++i];
    const std::string last = lines[i];
    command.exit_code = exit_code_of(last, block.line + 1 + i);
    if (const auto end = here_document_end(last)) {
      bool closed = false;
      while (!closed && i + 1 < lines.size()) {
        command.text += "\n" + lines[++i];
        closed = lines[i] == *end;
      }
      if (!closed) ADD_FAILURE() << "docs/guide.md:" << command.line << ": the here-document is not closed by " << *end;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// The guide's shell blocks, each with the output it shows.
std::vector<ShellBlock> shell_blocks(const std::vector<DocBlock>& blocks) {
  std::vector<ShellBlock> shell;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const DocBlock& block = blocks[k];
    if (block.info == "bash" || block.info == "shell" || block.info == "console" || block.info == "zsh")
      ADD_FAILURE() << "docs/guide.md:" << block.line << ": shell commands go in ```sh blocks, which the test runs";
    if (block.info == "output" && (k == 0 || blocks[k - 1].info != "sh" || !block.follows_previous))
      ADD_FAILURE() << "docs/guide.md:" << block.line << ": an ```output block follows the ```sh block it shows";
    if (block.info != "sh") continue;
    ShellBlock sh;
    sh.line = block.line;
    if (block.text.starts_with(kExemptMark)) sh.exempt = lines_of(block.text).front().substr(kExemptMark.size());
    sh.commands = commands_of(block);
    if (k + 1 < blocks.size() && blocks[k + 1].info == "output" && blocks[k + 1].follows_previous)
      sh.shown = blocks[k + 1];
    shell.push_back(std::move(sh));
  }
  return shell;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The tables commands print, read cell by cell. The guide's address is
// not as long as the fake's, so a column holding it is drawn wider in the
// guide than at the test's terminal: tables are compared with their padding
// left out, and written back drawn for the guide's texts.
struct TableLine {
  bool rule = false;        // a border or separator line
  std::string left, right;  // its first and last character
  std::string fill, join;   // a rule's line and crossing characters
  std::vector<std::string> cells;  // a row's cells, trimmed; a rule's columns as empty cells
};

std::vector<std::string> characters(std::string_view line) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < line.size();) {
    std::size_t n = 1;
    while (k + n < line.size() && (static_cast<unsigned char>(line[k + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(line.substr(k, n));
    k += n;
  }
  return out;
}

std::optional<TableLine> table_line(std::string_view line) {
  static const std::vector<std::string> kRuleStarts = {"┌", "├", "╞", "└"};
  const std::vector<std::string> chars = characters(line);
  if (chars.size() < 2) return std::nullopt;
  TableLine t;
  t.left = chars.front();
  t.right = chars.back();
  if (std::find(kRuleStarts.begin(), kRuleStarts.end(), t.left) != kRuleStarts.end()) {
    t.rule = true;
    t.fill = chars[1];
    t.cells.emplace_back();
    for (std::size_t k = 1; k + 1 < chars.size(); ++k) {
      if (chars[k] == t.fill) continue;
      if (!t.join.empty() && chars[k] != t.join) return std::nullopt;
      t.join = chars[k];
      t.cells.emplace_back();
    }
    return t;
  }
  if (t.left != "│" || t.right != "│") return std::nullopt;
  std::string_view inner = line.substr(t.left.size(), line.size() - t.left.size() - t.right.size());
  for (;;) {
    const std::size_t cut = inner.find("┆");
    std::string_view cell = inner.substr(0, cut);
    while (cell.starts_with(' ')) cell.remove_prefix(1);
    while (cell.ends_with(' ')) cell.remove_suffix(1);
    t.cells.emplace_back(cell);
    if (cut == std::string_view::npos) break;
    inner.remove_prefix(cut + std::string_view("┆").size());
  }
  return t;
}

// `text` with each table drawn with columns one space wider on each side
// than their widest cell (`padded`), or with no padding at all.
std::string redrawn_tables(std::string_view text, bool padded) {
  const std::vector<std::string> lines = lines_of(text);
  std::string out;
  for (std::size_t k = 0; k < lines.size();) {
    std::vector<TableLine> table;
    while (k + table.size() < lines.size()) {
      auto t = table_line(lines[k + table.size()]);
      if (!t || (!table.empty() && t->cells.size() != table.front().cells.size())) break;
      table.push_back(std::move(*t));
    }
    if (table.size() < 3) {
      out += lines[k++] + "\n";
      continue;
    }
    k += table.size();
    std::vector<std::size_t> widths(table.front().cells.size(), 0);
    for (const TableLine& t : table)
      for (std::size_t c = 0; c < t.cells.size(); ++c)
        widths[c] = std::max(widths[c], characters(t.cells[c]).size() + (padded ? 2 : 0));
    for (const TableLine& t : table) {
      out += t.left;
      for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c > 0) out += t.rule ? t.join : "┆";
        if (t.rule) {
          for (std::size_t w = 0; w < std::max<std::size_t>(widths[c], 1); ++w) out += t.fill;
          continue;
        }
        const std::size_t room = widths[c] - characters(t.cells[c]).size();
        out += std::string(padded ? 1 : 0, ' ') + t.cells[c] + std::string(padded ? room - 1 : 0, ' ');
      }
      out += t.right + "\n";
    }
  }
  return out;
}

// Whether `line` is `pattern`, each "…" in it standing for any text.
bool line_matches(std::string_view pattern, std::string_view line) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t next = pattern.find(kAnyText, at);
    pieces.push_back(pattern.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + kAnyText.size();
  }
  if (pieces.size() == 1) return pattern == line;
  if (!line.starts_with(pieces.front()) || line.size() < pieces.front().size() + pieces.back().size() ||
      !line.ends_with(pieces.back()))
    return false;
  std::string_view middle = line.substr(pieces.front().size(), line.size() - pieces.front().size() - pieces.back().size());
  for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
    const std::size_t found = middle.find(pieces[k]);
    if (found == std::string_view::npos) return false;
    middle.remove_prefix(found + pieces[k].size());
  }
  return true;
}

// Whether `printed` is what `shown` shows, a line of "⋮" standing for any
// number of lines.
bool output_matches(const std::vector<std::string>& shown, std::size_t s, const std::vector<std::string>& printed,
                    std::size_t p) {
  if (s == shown.size()) return p == printed.size();
  if (shown[s] == kAnyLines) {
    for (std::size_t skip = p; skip <= printed.size(); ++skip)
      if (output_matches(shown, s + 1, printed, skip)) return true;
    return false;
  }
  return p < printed.size() && line_matches(shown[s], printed[p]) && output_matches(shown, s + 1, printed, p + 1);
}

std::string without_trailing_lines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A process the test started, stopped when the test ends.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Starts the fake site the guide tells a newcomer to start, and reads the
// address it prints first.
std::string start_fake(std::optional<Child>& fake) {
  int out[2];
  if (::pipe(out) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(VELMORA_FAKE_CONFLUENCE, VELMORA_FAKE_CONFLUENCE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  fake.emplace(pid);
  std::string url;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') url.push_back(c);
  ::close(out[0]);
  return url;
}

struct Session {
  std::string transcript;  // what the terminal showed, line ends as "\n"
};

// Runs `script` with bash at a terminal inside a D-Bus session of its own
// with an unlocked keyring, so the logins store their secrets as on a
// desktop; the session bus's own messages go to `bus_log`.
Session run_at_terminal(const fs::path& script, const fs::path& cwd, const std::map<std::string, std::string>& env,
                        const fs::path& bus_log, std::chrono::seconds deadline) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {"/usr/bin/dbus-run-session", "--", "/bin/bash", "--noprofile", "--norc",
                                        script.string()};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  Session session;
  if (pid < 0) {
    ADD_FAILURE() << "no terminal for the guide's shell";
    return session;
  }
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int log = ::open(bus_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto stop_at = std::chrono::steady_clock::now() + deadline;
  std::string raw;
  int status = 0;
  bool exited = false, hung_up = false;
  for (;;) {
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    pollfd fd{master, POLLIN, 0};
    if (!hung_up && ::poll(&fd, 1, exited ? 50 : 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) raw.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) hung_up = true;  // every writer is gone
      continue;
    }
    if (exited) break;  // and nothing more came
    if (std::chrono::steady_clock::now() > stop_at) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the guide's commands did not finish within " << deadline.count() << " s";
      break;
    }
    if (hung_up) ::usleep(10000);  // the shell itself is still ending
  }
  ::close(master);
  session.transcript.reserve(raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k)
    if (!(raw[k] == '\r' && k + 1 < raw.size() && raw[k + 1] == '\n')) session.transcript.push_back(raw[k]);
  return session;
}

std::string block_marker(std::size_t index) { return "\x1e" + std::to_string(index) + "\x1e\n"; }

// The shell script of the guide's blocks that run, each behind its marker,
// each command followed by the check of its exit code.
std::string guide_script(const std::vector<ShellBlock>& blocks, const std::string& site) {
  std::string script =
      "exec 2>&1\n"
      "__guide_check() {\n"
      "  [ \"$1\" = \"$2\" ] && return 0\n"
      "  printf 'docs/guide.md:%s: exited %s where the guide says %s\\n' \"$3\" \"$1\" \"$2\" > \"$GUIDE_FAILURE\"\n"
      "  exit 90\n"
      "}\n"
      "mkdir -p \"$XDG_DATA_HOME\"\n"
      "eval \"$(printf 'guide\\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)\" >/dev/null\n";
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (!blocks[b].exempt.empty()) continue;
    script += "printf '\\036" + std::to_string(b) + "\\036\\n'\n";
    for (const Command& command : blocks[b].commands) {
      std::string text = command.text;
      replace_all(text, kExampleSite, site);
      script += text + "\n__guide_check $? " + std::to_string(command.exit_code) + " " +
                std::to_string(command.line) + "\n";
    }
  }
  script += "printf '\\036end\\036\\n'\n";
  return script;
}

std::vector<ShellBlock> guide_blocks() { return shell_blocks(testing::fenced_blocks(testing::read_doc("guide.md"))); }

// Every command the guide gives, run in order against the fake site, exits
// as the guide says and prints the output it shows.
TEST(GuideE2E, EveryCommandRunsAndPrintsWhatTheGuideShows) {
  const std::vector<ShellBlock> blocks = guide_blocks();
  ASSERT_FALSE(blocks.empty());
  std::optional<Child> fake;
  const std::string site = start_fake(fake);
  ASSERT_TRUE(site.starts_with("http://127.0.0.1:")) << site;

  const fs::path root = testing::fresh_test_dir("guide");
  const fs::path home = root / "home", bin = root / "bin";
  fs::create_directories(home);
  fs::create_directories(bin);
  fs::create_symlink(VELMORA_BINARY, bin / "velmora");
  // The reader's git knows who they are, and pages nothing at a terminal.
  testing::write_text(home / ".gitconfig",
                      "[user]\n\tname = You\n\temail = you@example.com\n[init]\n\tdefaultBranch = main\n"
                      "[color]\n\tui = never\n[core]\n\tpager = cat\n");
  const fs::path script = root / "guide.sh", failure = root / "failure";
  testing::write_text(script, guide_script(blocks, site));

  std::map<std::string, std::string> env = {
      {"PATH", bin.string() + ":/usr/bin:/bin"},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"LANG", "C.UTF-8"},
      {"TERM", "dumb"},
      {"NO_COLOR", "1"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GUIDE_FAILURE", failure.string()},
  };
  env.insert(kReaderSecrets.begin(), kReaderSecrets.end());
  const Session session = run_at_terminal(script, home, env, root / "bus.log", std::chrono::seconds(240));

  // What each block printed, as the guide shows it.
  std::map<std::size_t, std::string> printed;
  std::optional<std::size_t> last_started;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (!blocks[b].exempt.empty()) continue;
    const std::size_t begin = session.transcript.find(block_marker(b));
    if (begin == std::string::npos) break;
    last_started = b;
    const std::size_t from = begin + block_marker(b).size();
    const std::size_t end = session.transcript.find('\x1e', from);
    std::string text = session.transcript.substr(from, end == std::string::npos ? std::string::npos : end - from);
    replace_all(text, site, kExampleSite);
    replace_all(text, home.string(), kShownHome);
    printed[b] = without_trailing_lines(std::move(text));
  }
  const std::string stopped = fs::exists(failure) ? testing::read_text(failure) : "";
  if (!stopped.empty() || session.transcript.find("\x1e" "end\x1e") == std::string::npos) {
    ADD_FAILURE() << (stopped.empty() ? "the guide's commands stopped early\n" : stopped)
                  << "what the last block run printed:\n"
                  << (last_started ? printed[*last_started] : session.transcript);
  }
  std::vector<std::pair<const DocBlock*, std::string>> outdated;
  for (const auto& [b, text] : printed) {
    const ShellBlock& block = blocks[b];
    if (!block.shown) continue;
    if (last_started == b && !stopped.empty()) continue;  // reported above
    const std::string shown = without_trailing_lines(block.shown->text);
    if (output_matches(lines_of(redrawn_tables(shown, false)), 0, lines_of(redrawn_tables(text, false)), 0))
      continue;
    outdated.emplace_back(&*block.shown, without_trailing_lines(redrawn_tables(text, true)));
    ADD_FAILURE() << "docs/guide.md:" << block.shown->line
                  << ": the output shown is not what the block above it prints.\n--- shown\n"
                  << shown << "\n--- printed\n"
                  << text;
  }
  // VELMORA_UPDATE_GOLDEN=1 writes what was printed into the blocks that
  // no longer show it (their placeholders are then to be put back by hand).
  if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr && !outdated.empty())
    testing::rewrite_doc_blocks("guide.md", testing::read_doc("guide.md"), outdated);
}

// The blocks the test does not run are the ones listed here, each for its
// reason; an exemption is a decision, not an accident.
TEST(GuideE2E, OnlyTheListedBlocksAreNotRun) {
  std::vector<std::pair<std::string, std::string>> exempt;
  for (const ShellBlock& block : guide_blocks()) {
    if (block.exempt.empty()) continue;
    exempt.emplace_back(block.exempt, block.commands.empty() ? "" : lines_of(block.commands.front().text).front());
    std::cout << "not run: docs/guide.md:" << block.line << ": " << block.exempt << "\n";
  }
  EXPECT_EQ(exempt, kExempt);
}

// The matcher the comparison rests on: placeholders match what they say and
// nothing else.
TEST(GuideE2E, ShownOutputPlaceholders) {
  struct Case {
    std::vector<std::string> shown, printed;
    bool matches;
  };
  const Case cases[] = {
      {{"exact"}, {"exact"}, true},
      {{"exact"}, {"exact "}, false},
      {{"id …, version …"}, {"id 1000, version 2"}, true},
      {{"id …, version …"}, {"id 1000; version 2"}, false},
      {{"…"}, {""}, true},
      {{"a…a"}, {"a"}, false},
      {{"first", "⋮", "last"}, {"first", "last"}, true},
      {{"first", "⋮", "last"}, {"first", "x", "y", "last"}, true},
      {{"first", "⋮", "last"}, {"first", "x"}, false},
      {{"first"}, {"first", "more"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(output_matches(c.shown, 0, c.printed, 0), c.matches) << ::testing::PrintToString(c.shown);
}

// Tables are compared by their cells, whatever their padding.
TEST(GuideE2E, ShownTablesCompareByTheirCells) {
  const std::string printed = "┌────┬───┐\n│ id ┆ v │\n╞════╪═══╡\n│ 10 ┆ 2 │\n└────┴───┘\n";
  const std::string wider = "┌──────┬───┐\n│ id   ┆ v │\n╞══════╪═══╡\n│ 10   ┆ 2 │\n└──────┴───┘\n";
  const std::string other = "┌──────┬───┐\n│ id   ┆ v │\n╞══════╪═══╡\n│ 11   ┆ 2 │\n└──────┴───┘\n";
  const auto same = [&](const std::string& shown) {
    return output_matches(lines_of(redrawn_tables(shown, false)), 0, lines_of(redrawn_tables(printed, false)), 0);
  };
  EXPECT_TRUE(same(wider));
  EXPECT_FALSE(same(other));
  EXPECT_EQ(redrawn_tables(wider, true), printed);
}

}  // namespace
}  // namespace velmora
