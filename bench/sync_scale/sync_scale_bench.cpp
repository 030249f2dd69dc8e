// Figures of the sync commands as spaces grow, the real binary against the
// fake server on 127.0.0.1 (the fake runs in this process, so the child's
// resource use is the program's own):
//  - pull of 1,000 and 4,000 pages with realistic bodies: CPU of the larger
//    within 5x of the smaller;
//  - pull of 1,000 pages with 20 ms added to every request: wall time at
//    most 0.4 of (requests x 20 ms);
//  - apply of one edit on a space with attachments: requests, and GETs
//    repeated with no write between them (0 expected);
//  - peak memory of a 10,000-page pull (under 200 MB expected), and of a
//    plan of the tree it wrote (at most the pull's).
// Exits non-zero when a figure misses its bound. Figures on a shared
// machine are noisy.
#include "bound.h"
#include "space_run.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace velmora::testing;
using velmora::bench::fill_space;
using velmora::bench::Usage;
namespace fs = std::filesystem;

namespace {

Usage run(const fs::path& home, const std::string& site, const std::vector<std::string>& args) {
  return velmora::bench::run_velmora(home, site, args);
}

struct PullFigure {
  Usage usage;
  std::size_t requests = 0;
};

// With `plan`, the tree pulled is planned too, and its figures are there.
PullFigure pull(std::size_t pages, std::chrono::milliseconds latency, Usage* plan = nullptr) {
  FakeConfluence site;
  fill_space(site, pages);
  FakeOptions options = site.options();
  options.latency = latency;
  site.set_options(options);
  const fs::path home = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  site.clear_requests();
  PullFigure figure;
  figure.usage = run(home, site.url(), {"pull", "space", "DEV", (home / "docs").string()});
  figure.requests = site.requests().size();
  if (plan != nullptr) *plan = run(home, site.url(), {"plan", (home / "docs").string()});
  fs::remove_all(home);
  return figure;
}

}  // namespace

int main() {
  velmora::bench::Bounds bounds;

  const PullFigure small = pull(1000, std::chrono::milliseconds(0));
  const PullFigure large = pull(4000, std::chrono::milliseconds(0));
  const double ratio = small.usage.cpu_s > 0 ? large.usage.cpu_s / small.usage.cpu_s : 0;
  std::printf("pull 1,000 pages: CPU %.2f s, wall %.2f s, %zu requests\n", small.usage.cpu_s, small.usage.wall_s,
              small.requests);
  std::printf("pull 4,000 pages: CPU %.2f s, wall %.2f s, %zu requests\n", large.usage.cpu_s, large.usage.wall_s,
              large.requests);
  if (small.usage.code != 0 || large.usage.code != 0) bounds.failed("a pull of 1,000 or 4,000 pages failed");
  bounds.at_most("pull CPU, 4,000 pages over 1,000", ratio, 5);

  const PullFigure slow = pull(1000, std::chrono::milliseconds(20));
  const double serial_s = static_cast<double>(slow.requests) * 0.020;
  const double share = slow.usage.wall_s / serial_s;
  std::printf("pull 1,000 pages, 20 ms per request: wall %.2f s for %zu requests (%.2f s one after the other)\n",
              slow.usage.wall_s, slow.requests, serial_s);
  if (slow.usage.code != 0) bounds.failed("the pull with 20 ms per request failed");
  bounds.at_most("pull wall, 20 ms a request, over them in turn", share, 0.4);

  {
    FakeConfluence site;
    fill_space(site, 25);
    std::vector<std::string> ids;
    site.edit([&](auto& contents, auto&) {
      for (const auto& [id, c] : contents)
        if (c.type == "page") ids.push_back(id);
    });
    for (std::size_t i = 0; i < 12; ++i) site.add_attachment(ids[i], "file" + std::to_string(i) + ".txt", "bytes");
    const fs::path home = fs::temp_directory_path() / ("velmora-bench-apply-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path docs = home / "docs";
    const Usage pulled = run(home, site.url(), {"pull", "space", "DEV", docs.string()});
    // One edit: a line appended to the first page's body.
    fs::path first;
    for (const auto& e : fs::recursive_directory_iterator(docs))
      if (e.path().filename() == "index.md" && (first.empty() || e.path() < first)) first = e.path();
    std::ofstream(first, std::ios::app) << "\nOne more line.\n";
    site.clear_requests();
    const Usage applied = run(home, site.url(), {"apply", docs.string()});
    std::set<std::string> seen;
    std::size_t repeated = 0, downloads = 0;
    std::map<std::string, int> download_counts;
    for (const auto& r : site.requests()) {
      if (r.method != "GET") {
        seen.clear();
        continue;
      }
      if (r.target.find("/download/") != std::string::npos) ++downloads;
      if (!seen.insert(r.target).second) ++repeated;
    }
    std::printf("apply of one edit, 25 pages with 12 attachments: %zu requests, %zu downloads\n",
                site.requests().size(), downloads);
    if (pulled.code != 0 || applied.code != 0) bounds.failed("the pull or the apply of 25 pages failed");
    bounds.at_most("apply, GETs repeated with no write between", static_cast<double>(repeated), 0, "", 0);
    fs::remove_all(home);
  }

  Usage plan;
  const PullFigure huge = pull(10000, std::chrono::milliseconds(0), &plan);
  std::printf("pull 10,000 pages: CPU %.2f s, wall %.2f s, peak %.1f MiB\n", huge.usage.cpu_s, huge.usage.wall_s,
              huge.usage.max_rss_kb / 1024.0);
  std::printf("plan of the tree it wrote: CPU %.2f s, wall %.2f s, peak %.1f MiB\n", plan.cpu_s, plan.wall_s,
              plan.max_rss_kb / 1024.0);
  if (huge.usage.code != 0) bounds.failed("the pull of 10,000 pages failed");
  if (plan.code != 0) bounds.failed("the plan of 10,000 pages failed");
  bounds.at_most("pull 10,000 pages, peak memory", static_cast<double>(huge.usage.max_rss_mb), 200, "MB", 0);
  bounds.at_most("plan 10,000 pages, peak memory over the pull's",
                 huge.usage.max_rss_kb > 0 ? static_cast<double>(plan.max_rss_kb) / huge.usage.max_rss_kb : 0, 1);
  return bounds.status();
}
