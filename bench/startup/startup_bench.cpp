// Start-up cost of the binary: runs `velmora --version` and its floor (a
// program that does nothing but load the same shared libraries) in turn,
// many times, and prints the median and 90th-percentile wall time and the
// peak resident set size of each. The bounds are velmora's over its floor's:
// no start-up can cost less than loading the libraries it links. The
// transliterator of folder names (ICU's i18n library) and the keychain's
// libsecret are none of them: velmora loads each when a title or the
// keychain needs it, and a start-up that maps either fails.
#include "bound.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Program {
  Program(const char* binary, const char* arg) : binary(binary), arg(arg) {}

  const char* binary;
  const char* arg;  // may be null, for a run without arguments
  std::vector<double> millis;
  long peak_kib = 0;
  bool ok = true;

  double median() const { return millis[millis.size() / 2]; }
  double p90() const { return millis[std::min(millis.size() - 1, millis.size() * 9 / 10)]; }
  double peak_mib() const { return static_cast<double>(peak_kib) / 1024.0; }
};

// Starts `p` once with stdout in `out` (or /dev/null) and `extra_env` added;
// false when it cannot start or fails.
bool run_once(Program& p, const char* out = "/dev/null", const char* extra_env = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  if (extra_env != nullptr) env.push_back(const_cast<char*>(extra_env));
  env.push_back(nullptr);
  char* child_argv[] = {const_cast<char*>(p.binary), const_cast<char*>(p.arg), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int started = posix_spawn(&pid, p.binary, &actions, nullptr, child_argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return p.ok = false;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return p.ok = false;
  if (extra_env == nullptr) {
    p.millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    p.peak_kib = std::max(p.peak_kib, usage.ru_maxrss);
  }
  return true;
}

bool is_loaded_on_demand(const std::string& name) {
  return name.starts_with("libicui18n.") || name.starts_with("libsecret-1.");
}

// The shared objects the dynamic loader maps for `p`, by name.
std::set<std::string> loaded_objects(Program& p) {
  const auto list = std::filesystem::temp_directory_path() / ("velmora-startup-" + std::to_string(::getpid()));
  std::set<std::string> names;
  if (run_once(p, list.c_str(), "LD_TRACE_LOADED_OBJECTS=1")) {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string name;
      if (words >> name) names.insert(name);
    }
  }
  std::filesystem::remove(list);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VELMORA_BINARY FLOOR_BINARY [RUNS]\n", argv[0]);
    return 2;
  }
  velmora::bench::Bounds bounds;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  Program velmora{argv[1], "--version"}, floor{argv[2], nullptr}, baseline{"/bin/true", nullptr};

  // A floor that maps other objects than velmora measures something else.
  const std::set<std::string> objects = loaded_objects(velmora);
  if (objects.empty() || objects != loaded_objects(floor)) {
    bounds.failed("the floor does not load the same shared objects as velmora");
    return bounds.status();
  }
  const auto on_demand = std::find_if(objects.begin(), objects.end(), is_loaded_on_demand);
  if (on_demand != objects.end()) {
    bounds.failed("velmora loads %s at start-up: only a run that needs it may", on_demand->c_str());
    return bounds.status();
  }
  // In turn, so that a change in the machine's load falls on all three.
  for (int i = 0; i < runs && velmora.ok && floor.ok; ++i) {
    run_once(velmora);
    run_once(floor);
    run_once(baseline);
  }
  if (!velmora.ok || !floor.ok) {
    bounds.failed("%s did not run", velmora.ok ? floor.binary : velmora.binary);
    return bounds.status();
  }
  for (Program* p : {&velmora, &floor, &baseline}) std::sort(p->millis.begin(), p->millis.end());

  std::printf("runs: %d each, in turn\n", runs);
  std::printf("velmora --version: median %.2f ms, p90 %.2f ms, peak RSS %.1f MiB\n", velmora.median(), velmora.p90(),
              velmora.peak_mib());
  std::printf("floor, its %zu shared objects and nothing else: median %.2f ms, p90 %.2f ms, peak RSS %.1f MiB\n",
              objects.size(), floor.median(), floor.p90(), floor.peak_mib());
  if (baseline.ok)
    std::printf("/bin/true, any process start: median %.2f ms, peak RSS %.1f MiB\n", baseline.median(),
                baseline.peak_mib());
  bounds.at_most("start-up median time over the floor's", velmora.median() / floor.median(), 1.25);
  bounds.at_most("start-up peak RSS over the floor's", velmora.peak_mib() / floor.peak_mib(), 1.25);
  return bounds.status();
}
