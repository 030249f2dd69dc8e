// What `apply` costs the server as the edit grows, the real binary against
// the fake Data Center server on 127.0.0.1: a 1,000-page space is pulled
// once; for each case the tree and the site are put back as pulled, the
// bodies of 1, 10 and 100 of its pages (spread over the tree) are edited,
// and the apply's requests (from the server's log) and accepted TCP
// connections are printed, in all and per edit.
// Bounds, for one edit: at most 20 requests, and at most 8 connections for
// the reads plus one for each write (every write has a connection of its
// own). Exits non-zero when a run fails or a bound is missed.
#include "bound.h"
#include "fake_confluence.h"
#include "space_run.h"
#include "run_binary.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace velmora::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPages = 1000;

struct Figure {
  std::size_t edits = 0;
  bool ok = false;
  std::size_t requests = 0;
  std::size_t reads = 0;   // GET
  std::size_t writes = 0;  // every other method
  std::size_t connections = 0;
  double wall_s = 0;
};

RunResult run(const fs::path& home, const std::string& site, const std::vector<std::string>& args) {
  RunOptions options;
  options.env = profile_env(home, home / "config", site);
  options.scratch = home;
  options.deadline = std::chrono::seconds(120);
  RunResult r = run_binary(VELMORA_BINARY, args, options);
  if (r.code != 0) std::fprintf(stderr, "velmora %s failed (%d): %s\n", args.front().c_str(), r.code, r.err.c_str());
  return r;
}

// One pulled space; each case starts from the tree and the site as pulled.
class Bench {
 public:
  Bench() : home_(fs::temp_directory_path() / ("velmora-bench-apply-cost-" + std::to_string(::getpid()))) {
    velmora::bench::fill_space(site_, kPages);
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    site_.edit([&](auto& contents, auto& spaces) {
      contents_ = contents;
      spaces_ = spaces;
    });
    pulled_ = run(home_, site_.url(), {"pull", "space", "DEV", pristine().string()}).code == 0;
  }
  ~Bench() { fs::remove_all(home_); }

  Figure measure(std::size_t edits) {
    Figure figure;
    figure.edits = edits;
    if (!pulled_) return figure;
    const fs::path docs = home_ / "docs";
    fs::remove_all(docs);
    fs::copy(pristine(), docs, fs::copy_options::recursive);
    site_.edit([&](auto& contents, auto& spaces) {
      contents = contents_;
      spaces = spaces_;
    });

    // Edited pages spread evenly over the tree, in path order.
    std::vector<fs::path> pages;
    for (const auto& e : fs::recursive_directory_iterator(docs))
      if (e.path().filename() == "index.md") pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    if (pages.size() < kPages) {
      std::fprintf(stderr, "pull wrote %zu pages of %zu\n", pages.size(), kPages);
      return figure;
    }
    for (std::size_t k = 0; k < edits; ++k)
      std::ofstream(pages[k * pages.size() / edits], std::ios::app) << "\nOne more line, edit " << k << ".\n";

    site_.clear_requests();
    const std::size_t connections_before = site_.connections();
    const auto start = Clock::now();
    const RunResult applied = run(home_, site_.url(), {"apply", docs.string()});
    figure.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    figure.connections = site_.connections() - connections_before;
    for (const auto& r : site_.requests()) {
      ++figure.requests;
      if (r.method == "GET")
        ++figure.reads;
      else
        ++figure.writes;
    }
    figure.ok = applied.code == 0;
    return figure;
  }

 private:
  fs::path pristine() const { return home_ / "pulled"; }

  FakeConfluence site_;
  fs::path home_;
  std::map<std::string, FakeContent> contents_;
  std::vector<FakeSpace> spaces_;
  bool pulled_ = false;
};

}  // namespace

int main() {
  velmora::bench::Bounds bounds;
  std::vector<Figure> figures;
  Bench bench;
  for (std::size_t edits : {1, 10, 100}) {
    const Figure f = bench.measure(edits);
    if (!f.ok) bounds.failed("the apply of %zu edits failed", edits);
    const double n = static_cast<double>(f.edits);
    std::printf("apply of %3zu edited pages in %zu: %5zu requests (%zu GET, %zu writes), %4zu connections, "
                "wall %.2f s; per edit %.1f requests, %.1f connections\n",
                f.edits, kPages, f.requests, f.reads, f.writes, f.connections, f.wall_s, f.requests / n,
                f.connections / n);
    figures.push_back(f);
  }
  std::size_t requests = 0, connections = 0, edits = 0;
  for (const auto& f : figures) {
    requests += f.requests;
    connections += f.connections;
    edits += f.edits;
  }
  std::printf("in all, %zu edits: %zu requests, %zu connections; per edit %.1f requests, %.1f connections\n", edits,
              requests, connections, static_cast<double>(requests) / edits,
              static_cast<double>(connections) / edits);
  const Figure& one = figures.front();
  bounds.at_most("one edit, requests", static_cast<double>(one.requests), 20, "", 0);
  bounds.at_most("one edit, connections (8 + one a write)", static_cast<double>(one.connections),
                 static_cast<double>(8 + one.writes), "", 0);
  return bounds.status();
}
