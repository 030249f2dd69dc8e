// What `apply` of one edit costs beside `plan` on the same tree, the real
// binary against the fake server on 127.0.0.1: a 5,000-page space of linked
// pages (about 5 KB of Markdown each) is pulled once and one page's body is
// edited; `plan` and then `apply` run on it. Both read the whole tree; apply
// adds the profile, a few requests and the write-back of one page.
// Bounds: apply takes at most 1.2 times the user CPU and the peak memory of
// plan (the least of three runs each; every apply starts from the tree and
// the site as pulled).
// Figures on a shared machine are noisy.
#include "bound.h"
#include "linked_space.h"
#include "one_cpu.h"
#include "space_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace velmora::testing;
using velmora::bench::Usage;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPages = 5000;

struct Least {
  bool ok = true;
  double user_s = 0;
  long max_rss_kb = 0;
  void add(const Usage& usage, bool first) {
    if (usage.code != 0) ok = false;
    if (first || usage.user_s < user_s) user_s = usage.user_s;
    if (first || usage.max_rss_kb < max_rss_kb) max_rss_kb = usage.max_rss_kb;
  }
};

}  // namespace

int main() {
  FakeConfluence site;
  velmora::bench::fill_linked_space(site, kPages);
  velmora::bench::SiteState as_pulled(site);
  const fs::path home = fs::temp_directory_path() / ("velmora-bench-apply-plan-" + std::to_string(::getpid()));
  const fs::path pulled = home / "pulled", docs = home / "docs";
  fs::remove_all(home);
  fs::create_directories(home);
  if (velmora::bench::run_velmora(home, site.url(), {"pull", "space", "DEV", pulled.string()}).code != 0) {
    std::printf("FAILED: the pull of the space failed\n");
    return 2;
  }

  Least plan, apply;
  // Plan and apply on one CPU, so that their ratio is not that of two CPUs.
  const velmora::bench::OnOneCpu one_cpu;
  for (int r = 0; r < 3; ++r) {
    fs::remove_all(docs);
    fs::copy(pulled, docs, fs::copy_options::recursive);
    as_pulled.restore();
    // One edit, in the middle of the tree in path order.
    std::vector<fs::path> pages;
    for (const auto& e : fs::recursive_directory_iterator(docs))
      if (e.path().filename() == "index.md") pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    std::ofstream(pages[pages.size() / 2], std::ios::app) << "\nOne more line.\n";
    plan.add(velmora::bench::run_velmora(home, site.url(), {"plan", docs.string()}), r == 0);
    apply.add(velmora::bench::run_velmora(home, site.url(), {"apply", docs.string()}), r == 0);
  }
  fs::remove_all(home);

  velmora::bench::Bounds bounds;
  if (!plan.ok || !apply.ok) bounds.failed("a plan or apply failed");
  std::printf("%zu pages, one edit: plan %.2f s user CPU, %.1f MiB peak; apply %.2f s, %.1f MiB\n", kPages,
              plan.user_s, plan.max_rss_kb / 1024.0, apply.user_s, apply.max_rss_kb / 1024.0);
  bounds.at_most("apply of one edit, CPU over plan's", plan.user_s > 0 ? apply.user_s / plan.user_s : 0, 1.2);
  bounds.at_most("apply of one edit, peak memory over plan's",
                 plan.max_rss_kb > 0 ? static_cast<double>(apply.max_rss_kb) / plan.max_rss_kb : 0, 1.2);
  return bounds.status();
}
