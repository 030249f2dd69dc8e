// Runs a piece of code in a child process with its standard streams
// captured, so process-wide flags, exits and terminal tests stay local.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace velmora::testing {

enum class StdoutKind { File, Terminal, ClosedPipe, Full };

struct Captured {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1: ended by a signal
};

inline std::string read_fd_from_start(int fd) {
  std::string data;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  return data;
}

// `body` runs in the child; its return value is the child's exit code
// (stdio is flushed first). Standard error always goes to a file.
inline Captured run_captured(const std::function<int()>& body,
                             StdoutKind stdout_kind = StdoutKind::File) {
  std::FILE* err_file = std::tmpfile();
  std::FILE* out_file = std::tmpfile();
  int master = -1;
  int slave = -1;
  int pipe_fds[2] = {-1, -1};
  if (stdout_kind == StdoutKind::Terminal) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);  // no "\n" to "\r\n" translation
    ::tcsetattr(slave, TCSANOW, &t);
  } else if (stdout_kind == StdoutKind::ClosedPipe) {
    if (::pipe(pipe_fds) != 0) std::abort();
    ::close(pipe_fds[0]);  // no reader from the start: every write meets EPIPE
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    switch (stdout_kind) {
      case StdoutKind::File: ::dup2(::fileno(out_file), 1); break;
      case StdoutKind::Terminal: ::dup2(slave, 1); ::close(master); break;
      case StdoutKind::ClosedPipe:
        ::dup2(pipe_fds[1], 1);
        ::signal(SIGPIPE, SIG_IGN);
        break;
      case StdoutKind::Full: ::dup2(::open("/dev/full", O_WRONLY), 1); break;
    }
    ::dup2(::fileno(err_file), 2);
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  Captured result;
  if (stdout_kind == StdoutKind::Terminal) {
    ::close(slave);
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child's side is closed
      result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
  } else if (stdout_kind == StdoutKind::ClosedPipe) {
    ::close(pipe_fds[1]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (stdout_kind == StdoutKind::File) result.out = read_fd_from_start(::fileno(out_file));
  result.err = read_fd_from_start(::fileno(err_file));
  std::fclose(out_file);
  std::fclose(err_file);
  return result;
}

}  // namespace velmora::testing
