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
//    plan of the tree it wrote (at most the pull's), also where titles are
//    as long as real spaces give (40 to 80 characters) five levels deep;
//  - plan of 1,000 and 10,000 pages beside reading every index.md and
//    .velmora.json of the tree (`find DIR ( -name index.md -o -name
//    .velmora.json ) -exec cat {} +`): CPU time (user and system) at most
//    1.5 times as much, medians of paired runs on one CPU, instructions
//    (callgrind, the reading's in find and cat) printed beside.
// With "plan" only the last two are measured. VELMORA_BENCH_TREES, naming a
// directory, keeps a copy of each tree planned there. Exits non-zero when a
// figure misses its bound. Figures on a shared machine are noisy.
#include "bound.h"
#include "one_cpu.h"
#include "space_run.h"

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
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora::testing;
using velmora::bench::fill_space;
using velmora::bench::Usage;
namespace fs = std::filesystem;

namespace {

Usage run(const fs::path& home, const std::string& site, const std::vector<std::string>& args,
          const std::vector<std::string>& launcher = {}) {
  return velmora::bench::run_velmora(home, site, args, {}, launcher);
}

// A space's shape: how many pages, and whether their titles are as long as
// real spaces give, five levels deep.
struct Shape {
  std::size_t pages = 0;
  bool long_titles = false;
  std::string name() const {
    return std::to_string(pages) + " pages" + (long_titles ? ", titles of 40 to 80 characters five levels deep" : "");
  }
};

// A title of 40 to 80 characters, words as a real space's titles hold.
std::string long_title(std::size_t i) {
  static constexpr const char* kWords[] = {"Quarterly", "platform", "migration", "runbook",   "for",
                                           "the",       "payments", "service",   "and",       "its",
                                           "regional",  "failover", "checks",    "onboarding", "guide",
                                           "architecture", "decision", "record", "incident",  "review"};
  const std::size_t want = 40 + (i * 37) % 41;
  std::string title = "Page " + std::to_string(i);
  for (std::size_t w = i; title.size() < want; w = w * 7 + 3) title += std::string(" ") + kWords[w % 20];
  title.resize(want);
  while (title.back() == ' ') title.pop_back();
  return title;
}

void fill(FakeConfluence& site, const Shape& shape) {
  if (!shape.long_titles) {
    fill_space(site, shape.pages);
    return;
  }
  // As many children a page as five levels need to hold them all.
  std::size_t children = 1;
  for (;; ++children) {
    std::size_t held = 0, level = 1;
    for (int depth = 0; depth < 5; ++depth, level *= children) held += level;
    if (held >= shape.pages) break;
  }
  site.add_space("DEV", "Development");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < shape.pages; ++i) {
    std::optional<std::string> parent;
    if (i > 0) parent = ids[(i - 1) / children];
    ids.push_back(site.add_page("DEV", long_title(i), velmora::bench::realistic_body(i, ids), parent));
  }
}

struct PullFigure {
  Usage usage;
  std::size_t requests = 0;
};

// Pulls a space of `shape`; `then`, when given, runs on the tree pulled.
PullFigure pull(const Shape& shape, std::chrono::milliseconds latency,
                const std::function<void(const fs::path& home, const std::string& url, const fs::path& docs)>& then =
                    nullptr) {
  FakeConfluence site;
  fill(site, shape);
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
  if (then && figure.usage.code == 0) then(home, site.url(), home / "docs");
  fs::remove_all(home);
  return figure;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The floor a plan is set against: every index.md and .velmora.json of the
// tree read, as `find` and `cat` read them, into /dev/null. Under a
// `launcher` (a program by its full path, then its arguments) when given.
Usage read_the_files(const fs::path& docs, const fs::path& log, const std::vector<std::string>& launcher = {}) {
  std::vector<std::string> argv = launcher;
  for (const char* a : {"/usr/bin/find", docs.c_str(), "(", "-name", "index.md", "-o", "-name", ".velmora.json", ")",
                        "-exec", "cat", "{}", "+"})
    argv.emplace_back(a);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const Usage usage = velmora::bench::spawn_and_wait(argv, {"PATH=/usr/bin:/bin"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return usage;
}

// The instructions callgrind collected, over every process whose count is
// in `log`; 0 when it holds none.
double collected(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  double total = 0;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("Collected :");
    if (at == std::string::npos) continue;
    std::string digits;
    for (char c : line.substr(at)) if (c >= '0' && c <= '9') digits += c;
    total += std::strtod(digits.c_str(), nullptr);
  }
  return total;
}

struct PlanFigure {
  bool ok = true;
  Usage first;  // the first plan, for its peak memory
  double plan_cpu_s = 0, floor_cpu_s = 0;
  double plan_instructions = 0, floor_instructions = 0;
};

// Plan of `docs` and the reading of its files, in turn on one CPU (a plan
// and a reading first, so both find the files in the page cache).
PlanFigure plan_beside_reading(const fs::path& home, const std::string& url, const fs::path& docs, int pairs) {
  PlanFigure figure;
  const fs::path log = home / "floor.log";
  figure.first = run(home, url, {"plan", docs.string()});
  if (figure.first.code != 0 || read_the_files(docs, log).code != 0) {
    figure.ok = false;
    return figure;
  }
  std::vector<double> plans, floors;
  {
    const velmora::bench::OnOneCpu one_cpu;
    for (int i = 0; i < pairs; ++i) {
      const Usage floor = read_the_files(docs, log);
      const Usage plan = run(home, url, {"plan", docs.string()});
      if (floor.code != 0 || plan.code != 0) figure.ok = false;
      floors.push_back(floor.cpu_s);
      plans.push_back(plan.cpu_s);
    }
  }
  figure.plan_cpu_s = median(plans);
  figure.floor_cpu_s = median(floors);
  const std::string valgrind = "/usr/bin/valgrind";
  if (::access(valgrind.c_str(), X_OK) == 0) {
    run(home, url, {"plan", docs.string()}, {valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"});
    figure.plan_instructions = collected(home / "err.txt");
    read_the_files(docs, log, {valgrind, "--tool=callgrind", "--trace-children=yes", "--callgrind-out-file=/dev/null"});
    figure.floor_instructions = collected(log);
  }
  return figure;
}

// Pulls a space of `shape` and plans the tree: the plan beside the reading
// of its files (with `timed`), and its peak memory beside the pull's.
PullFigure plan_figures(velmora::bench::Bounds& bounds, const Shape& shape, bool timed) {
  constexpr int kPairs = 5;
  PlanFigure plan;
  const PullFigure pulled = pull(shape, std::chrono::milliseconds(0), [&](auto& home, auto& url, auto& docs) {
    plan = plan_beside_reading(home, url, docs, timed ? kPairs : 0);
    if (const char* keep = std::getenv("VELMORA_BENCH_TREES"); keep != nullptr && *keep != '\0') {
      std::error_code ec;
      const fs::path copy = fs::path(keep) / (std::to_string(shape.pages) + (shape.long_titles ? "-long" : ""));
      fs::remove_all(copy, ec);
      fs::copy(docs, copy, fs::copy_options::recursive, ec);
    }
  });
  const std::string what = shape.name();
  if (pulled.usage.code != 0 || !plan.ok) {
    bounds.failed("the pull or a plan of %s failed", what.c_str());
    return pulled;
  }
  std::printf("%s: pull peak %.1f MiB, plan peak %.1f MiB\n", what.c_str(), pulled.usage.max_rss_kb / 1024.0,
              plan.first.max_rss_kb / 1024.0);
  const std::string size = std::to_string(shape.pages) + (shape.long_titles ? " long" : "");
  bounds.at_most("plan " + size + ", peak memory over the pull's",
                 pulled.usage.max_rss_kb > 0 ? static_cast<double>(plan.first.max_rss_kb) / pulled.usage.max_rss_kb
                                             : 0,
                 1);
  if (!timed) return pulled;
  std::printf("  plan %.3f s CPU, reading the files %.3f s (medians of %d paired runs on one CPU); instructions: "
              "plan %.3f G, reading %.3f G (%.1f times)\n",
              plan.plan_cpu_s, plan.floor_cpu_s, kPairs, plan.plan_instructions / 1e9, plan.floor_instructions / 1e9,
              plan.floor_instructions > 0 ? plan.plan_instructions / plan.floor_instructions : 0);
  bounds.at_most("plan " + size + ", CPU time over reading the files",
                 plan.floor_cpu_s > 0 ? plan.plan_cpu_s / plan.floor_cpu_s : 0, 1.5);
  return pulled;
}

// Pulls of whole spaces and an apply of one edit.
void whole_spaces(velmora::bench::Bounds& bounds) {
  const PullFigure small = pull({1000}, std::chrono::milliseconds(0));
  const PullFigure large = pull({4000}, std::chrono::milliseconds(0));
  const double ratio = small.usage.cpu_s > 0 ? large.usage.cpu_s / small.usage.cpu_s : 0;
  std::printf("pull 1,000 pages: CPU %.2f s, wall %.2f s, %zu requests\n", small.usage.cpu_s, small.usage.wall_s,
              small.requests);
  std::printf("pull 4,000 pages: CPU %.2f s, wall %.2f s, %zu requests\n", large.usage.cpu_s, large.usage.wall_s,
              large.requests);
  if (small.usage.code != 0 || large.usage.code != 0) bounds.failed("a pull of 1,000 or 4,000 pages failed");
  bounds.at_most("pull CPU, 4,000 pages over 1,000", ratio, 5);

  const PullFigure slow = pull({1000}, std::chrono::milliseconds(20));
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
}

}  // namespace

int main(int argc, char** argv) {
  velmora::bench::Bounds bounds;
  if (argc != 2 || std::string(argv[1]) != "plan") whole_spaces(bounds);
  plan_figures(bounds, {1000, false}, true);
  const PullFigure huge = plan_figures(bounds, {10000, false}, true);
  std::printf("pull 10,000 pages: CPU %.2f s, wall %.2f s\n", huge.usage.cpu_s, huge.usage.wall_s);
  bounds.at_most("pull 10,000 pages, peak memory", static_cast<double>(huge.usage.max_rss_mb), 200, "MB", 0);
  plan_figures(bounds, {1000, true}, true);
  plan_figures(bounds, {10000, true}, true);
  return bounds.status();
}
