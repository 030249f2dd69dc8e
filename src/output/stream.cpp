#include "output/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace velmora {

namespace {

std::mutex g_failure_mutex;
std::optional<IoFailure> g_stdout_failure;
bool g_stdout_closed = false;
std::vector<std::string> g_completed_writes;

// 0 on success, else the errno of the failed write or flush.
int write_stream(std::FILE* stream, std::string_view text) {
  errno = 0;
  const std::size_t written = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), stream);
  int err = 0;
  if (written != text.size()) err = errno != 0 ? errno : EIO;
  if (std::fflush(stream) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err != 0) std::clearerr(stream);
  return err;
}

Error stdout_failure(int err) {
  Error error = Error::io(err);
  {
    std::lock_guard<std::mutex> lock(g_failure_mutex);
    if (!g_stdout_failure) {
      for (const ErrorCause* cause : error.causes()) {
        if (const auto* io = std::get_if<IoFailure>(cause)) g_stdout_failure = *io;
      }
    }
  }
  return std::move(error).context("failed to write to standard output");
}

}  // namespace

void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_stdout_closed = true;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool stdout_closed_at_start() { return g_stdout_closed; }

Error closed_stdout_error() { return stdout_failure(EBADF); }

Status write_stdout(std::string_view text) {
  std::cout.flush();  // keep order with anything written through iostreams
  if (g_stdout_closed && !text.empty()) return stdout_failure(EBADF);
  const int err = write_stream(stdout, text);
  if (err == 0 || err == EPIPE) return {};
  return stdout_failure(err);
}

void write_stderr(std::string_view text) {
  std::cerr.flush();
  (void)write_stream(stderr, text);
}

std::optional<IoFailure> stdout_write_failure() {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  return g_stdout_failure;
}

void note_completed_write(std::string text) {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  g_completed_writes.push_back(std::move(text));
}

std::vector<std::string> completed_writes() {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  return g_completed_writes;
}

void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

}  // namespace velmora
