// Instructions a piece of work costs, counted so that the figure does not
// depend on how busy the machine is: by the hardware counter (user space,
// this thread) where perf_event_open is allowed, and otherwise by callgrind
// running this same binary in its counting mode, collecting only inside
// velmora_counted_runs so that set-up and a warm-up run stay out.
//
// A benchmark names its cases, hands them to counting_mode() first thing in
// main, and asks instructions_per_run() for each.
#pragma once

#include <fcntl.h>
#include <linux/perf_event.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

// Runs `work` `runs` times; callgrind collects only inside this function.
extern "C" __attribute__((noinline)) inline void velmora_counted_runs(const std::function<void()>* work, int runs) {
  for (int i = 0; i < runs; ++i) (*work)();
}

namespace velmora::bench {

using Cases = std::map<std::string, std::function<void()>>;

namespace detail {

inline constexpr std::string_view kCountFlag = "--count=";

// Instructions of `runs` runs by the hardware counter, or nothing (errno
// set) where it cannot be opened.
inline std::optional<double> hardware_count(const std::function<void()>& work, int runs) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  if (fd < 0) return std::nullopt;
  ioctl(fd, PERF_EVENT_IOC_RESET, 0);
  ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  velmora_counted_runs(&work, runs);
  ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
  long long count = 0;
  const bool ok = read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
  close(fd);
  if (!ok) return std::nullopt;
  return static_cast<double>(count);
}

// Runs `argv` with its stdout and stderr in `log`; its exit code, or -1.
inline int spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file of its own in the temporary directory; a case's name may hold "/".
inline std::filesystem::path scratch(std::string name) {
  std::replace(name.begin(), name.end(), '/', '-');
  return std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()) + "-" + name);
}

// Callgrind over this binary counting `name`; the instructions collected
// (and the profile in `out`, when given), or nothing with `why` set.
inline std::optional<double> callgrind_count(const std::string& name, int runs, std::string& why,
                                             const std::filesystem::path& out = "/dev/null") {
  const std::filesystem::path log = scratch(name + ".log");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int code = spawn({"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.string(),
                          "--toggle-collect=velmora_counted_runs", self,
                          std::string(kCountFlag) + name + ":" + std::to_string(runs)},
                         log);
  const std::string text = read_all(log);
  std::filesystem::remove(log);
  if (code == -1 || code == 127) {
    why = "valgrind, which counts them where the hardware counter cannot, does not run here";
    return std::nullopt;
  }
  const std::size_t at = text.find("Collected :");
  if (code != 0 || at == std::string::npos) {
    why = "callgrind gave no count for " + name + ":\n" + text;
    return std::nullopt;
  }
  std::string digits;
  for (std::size_t i = at + 11; i < text.size() && text[i] != '\n'; ++i)
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
  return std::strtod(digits.c_str(), nullptr);
}

}  // namespace detail

// Handles "--count=CASE:RUNS" (the mode callgrind runs this binary in): one
// warm-up run, then RUNS counted ones; the exit code, or nothing when this
// is not that mode.
inline std::optional<int> counting_mode(int argc, char** argv, const Cases& cases) {
  if (argc != 2 || !std::string_view(argv[1]).starts_with(detail::kCountFlag)) return std::nullopt;
  const std::string arg(std::string_view(argv[1]).substr(detail::kCountFlag.size()));
  const std::size_t colon = arg.find(':');
  const auto found = cases.find(arg.substr(0, colon));
  const int runs = colon == std::string::npos ? 1 : std::atoi(arg.c_str() + colon + 1);
  if (found == cases.end() || runs < 1) {
    std::fprintf(stderr, "--count=CASE:RUNS, CASE one of:");
    for (const auto& [name, work] : cases) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  found->second();
  velmora_counted_runs(&found->second, runs);
  return 0;
}

// Where counts come from in this run, for the report.
inline std::string counting_source() {
  const std::function<void()> nothing = [] {};
  errno = 0;
  if (detail::hardware_count(nothing, 1)) return "the hardware counter";
  return std::string("callgrind (perf_event_open: ") + std::strerror(errno) + ")";
}

// Instructions of one run of case `name`, or nothing with `why` set.
inline std::optional<double> instructions_per_run(const Cases& cases, const std::string& name, int runs,
                                                  std::string& why) {
  const auto found = cases.find(name);
  if (found == cases.end()) {
    why = "no case " + name;
    return std::nullopt;
  }
  found->second();  // warm-up, as in counting mode
  std::optional<double> count = detail::hardware_count(found->second, runs);
  if (!count) count = detail::callgrind_count(name, runs, why);
  if (!count) return std::nullopt;
  return *count / runs;
}

namespace detail {

// A function as callgrind_annotate names it, short: no parameter list, no
// file, and only the last part of its object's path.
inline std::string short_function(std::string name) {
  std::string object;
  if (const std::size_t open = name.rfind(" ["); open != std::string::npos) {
    const std::size_t slash = name.rfind('/');
    object = " [" + name.substr(slash != std::string::npos && slash > open ? slash + 1 : open + 2);
    name.resize(open);
  }
  // A recursive call's cycle ("'2") is the same function.
  if (const std::size_t tick = name.rfind('\''); tick != std::string::npos &&
      name.find_first_not_of("0123456789", tick + 1) == std::string::npos)
    name.resize(tick);
  if (name.ends_with(" const")) name.resize(name.size() - 6);
  if (name.ends_with(")")) {
    int depth = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
      depth += name[i] == ')' ? 1 : name[i] == '(' ? -1 : 0;
      if (depth == 0) {
        name.resize(i);
        break;
      }
    }
  }
  for (std::size_t at; (at = name.find("[abi:cxx11]")) != std::string::npos;) name.erase(at, 11);
  for (std::size_t at; (at = name.find("(anonymous namespace)")) != std::string::npos;) name.replace(at, 21, "(anon)");
  return name + object;
}

inline std::string without_object(const std::string& name) {
  const std::size_t open = name.rfind(" [");
  return open == std::string::npos ? name : name.substr(0, open);
}

// Each function of a callgrind_annotate listing (by its short name, without
// its object) with its instructions and its name as shown, and the total in
// `total`. A function has a line for each file it was inlined from and for
// each recursion cycle: its own instructions add up, its inclusive ones are
// the largest (the others are part of it).
inline std::map<std::string, std::pair<double, std::string>> function_counts(const std::string& listing,
                                                                             bool inclusive, double& total) {
  std::istringstream lines(listing);
  total = 0;
  std::map<std::string, std::pair<double, std::string>> by_name;  // count, name with object
  for (std::string line; std::getline(lines, line);) {
    // "COUNT (SHARE%)  FILE:FUNCTION [OBJECT]"
    std::size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[i]))) continue;
    std::string digits;
    for (; i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ','); ++i)
      if (line[i] != ',') digits += line[i];
    const double count = std::strtod(digits.c_str(), nullptr);
    const std::size_t paren = line.find(')', i);
    if (paren == std::string::npos) continue;
    if (line.find("PROGRAM TOTALS", paren) != std::string::npos) {
      total = count;
      continue;
    }
    const std::size_t colon = line.find(':', paren);
    if (colon == std::string::npos) continue;
    const std::string name = short_function(line.substr(colon + 1));
    auto& [sum, shown] = by_name[without_object(name)];
    sum = inclusive ? std::max(sum, count) : sum + count;
    if (shown.size() < name.size()) shown = name;
  }
  return by_name;
}

// Those functions with their share of the total, largest first.
inline std::vector<std::pair<double, std::string>> ranked(
    const std::map<std::string, std::pair<double, std::string>>& by_name, double total) {
  std::vector<std::pair<double, std::string>> out;
  if (total <= 0) return out;
  for (const auto& [name, entry] : by_name) out.emplace_back(100.0 * entry.first / total, entry.second);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// The profile callgrind wrote to `out`, by function: inclusive instructions
// when `inclusive`, else their own; the total in `total` (0 when
// callgrind_annotate gave nothing).
inline std::map<std::string, std::pair<double, std::string>> annotated(const std::filesystem::path& out,
                                                                       bool inclusive, double& total) {
  const std::filesystem::path log = std::filesystem::path(out.string() + ".annotate");
  spawn({"callgrind_annotate", std::string("--inclusive=") + (inclusive ? "yes" : "no"), "--threshold=100",
         "--auto=no", out.string()},
        log);
  auto counts = function_counts(read_all(log), inclusive, total);
  std::filesystem::remove(log);
  return counts;
}

// The functions (short names, as function_counts gives them) that call
// `callee` directly or through others, from callgrind_annotate --tree=caller
// of the profile at `out`: a block of lines "< CALLER (COUNTx)" above the
// line "* FUNCTION" it calls.
inline std::set<std::string> callers_of(const std::filesystem::path& out, std::string_view callee) {
  const std::filesystem::path log = std::filesystem::path(out.string() + ".callers");
  spawn({"callgrind_annotate", "--inclusive=yes", "--tree=caller", "--threshold=100", "--auto=no", out.string()}, log);
  std::istringstream lines(read_all(log));
  std::filesystem::remove(log);
  auto name_of = [](const std::string& line, std::size_t mark) {
    std::string name = line.substr(line.find_first_not_of(' ', mark + 1));
    const std::size_t colon = name.find(':');
    name = colon == std::string::npos ? name : name.substr(colon + 1);
    // A caller's line ends in its call count, before its object.
    const std::size_t object = name.rfind(" [");
    const std::size_t count = name.rfind(" (", object);
    if (count != std::string::npos && name.compare(object == std::string::npos ? name.size() - 2 : object - 2, 2, "x)") == 0)
      name.erase(count, (object == std::string::npos ? name.size() : object) - count);
    return without_object(short_function(name));
  };
  std::map<std::string, std::set<std::string>> calling;  // function: its callers
  std::vector<std::string> block;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(' ') == std::string::npos) {
      block.clear();
      continue;
    }
    const std::size_t percent = line.find("%)");
    if (percent == std::string::npos) continue;
    const std::size_t mark = line.find_first_not_of(' ', percent + 2);
    if (mark == std::string::npos) continue;
    if (line[mark] == '<') block.push_back(name_of(line, mark));
    if (line[mark] == '*') {
      auto& callers = calling[name_of(line, mark)];
      callers.insert(block.begin(), block.end());
      block.clear();
    }
  }
  std::set<std::string> found;
  std::vector<std::string> todo;
  for (const auto& [function, callers] : calling)
    if (function.find(callee) != std::string::npos) todo.push_back(function);
  while (!todo.empty()) {
    const std::string function = todo.back();
    todo.pop_back();
    for (const std::string& caller : calling[function])
      if (found.insert(caller).second) todo.push_back(caller);
  }
  return found;
}

}  // namespace detail

// Prints the `top` functions of case `name` by their own instructions and by
// their inclusive ones, from callgrind: what holds a figure back.
// The functions of the callgrind profile at `out` with their share of all
// its instructions (inclusive ones when `inclusive`), largest first.
inline std::vector<std::pair<double, std::string>> profile_shares(const std::filesystem::path& out, bool inclusive) {
  // The counts first: the total is set as they are read, and the arguments
  // of one call are evaluated in no set order.
  double total = 0;
  const auto counts = detail::annotated(out, inclusive, total);
  return detail::ranked(counts, total);
}

inline void print_profile(const std::string& name, int runs, int top) {
  const std::filesystem::path out = detail::scratch(name + ".callgrind");
  std::string why;
  if (!detail::callgrind_count(name, runs, why, out)) {
    std::printf("  no profile of %s: %s\n", name.c_str(), why.c_str());
    return;
  }
  for (const bool inclusive : {false, true}) {
    const auto listed = profile_shares(out, inclusive);
    std::printf("  %s, top functions by %s instructions (share of all):\n", name.c_str(),
                inclusive ? "inclusive" : "self");
    int shown = 0;
    for (const auto& [share, function] : listed) {
      if (shown == top) break;
      // The frames that run the case hold all of it and say nothing.
      if (inclusive && share > 99.0) continue;
      std::printf("    %5.1f %%  %s\n", share, function.c_str());
      ++shown;
    }
  }
  std::filesystem::remove(out);
}

}  // namespace velmora::bench
