// What a `pull space` costs, the real binary against the fake server on
// 127.0.0.1:
//  - the requests a 1,000-page pull sends, downloads apart (bound 1,100 for
//    the rest): a few pages hold attachments, one more of them than the
//    listing's window shows;
//  - its flushes: fsync, fdatasync and syncfs calls counted by a preloaded
//    library, and the wall time of the same pull with them made no-ops
//    (bound: at most 1.3 times as long with them, medians of three runs);
//  - how it grows, from 1,000 to 4,000 pages of about 5 KB of Markdown each,
//    linking to each other: the instructions of a pull counted by callgrind
//    (bound: at most 4.2 times as many for 4 times the pages), and the
//    function whose inclusive instructions grow the most, of those holding
//    at least kProfiledShare of the larger pull's (bound: the same). The
//    allocator's functions are printed beside it, as their cost per call
//    rises with the size of the heap whatever calls them; those waiting for
//    reads in flight are left out, as their counts take in the reads the
//    waiting thread happened to run itself. Then the CPU time (user and
//    system) of pulls of both sizes in turn, medians of five pairs (bound:
//    at most 4.2 times as much for 4 times the pages), and the peak memory
//    of the least of those runs (bound: at most 10 KiB more for each page
//    more).
//  - the CPU time of a whole-process pull of 1,000 linked pages beside its
//    floor, libxml2's tree of the same pages' storage and cmark-gfm over
//    their Markdown, timed in a process of its own (this binary in its
//    timing mode, see cpu_time.h), in turns on one CPU, medians of five
//    pairs (bound: the floor at least 0.3 of the pull).
// With "growth" only the growth is measured. Exits non-zero when a figure
// misses its bound.
#include "bound.h"
#include "cpu_time.h"
#include "floors.h"
#include "instructions.h"
#include "linked_space.h"
#include "one_cpu.h"
#include "pulled_space.h"
#include "space_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

struct Flushes {
  unsigned long fsync = 0, fdatasync = 0, syncfs = 0;
};

struct Run {
  velmora::bench::Usage usage;
  Flushes flushes;
};

Run pull_once(const FakeConfluence& site, const fs::path& home, bool flushing) {
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path log = home / "flushes.txt";
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + FLUSH_COUNTER, "VELMORA_BENCH_FLUSH_LOG=" + log.string(),
                                  std::string("VELMORA_BENCH_NO_FLUSH=") + (flushing ? "0" : "1")};
  Run run;
  run.usage = velmora::bench::run_velmora(home, site.url(), {"pull", "space", "DEV", (home / "docs").string()}, env);
  std::ifstream in(log);
  in >> run.flushes.fsync >> run.flushes.fdatasync >> run.flushes.syncfs;
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Timed {
  bool ok = true;
  // Medians of the runs.
  double cpu_s = 0, user_s = 0;
  // The least of the runs.
  long max_rss_kb = 0;
};

// Pulls of spaces of `small` and `large` linked pages, `pairs` times each,
// in turn (small, large, small, ...) so that a machine busy with other work
// weighs on both alike, and on one CPU.
std::pair<Timed, Timed> pull_linked(std::size_t small, std::size_t large, int pairs) {
  FakeConfluence small_site, large_site;
  velmora::bench::fill_linked_space(small_site, small);
  velmora::bench::fill_linked_space(large_site, large);
  const fs::path home = fs::temp_directory_path() / ("velmora-bench-pull-growth-" + std::to_string(::getpid()));
  Timed timed[2];
  std::vector<double> cpu[2], user[2];
  const velmora::bench::OnOneCpu one_cpu;
  for (int r = 0; r < pairs; ++r) {
    for (int which = 0; which < 2; ++which) {
      fs::remove_all(home);
      fs::create_directories(home);
      const velmora::bench::Usage usage = velmora::bench::run_velmora(
          home, (which == 0 ? small_site : large_site).url(), {"pull", "space", "DEV", (home / "docs").string()});
      Timed& t = timed[which];
      if (usage.code != 0) t.ok = false;
      cpu[which].push_back(usage.cpu_s);
      user[which].push_back(usage.user_s);
      if (r == 0 || usage.max_rss_kb < t.max_rss_kb) t.max_rss_kb = usage.max_rss_kb;
    }
  }
  for (int which = 0; which < 2; ++which) {
    timed[which].cpu_s = median(cpu[which]);
    timed[which].user_s = median(user[which]);
  }
  fs::remove_all(home);
  return {timed[0], timed[1]};
}

// A function that holds less of a pull than this is left out of the growth
// figure: the one-off work of start-up, per-page bookkeeping and the like
// move it by little and from run to run.
constexpr double kProfiledShare = 0.01;

// malloc and its kin: their inclusive instructions count each call's search
// of a heap that is larger in a larger pull.
bool allocator_function(const std::string& name) {
  for (const char* own : {"malloc", "free", "realloc", "calloc", "cfree", "_int_malloc", "_int_free", "_int_realloc",
                          "malloc_consolidate"})
    if (name == own) return true;
  return name.starts_with("operator new") || name.starts_with("operator delete");
}

// A function's name as printed: the standard library's longest spellings
// shortened.
std::string shown(std::string name) {
  const std::pair<std::string_view, std::string_view> shorter[] = {
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"},
      {"std::basic_string_view<char, std::char_traits<char> >", "std::string_view"},
      {"std::filesystem::__cxx11::path", "std::filesystem::path"}};
  for (const auto& [from, to] : shorter)
    for (std::size_t at; (at = name.find(from)) != std::string::npos;) name.replace(at, from.size(), to);
  if (name.size() > 160) name = name.substr(0, 157) + "...";
  return name;
}

struct Profile {
  bool ok = false;
  double total = 0;
  std::map<std::string, std::pair<double, std::string>> inclusive;  // by function
  // The functions that wait for reads in flight: the waiting thread runs
  // some of them itself, and which ones differs from run to run, so their
  // inclusive counts do too (each read's own count does not).
  std::set<std::string> waiting;
};

// One pull of a space of `pages` linked pages under callgrind.
Profile profile_linked(std::size_t pages) {
  FakeConfluence site;
  velmora::bench::fill_linked_space(site, pages);
  const fs::path home =
      fs::temp_directory_path() / ("velmora-bench-pull-profile-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path out = home / "callgrind.out";
  Profile profile;
  const velmora::bench::Usage usage =
      velmora::bench::run_velmora(home, site.url(), {"pull", "space", "DEV", (home / "docs").string()}, {},
                                  {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.string()});
  if (usage.code == 0) {
    profile.inclusive = velmora::bench::detail::annotated(out, true, profile.total);
    profile.waiting = velmora::bench::detail::callers_of(out, "TaskGroup::wait");
    // The pool's threads run the rest: the same reads, counted the other way.
    for (const std::string& worker : velmora::bench::detail::callers_of(out, "Pool::start_workers()::"))
      profile.waiting.insert(worker);
    // The waits themselves too: a waiting thread runs reads of the pool.
    for (const auto& [name, entry] : profile.inclusive)
      if (name.find("Pool::start_workers()::") != std::string::npos || name.ends_with("TaskGroup::wait") ||
          name.ends_with("Pool::wait"))
        profile.waiting.insert(name);
    profile.ok = profile.total > 0;
  }
  // Kept for a closer look where VELMORA_BENCH_PROFILES names a directory.
  if (const char* keep = std::getenv("VELMORA_BENCH_PROFILES"); keep != nullptr && *keep != '\0') {
    std::error_code ec;
    fs::copy_file(out, fs::path(keep) / ("pull-" + std::to_string(pages) + ".callgrind"),
                  fs::copy_options::overwrite_existing, ec);
  }
  fs::remove_all(home);
  return profile;
}

struct Growth {
  double ratio = 0;
  std::string function;
  bool allocator = false;
  bool waiting = false;
};

// The functions holding at least kProfiledShare of `large`, by how much
// their inclusive instructions grow from `small` to `large`, most first.
std::vector<Growth> growths(const Profile& small, const Profile& large) {
  std::vector<Growth> out;
  for (const auto& [name, entry] : large.inclusive) {
    if (entry.first < kProfiledShare * large.total) continue;
    const auto before = small.inclusive.find(name);
    const double ratio = before == small.inclusive.end() || before->second.first <= 0
                             ? entry.first
                             : entry.first / before->second.first;
    out.push_back({ratio, entry.second, allocator_function(name),
                   small.waiting.count(name) != 0 || large.waiting.count(name) != 0});
  }
  std::sort(out.begin(), out.end(), [](const Growth& a, const Growth& b) { return a.ratio > b.ratio; });
  return out;
}

// The requests and flushes of a pull of 1,000 pages with a few attachments.
void measure_requests_and_flushes(velmora::bench::Bounds& bounds) {
  FakeConfluence site;
  const std::vector<std::string> ids = velmora::bench::fill_space(site, 1000);
  std::size_t attachments = 0;
  for (std::size_t i = 0; i < 10; ++i)
    for (int a = 0; a < 2; ++a, ++attachments)
      site.add_attachment(ids[i * 97], "file" + std::to_string(a) + ".txt", "bytes " + std::to_string(i));
  for (int a = 0; a < 30; ++a, ++attachments)
    site.add_attachment(ids[500], "many" + std::to_string(a) + ".txt", "bytes");

  const fs::path home = fs::temp_directory_path() / ("velmora-bench-pull-cost-" + std::to_string(::getpid()));
  site.clear_requests();
  const Run first = pull_once(site, home, true);
  std::size_t downloads = 0;
  const auto requests = site.requests();
  for (const auto& r : requests)
    if (r.path.find("/download/") != std::string::npos) ++downloads;
  const std::size_t others = requests.size() - downloads;
  std::printf("pull 1,000 pages, %zu attachments: %zu requests, %zu of them downloads\n", attachments,
              requests.size(), downloads);
  bounds.at_most("pull 1,000 pages, requests but downloads", static_cast<double>(others), 1100, "", 0);
  std::printf("flushes: %lu fsync, %lu fdatasync, %lu syncfs\n", first.flushes.fsync, first.flushes.fdatasync,
              first.flushes.syncfs);
  if (first.usage.code != 0) bounds.failed("the first pull failed");

  std::vector<double> with, without;
  for (int i = 0; i < 3; ++i) {
    const Run flushed = pull_once(site, home, true);
    const Run unflushed = pull_once(site, home, false);
    if (flushed.usage.code != 0 || unflushed.usage.code != 0) bounds.failed("a timed pull failed");
    with.push_back(flushed.usage.wall_s);
    without.push_back(unflushed.usage.wall_s);
  }
  const double ratio = median(without) > 0 ? median(with) / median(without) : 0;
  std::printf("wall time with flushes %.2f s, without %.2f s\n", median(with), median(without));
  bounds.at_most("pull wall, with flushes over without", ratio, 1.3);
  fs::remove_all(home);
}

constexpr std::size_t kFloorPages = 1000;

// The floor of a pull of kFloorPages linked pages: libxml2 building its tree
// of each page's storage and cmark-gfm reading the Markdown pull writes of
// it, the least a proving pull does.
const velmora::bench::Cases& floor_cases() {
  struct Floor {
    std::vector<std::string> for_libxml, markdown;
  };
  static const velmora::bench::Cases cases = {{"floor-linked", [] {
    static const Floor floor = [] {
      const std::vector<std::string> bodies = velmora::bench::linked_bodies(kFloorPages);
      const velmora::bench::PulledSpace space("DEV", velmora::bench::generated_pages(bodies));
      return Floor{velmora::bench::for_libxml(bodies), space.markdown()};
    }();
    velmora::bench::libxml_into_tree(floor.for_libxml);
    velmora::bench::cmark_each(floor.markdown);
  }}};
  return cases;
}

// A whole-process pull of kFloorPages linked pages beside its floor, each
// in a process of its own, in turns on one CPU.
void measure_against_floor(velmora::bench::Bounds& bounds) {
  FakeConfluence site;
  velmora::bench::fill_linked_space(site, kFloorPages);
  const fs::path home = fs::temp_directory_path() / ("velmora-bench-pull-floor-" + std::to_string(::getpid()));
  constexpr int kPairs = 5;
  std::vector<double> floor_s, pull_s, pull_user_s;
  {
    const velmora::bench::OnOneCpu one_cpu;
    for (int r = 0; r < kPairs; ++r) {
      std::string why;
      const std::optional<double> floor = velmora::bench::detail::timed_process("floor-linked", why);
      if (!floor) {
        bounds.failed("%s", why.c_str());
        return;
      }
      floor_s.push_back(*floor);
      fs::remove_all(home);
      fs::create_directories(home);
      const velmora::bench::Usage usage =
          velmora::bench::run_velmora(home, site.url(), {"pull", "space", "DEV", (home / "docs").string()});
      if (usage.code != 0) {
        bounds.failed("a pull of linked pages failed");
        return;
      }
      pull_s.push_back(usage.cpu_s);
      pull_user_s.push_back(usage.user_s);
    }
  }
  fs::remove_all(home);
  const double floor = median(floor_s), pull = median(pull_s);
  std::printf("pull of 1,000 linked pages, the whole process: %.3f s CPU (%.3f s user); its floor (libxml2's tree of "
              "the storage, cmark-gfm over the Markdown, in a process of its own) %.3f s; medians of %d pairs on one "
              "CPU\n",
              pull, median(pull_user_s), floor, kPairs);
  bounds.at_least("whole-process pull, CPU time: its floor over it", pull > 0 ? floor / pull : 0, 0.3);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = velmora::bench::timing_mode(argc, argv, floor_cases())) return *code;
  velmora::bench::Bounds bounds;
  if (argc != 2 || std::string(argv[1]) != "growth") {
    measure_requests_and_flushes(bounds);
    measure_against_floor(bounds);
  }
  constexpr int kPairs = 5;
  const auto [small, large] = pull_linked(1000, 4000, kPairs);
  if (!small.ok || !large.ok) bounds.failed("a pull of linked pages failed");
  std::printf("pull of linked pages, about 5 KB of Markdown each, CPU time medians of %d paired runs on a machine "
              "others may be using:\n  1,000 pages %.2f s CPU (%.2f s user), %.1f MiB peak; 4,000 pages %.2f s "
              "(%.2f s user), %.1f MiB\n",
              kPairs, small.cpu_s, small.user_s, small.max_rss_kb / 1024.0, large.cpu_s, large.user_s,
              large.max_rss_kb / 1024.0);
  bounds.at_most("pull CPU time, 4,000 pages over 1,000", small.cpu_s > 0 ? large.cpu_s / small.cpu_s : 0, 4.2);
  std::printf("  (user CPU alone: %.2f times)\n", small.user_s > 0 ? large.user_s / small.user_s : 0);
  bounds.at_most("pull peak memory, more for each page more",
                 static_cast<double>(large.max_rss_kb - small.max_rss_kb) / 3000.0, 10, "KiB", 1);

  const Profile counted_small = profile_linked(1000);
  const Profile counted_large = profile_linked(4000);
  if (!counted_small.ok || !counted_large.ok) {
    bounds.failed("callgrind gave no profile of a pull of linked pages");
    return bounds.status();
  }
  std::printf("instructions of the same pulls (callgrind): 1,000 pages %.3f G, 4,000 pages %.3f G\n",
              counted_small.total / 1e9, counted_large.total / 1e9);
  bounds.at_most("pull instructions, 4,000 pages over 1,000", counted_large.total / counted_small.total, 4.2);
  const std::vector<Growth> grown = growths(counted_small, counted_large);
  std::printf("functions growing the most, of those over %.0f %% of the larger pull (inclusive, 4,000 over 1,000):\n",
              100 * kProfiledShare);
  std::string allocator;
  double most = 0;
  int listed = 0, waiting = 0;
  for (const Growth& g : grown) {
    if (g.waiting) {
      ++waiting;
      continue;
    }
    if (g.allocator) {
      allocator += (allocator.empty() ? "" : ", ") + shown(g.function) + " " + std::to_string(g.ratio).substr(0, 4);
      continue;
    }
    most = std::max(most, g.ratio);
    if (listed++ < 6) std::printf("  %5.2f  %s\n", g.ratio, shown(g.function).c_str());
  }
  if (!allocator.empty()) std::printf("  the allocator, beside them: %s\n", allocator.c_str());
  std::printf("  (left out: %d that wait for reads in flight or run them on the pool's threads, whose counts take in\n"
              "  the reads each thread happened to run)\n",
              waiting);
  bounds.at_most("largest growth of one function", most, 4.2);
  return bounds.status();
}
