// What a `pull space` costs, the real binary against the fake server on
// 127.0.0.1:
//  - the requests a 1,000-page pull sends, downloads apart (bound 1,100 for
//    the rest): a few pages hold attachments, one more of them than the
//    listing's window shows;
//  - its flushes: fsync, fdatasync and syncfs calls counted by a preloaded
//    library, and the wall time of the same pull with them made no-ops
//    (bound: at most 1.3 times as long with them, medians of three runs);
//  - how it grows: user CPU and peak memory of pulls of 1,000 and 4,000
//    pages of about 5 KB of Markdown each, linking to each other, the least
//    of three runs each (bounds: at most 4.2 times the CPU for 4 times the
//    pages; at most 10 KiB more peak memory for each page more).
// Exits non-zero when a figure misses its bound. Figures on a shared
// machine are noisy.
#include "bound.h"
#include "linked_space.h"
#include "space_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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

struct Growth {
  bool ok = true;
  // The least of the runs.
  double user_s = 0;
  long max_rss_kb = 0;
};

// Pulls of a space of `pages` linked pages, `runs` times.
Growth pull_linked(std::size_t pages, int runs) {
  FakeConfluence site;
  velmora::bench::fill_linked_space(site, pages);
  const fs::path home = fs::temp_directory_path() / ("velmora-bench-pull-growth-" + std::to_string(::getpid()));
  Growth growth;
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(home);
    fs::create_directories(home);
    const velmora::bench::Usage usage =
        velmora::bench::run_velmora(home, site.url(), {"pull", "space", "DEV", (home / "docs").string()});
    if (usage.code != 0) growth.ok = false;
    if (r == 0 || usage.user_s < growth.user_s) growth.user_s = usage.user_s;
    if (r == 0 || usage.max_rss_kb < growth.max_rss_kb) growth.max_rss_kb = usage.max_rss_kb;
  }
  fs::remove_all(home);
  return growth;
}

}  // namespace

int main() {
  velmora::bench::Bounds bounds;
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

  const Growth small = pull_linked(1000, 3);
  const Growth large = pull_linked(4000, 3);
  if (!small.ok || !large.ok) bounds.failed("a pull of linked pages failed");
  std::printf("pull of linked pages, about 5 KB of Markdown each: 1,000 pages %.2f s user CPU, %.1f MiB peak; "
              "4,000 pages %.2f s, %.1f MiB\n",
              small.user_s, small.max_rss_kb / 1024.0, large.user_s, large.max_rss_kb / 1024.0);
  bounds.at_most("pull CPU, 4,000 pages over 1,000", small.user_s > 0 ? large.user_s / small.user_s : 0, 4.2);
  bounds.at_most("pull peak memory, more for each page more",
                 static_cast<double>(large.max_rss_kb - small.max_rss_kb) / 3000.0, 10, "KiB", 1);
  return bounds.status();
}
