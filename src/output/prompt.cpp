#include "output/prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace velmora {

std::mutex& password_prompt_lock() {
  static std::mutex lock;
  return lock;
}

extern "C" void on_sigint(int) { SIGINT_RECEIVED.store(true); }

namespace {

std::string trim_ws(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Error os_error(int err, const std::string& what) {
  IoFailure f;
  f.error_number = err;
  f.text = fmt::format("{}: {}", what, std::strerror(err));
  return Error(f);
}

// Reads one line from the terminal with echo off. Echo is restored before
// returning on every path, so an interrupt never leaves the terminal mute.
Result<std::string> read_hidden_line(const std::function<void()>& show_prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  bool own_fd = fd >= 0;
  if (!own_fd) {
    if (!::isatty(STDIN_FILENO)) return os_error(ENOTTY, "failed to open the terminal");
    fd = STDIN_FILENO;
  }
  termios saved{};
  bool restore = false;
  if (::tcgetattr(fd, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSANOW, not TCSAFLUSH: a secret pasted right after the prompt appeared
    // must not be thrown away, leaving the reader waiting for it.
    if (::tcsetattr(fd, TCSANOW, &quiet) == 0) restore = true;
  }
  if (show_prompt) show_prompt();
  std::string line;
  std::optional<Error> failure;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line.push_back(c);
      continue;
    }
    if (n == 0) {
      // End of input before any answer: say so rather than hand back an
      // empty secret a caller might ask for again without end.
      if (line.empty()) {
        IoFailure f;
        f.error_number = 0;
        f.text = "end of input while reading the secret";
        failure = Error(f);
      }
      break;
    }
    if (errno == EINTR) {
      if (SIGINT_RECEIVED.load()) break;
      continue;
    }
    failure = os_error(errno, "failed to read from the terminal");
    break;
  }
  if (restore) ::tcsetattr(fd, TCSADRAIN, &saved);
  if (own_fd) ::close(fd);
  if (failure) return *failure;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Status confirm_destructive(bool yes, const std::string& question, bool stdin_is_terminal,
                           std::FILE* input) {
  if (yes) return {};
  if (!stdin_is_terminal) {
    return Error::cli(CliErrorKind::ConfirmationRequired, question, "Re-run with --yes to confirm.");
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string line;
  for (;;) {
    int c = std::fgetc(input);
    if (c == EOF) {
      if (std::ferror(input)) return os_error(errno ? errno : EIO, "failed to read the answer");
      break;
    }
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  std::string answer = trim_ws(line);
  if (answer == "y" || answer == "Y") return {};
  return Error::cli(CliErrorKind::ConfirmationRequired, "operation cancelled; no changes were made");
}

Status confirm_destructive(bool yes, const std::string& question) {
  return confirm_destructive(yes, question, ::isatty(STDIN_FILENO) != 0, stdin);
}

Result<std::string> prompt_password(const std::function<void()>& show_prompt) {
  std::lock_guard guard(password_prompt_lock());
  SIGINT_RECEIVED.store(false);
  struct sigaction action{};
  struct sigaction previous{};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read must return on Ctrl-C
  if (::sigaction(SIGINT, &action, &previous) != 0) {
    return os_error(errno, "failed to defer SIGINT");
  }
  Result<std::string> read = read_hidden_line(show_prompt);
  bool interrupted = SIGINT_RECEIVED.exchange(false);
  if (::sigaction(SIGINT, &previous, nullptr) != 0) {
    return os_error(errno, "failed to restore the SIGINT handler");
  }
  interrupted = SIGINT_RECEIVED.exchange(false) || interrupted;
  if (!interrupted) return read;
  // The terminal's echo is already back; end the way Ctrl-C would have.
  if (::raise(SIGINT) != 0) return os_error(errno, "failed to raise SIGINT");
  IoFailure f;
  f.error_number = EINTR;
  f.text = "interrupted";
  return Error(f);
}

}  // namespace velmora
