// Start-up cost of the binary: runs `velmora --version` many times and
// prints the median and 90th-percentile wall time and the peak resident set
// size of the children.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Figures {
  double median_ms = 0;
  double p90_ms = 0;
  long peak_kib = 0;
  bool ok = false;
};

// `arg` may be null for a run without arguments.
Figures measure(const char* binary, const char* arg, int runs) {
  Figures f;
  std::vector<double> millis;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  char* child_argv[] = {const_cast<char*>(binary), const_cast<char*>(arg), nullptr};
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, binary, &actions, nullptr, child_argv, environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", binary);
      return f;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run %d of %s failed\n", i, binary);
      return f;
    }
    const auto end = std::chrono::steady_clock::now();
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    f.peak_kib = std::max(f.peak_kib, usage.ru_maxrss);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::sort(millis.begin(), millis.end());
  f.median_ms = millis[millis.size() / 2];
  f.p90_ms = millis[std::min(millis.size() - 1, millis.size() * 9 / 10)];
  f.ok = true;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VELMORA_BINARY [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const Figures velmora = measure(argv[1], "--version", runs);
  if (!velmora.ok) return 1;
  // The cost of any process start on this machine, for comparison.
  const Figures baseline = measure("/bin/true", nullptr, runs);
  std::printf("runs: %d\n", runs);
  std::printf("velmora --version median wall time: %.2f ms (target < 5 ms)\n", velmora.median_ms);
  std::printf("velmora --version p90 wall time: %.2f ms\n", velmora.p90_ms);
  std::printf("velmora --version peak RSS: %.1f MB (target < 10 MB)\n",
              static_cast<double>(velmora.peak_kib) / 1024.0);
  if (baseline.ok) {
    std::printf("baseline /bin/true median wall time: %.2f ms\n", baseline.median_ms);
  }
  return 0;
}
