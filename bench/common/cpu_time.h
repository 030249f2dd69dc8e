// CPU time a piece of work costs beside its floor's, measured so that what
// the instruction counts cannot see (page faults, system calls, the heap
// handing memory back) counts too: each measurement is a process of its
// own, this same binary in its timing mode, which runs a case once to warm
// up and then again until it has used enough CPU time to read, and reports
// its user and system time per run. The floor and the case take turns
// (floor, case, floor, case, ...) so that a machine busy with other work
// weighs on both alike; the figures are the medians of those turns. All
// turns of a pairing run on one CPU (see one_cpu.h).
//
// A benchmark hands its cases to timing_mode() first thing in main, and
// asks paired_cpu() for a floor and a case.
#pragma once

#include "bound.h"
#include "one_cpu.h"
#include "instructions.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bench {

namespace detail {

inline constexpr std::string_view kTimeFlag = "--time=";
// CPU time a timing process spends on its runs, at least.
inline constexpr double kTimedSeconds = 0.25;

inline double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One timing process of case `name`: its CPU seconds per run, or nothing
// with `why` set.
inline std::optional<double> timed_process(const std::string& name, std::string& why) {
  const std::filesystem::path log = scratch(name + ".time");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int code = spawn({self, std::string(kTimeFlag) + name}, log);
  const std::string text = read_all(log);
  std::filesystem::remove(log);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (code != 0 || end == text.c_str() || seconds <= 0) {
    why = "the timing run of " + name + " gave no time:\n" + text;
    return std::nullopt;
  }
  return seconds;
}

}  // namespace detail

// Handles "--time=CASE" (the mode paired_cpu runs this binary in): prints
// the CPU seconds of one run, and exits; nothing when this is not that mode.
inline std::optional<int> timing_mode(int argc, char** argv, const Cases& cases) {
  if (argc != 2 || !std::string_view(argv[1]).starts_with(detail::kTimeFlag)) return std::nullopt;
  const auto found = cases.find(std::string(std::string_view(argv[1]).substr(detail::kTimeFlag.size())));
  if (found == cases.end()) {
    std::fprintf(stderr, "--time=CASE, CASE one of:");
    for (const auto& [name, work] : cases) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  found->second();
  const double start = detail::cpu_seconds();
  int runs = 0;
  double spent = 0;
  do {
    found->second();
    ++runs;
    spent = detail::cpu_seconds() - start;
  } while (runs < 3 || spent < detail::kTimedSeconds);
  std::printf("%.9f\n", spent / runs);
  return 0;
}

// The CPU time of one run of `floor` and of `name`, medians of `pairs`
// turns each.
struct PairedCpu {
  double floor_s = 0, own_s = 0;
  int pairs = 0;
  // The floor's time over the case's: 1 when the case costs what its
  // floor does.
  double ratio() const { return own_s > 0 ? floor_s / own_s : 0; }
};

inline std::optional<PairedCpu> paired_cpu(const std::string& floor, const std::string& name, int pairs,
                                           std::string& why) {
  std::vector<double> floors, owns;
  const OnOneCpu one_cpu;
  for (int i = 0; i < pairs; ++i) {
    const auto f = detail::timed_process(floor, why);
    if (!f) return std::nullopt;
    const auto o = detail::timed_process(name, why);
    if (!o) return std::nullopt;
    floors.push_back(*f);
    owns.push_back(*o);
  }
  return PairedCpu{detail::median(floors), detail::median(owns), pairs};
}

// Each of `cases` ({floor, case, what they run on, the figure's label,
// whether it is bound}) timed in `pairs` turns: prints both times per run,
// `own` and `floor` naming the two, and bounds the floor's time over the
// case's at `bound` (a case not bound prints its figure for reading). False
// when a figure missed or could not be measured.
struct TimedCase {
  const char *floor, *name, *input, *label;
  bool bound = true;
};
inline bool at_least_floor_time(Bounds& bounds, const std::vector<TimedCase>& cases, const char* own,
                                const char* floor, double bound, int pairs) {
  std::printf("CPU time (user and system) of one run, median of %d paired runs, each in a process of its own, "
              "the floor and velmora's conversion in turn on one CPU, on a machine others may be using\n",
              pairs);
  bool held = true;
  for (const TimedCase& c : cases) {
    std::string why;
    const auto paired = paired_cpu(c.floor, c.name, pairs, why);
    if (!paired) {
      bounds.failed("%s", why.c_str());
      return false;
    }
    std::printf("%s: %s %.2f ms, %s %.2f ms\n", c.input, own, paired->own_s * 1e3, floor, paired->floor_s * 1e3);
    if (c.bound)
      held = bounds.at_least(c.label, paired->ratio(), bound) && held;
    else
      std::printf("%s (for reading, no bound): %.2f\n", c.label, paired->ratio());
  }
  return held;
}

}  // namespace velmora::bench
