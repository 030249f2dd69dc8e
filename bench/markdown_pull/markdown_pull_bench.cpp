// Pull's conversion of storage to Markdown with the proof it makes of it
// (the Markdown pushed back as apply pushes it must show the body again),
// run as pull runs them (`PullConversion`): on the realistic test space, on
// its largest page repeated to about 2 MB and on a generated space of 1,000
// linked pages, beside the floor of libxml2 building its tree of the same
// bodies plus cmark-gfm reading pull's Markdown of them (a proving pull
// cannot do less), by instructions and by CPU time (paired runs, see
// cpu_time.h, which sees the page faults and system calls instructions
// cannot); on the small realistic space, whose repeated small pages favour
// the floor's warm caches, pull with its proof is printed only and its
// conversion alone is bound by instructions. Also: the pages pull reads as
// HTML, converted with their storage elements and checked, beside gumbo's
// parse of them alone, a page of about 10 MB of the test spaces' mixed
// content (elements kept as storage among them) beside its bare conversion,
// the conversion alone beside libxml2's tree, pull's own parse beside
// libxml2's own pass, how the cost of a page grows from 100 KB to ten times
// that (on the XML path and on the fallback), and for reading the times of
// nested bodies.
#include "benchmark_runs.h"
#include "bound.h"
#include "cpu_time.h"
#include "floors.h"
#include "instructions.h"
#include "pulled_space.h"
#include "realistic_space.h"

#include "markdown/pull/storage_to_markdown.h"
#include "markdown/storage_xml.h"
#include "sync/legacy_pull.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace velmora::bench;

// A space pulled in this process, the bodies libxml2 reads of it and pull's
// Markdown of it, which cmark-gfm reads.
struct Pulled {
  PulledSpace space;
  std::vector<std::string> for_libxml, markdown;
  Pulled(std::string key, std::vector<PageSpec> pages)
      : space(std::move(key), std::move(pages)), for_libxml(velmora::bench::for_libxml(space.bodies())),
        markdown(space.markdown()) {}
  std::size_t bytes() const { return total_bytes(space.bodies()); }
  void floor() const {
    libxml_into_tree(for_libxml);
    cmark_each(markdown);
  }
};

const FixtureSpace& realistic() {
  static const FixtureSpace space = fixture_space("realistic");
  return space;
}
const Pulled& realistic_pulled() {
  static const Pulled pulled(realistic().key, realistic().pages);
  return pulled;
}

// The realistic space's pages that are not well-formed storage, which pull
// reads as HTML and checks by pushing their Markdown back, in a space of
// their own.
const Pulled& legacy_pulled() {
  static const Pulled pulled = [] {
    std::vector<PageSpec> pages;
    for (PageSpec page : realistic().pages)
      if (!velmora::storage::is_well_formed_fragment(page.body)) {
        page.parent.reset();
        pages.push_back(std::move(page));
      }
    return Pulled(realistic().key, std::move(pages));
  }();
  return pulled;
}

// A space of one page: `body` in the place of the realistic space's largest
// page.
std::vector<PageSpec> one_page(std::string body) {
  const auto& pages = realistic().pages;
  PageSpec page = *std::max_element(pages.begin(), pages.end(),
                                    [](const auto& a, const auto& b) { return a.body.size() < b.body.size(); });
  page.body = std::move(body);
  page.parent.reset();
  return {std::move(page)};
}

const Pulled& largest_page_repeated() {
  static const Pulled pulled = [] {
    const auto& pages = realistic().pages;
    const std::string& largest = std::max_element(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
                                   return a.body.size() < b.body.size();
                                 })->body;
    return Pulled(realistic().key, one_page(repeated({largest}, std::size_t{2} << 20)));
  }();
  return pulled;
}

constexpr std::size_t kLinkedPages = 1000;
const Pulled& linked_pulled() {
  static const Pulled pulled("DEV", generated_pages(linked_bodies(kLinkedPages)));
  return pulled;
}

// The well-formed pages of the three test spaces repeated to about 10 MB,
// as one page holding every attachment they name: what the editors write,
// some of it kept as storage.
const PulledSpace& mixed_page() {
  static const PulledSpace space = [] {
    std::vector<std::string> bodies;
    PageSpec page{"Mixed content", "", std::nullopt, {}};
    for (const char* name : {"realistic", "other-tools", "cloud-editor"}) {
      for (const PageSpec& p : fixture_space(name).pages) {
        if (velmora::storage::is_well_formed_fragment(p.body)) bodies.push_back(p.body);
        for (const std::string& a : p.attachments)
          if (std::find(page.attachments.begin(), page.attachments.end(), a) == page.attachments.end())
            page.attachments.push_back(a);
      }
    }
    page.body = repeated(bodies, std::size_t{10} << 20);
    return PulledSpace(realistic().key, {std::move(page)});
  }();
  return space;
}

// The realistic space's well-formed bodies wrapped as pull wraps a body, and
// as libxml2 reads them.
const std::vector<std::string>& well_formed_bodies() {
  static const std::vector<std::string> bodies = [] {
    std::vector<std::string> out;
    for (const PageSpec& p : realistic().pages)
      if (velmora::storage::is_well_formed_fragment(p.body)) out.push_back(p.body);
    return out;
  }();
  return bodies;
}
const std::vector<std::string>& wrapped_well_formed() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const std::string& body : well_formed_bodies())
      out.push_back("<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + body + "</root>");
    return out;
  }();
  return texts;
}
const std::vector<std::string>& libxml_well_formed() {
  static const std::vector<std::string> texts = for_libxml(well_formed_bodies());
  return texts;
}

// One page of the realistic space's well-formed pages repeated to `bytes`,
// and the same on the fallback (one unknown entity at its start).
const PulledSpace& large_page(std::size_t bytes, bool fallback) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<PulledSpace>> made;
  auto& space = made[{bytes, fallback}];
  if (!space) {
    std::string body = repeated(well_formed_bodies(), bytes);
    if (fallback) body = "<p>&bogus;</p>" + body;
    space = std::make_unique<PulledSpace>(realistic().key, one_page(std::move(body)));
  }
  return *space;
}

constexpr std::size_t kSmall = 100 << 10, kLarge = 1000 << 10;

void convert_each(const std::vector<std::string>& bodies) {
  for (const std::string& b : bodies) benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(b));
}

// What the instruction counts and the paired timings measure, by name.
const Cases& cases() {
  static const Cases all = {
      {"pull", [] { benchmark::DoNotOptimize(realistic_pulled().space.pull_all()); }},
      {"floor", [] { realistic_pulled().floor(); }},
      {"convert", [] { convert_each(realistic_pulled().space.bodies()); }},
      {"libxml-tree", [] { libxml_into_tree(realistic_pulled().for_libxml); }},
      {"pull-2mb", [] { benchmark::DoNotOptimize(largest_page_repeated().space.pull_all()); }},
      {"floor-2mb", [] { largest_page_repeated().floor(); }},
      {"pull-linked", [] { benchmark::DoNotOptimize(linked_pulled().space.pull_all()); }},
      {"floor-linked", [] { linked_pulled().floor(); }},
      {"pull-as-html", [] { benchmark::DoNotOptimize(legacy_pulled().space.pull_all()); }},
      {"gumbo-as-html", [] { gumbo_each(legacy_pulled().space.bodies()); }},
      {"check-as-html",
       [] {
         for (const std::string& b : legacy_pulled().space.bodies())
           benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(b));
       }},
      {"pull-10mb", [] { benchmark::DoNotOptimize(mixed_page().pull_all()); }},
      {"bare-10mb", [] { benchmark::DoNotOptimize(velmora::storage_to_markdown(mixed_page().body(0))); }},
      {"pull-parse",
       [] {
         for (const std::string& t : wrapped_well_formed()) benchmark::DoNotOptimize(velmora::storage::parse_document(t));
       }},
      {"libxml-own", [] { libxml_own_pass(libxml_well_formed()); }},
      {"page-100k", [] { benchmark::DoNotOptimize(large_page(kSmall, false).pull_all()); }},
      {"page-1000k", [] { benchmark::DoNotOptimize(large_page(kLarge, false).pull_all()); }},
      {"fallback-100k", [] { benchmark::DoNotOptimize(large_page(kSmall, true).pull_all()); }},
      {"fallback-1000k", [] { benchmark::DoNotOptimize(large_page(kLarge, true).pull_all()); }},
  };
  return all;
}

void BM_RealisticSpace(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(realistic_pulled().space.pull_all());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * realistic_pulled().bytes()));
}
BENCHMARK(BM_RealisticSpace);

void BM_Floor(benchmark::State& state) {
  for (auto _ : state) realistic_pulled().floor();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * realistic_pulled().bytes()));
}
BENCHMARK(BM_Floor);

void BM_DeepNesting(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "<div>";
  body += "x";
  for (int i = 0; i < 10000; ++i) body += "</div>";
  for (auto _ : state) benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(body));
}
BENCHMARK(BM_DeepNesting)->Unit(benchmark::kMillisecond);

// Bodies whose Markdown could grow with the square of their size: 999 nested
// quotes and a table with one long cell, both on the fallback. The counter
// is the size of the Markdown over the size of the body.
void BM_Growth(benchmark::State& state) {
  std::string body = "<p>&bogus;</p>";
  if (state.range(0) == 0) {
    for (int i = 0; i < 999; ++i) body += "<blockquote><p>level " + std::to_string(i) + "</p>";
    for (int i = 0; i < 999; ++i) body += "</blockquote>";
  } else {
    body += "<table><tr><td>" + std::string(30000, 'x') + "</td><td>y</td></tr>";
    for (int i = 0; i < 2000; ++i) body += "<tr><td>a</td><td>b</td></tr>";
    body += "</table>";
  }
  std::size_t out = 0;
  for (auto _ : state) {
    std::string md = velmora::checked_storage_to_markdown(body);
    out = md.size();
    benchmark::DoNotOptimize(md);
  }
  state.counters["growth"] = static_cast<double>(out) / static_cast<double>(body.size());
}
BENCHMARK(BM_Growth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Expand macros nested N deep, each level with a line of text. Each level's
// fence is one colon longer than the one inside it, so the Markdown, and at
// best the time, grows with the square of the depth.
std::string nested_expand_body(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i) {
    body += "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">level " +
            std::to_string(i) + "</ac:parameter><ac:rich-text-body><p>text " + std::to_string(i) + "</p>";
  }
  for (int i = 0; i < depth; ++i) body += "</ac:rich-text-body></ac:structured-macro>";
  return body;
}

double nested_expand_size(int depth) {
  return static_cast<double>(velmora::checked_storage_to_markdown(nested_expand_body(depth)).size());
}

void BM_NestedExpand(benchmark::State& state) {
  const std::string body = nested_expand_body(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(body));
}
BENCHMARK(BM_NestedExpand)->Arg(60)->Arg(120)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);

// The paired CPU time of `name` beside `floor`, printed; nothing with the
// failure counted.
std::optional<PairedCpu> timed(Bounds& bounds, const char* floor, const char* name, int pairs, const char* input,
                               const char* floor_name) {
  std::string why;
  const auto paired = paired_cpu(floor, name, pairs, why);
  if (!paired) {
    bounds.failed("%s", why.c_str());
    return std::nullopt;
  }
  std::printf("%s: pull with its proof %.2f ms, %s %.2f ms\n", input, paired->own_s * 1e3, floor_name,
              paired->floor_s * 1e3);
  return paired;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = counting_mode(argc, argv, cases())) return *code;
  if (const auto code = timing_mode(argc, argv, cases())) return *code;
  Runs runs;
  if (!runs.run(&argc, argv)) return 2;
  Bounds bounds;

  const Pulled& space = realistic_pulled();
  if (const std::size_t unproven = space.space.pull_all())
    std::printf("note: %zu pages of the realistic space are written unproven\n", unproven);
  std::printf("realistic space: %zu pages, %zu bytes of storage, %zu of them read as HTML\n", space.space.size(),
              space.bytes(), legacy_pulled().space.size());
  std::printf("time, for reading only: pull with its proof %.1f MB/s, its floor %.1f MB/s\n",
              runs.mb_per_s("BM_RealisticSpace"), runs.mb_per_s("BM_Floor"));
  std::printf("10,000 nested divs: %.2f ms\n", runs.time("BM_DeepNesting"));
  std::printf("999 nested quotes: %.2f x the body; table with one long cell: %.2f x the body (linear: a few)\n",
              runs.counter("BM_Growth/0", "growth"), runs.counter("BM_Growth/1", "growth"));
  for (int d : {120, 240, 480}) {
    const std::string name = "BM_NestedExpand/" + std::to_string(d);
    const std::string half = "BM_NestedExpand/" + std::to_string(d / 2);
    std::printf("expand nested %3d deep: %.2f ms, %.2f x the half depth (its Markdown: %.2f x)\n", d,
                runs.time(name), runs.time(name) / runs.time(half), nested_expand_size(d) / nested_expand_size(d / 2));
  }

  std::printf("instructions counted by %s\n", counting_source().c_str());
  // Counts repeat exactly, so one run of a large page is enough; the 10 MB
  // page is timed only.
  constexpr int kRuns = 5;
  std::map<std::string, double> per_run;
  for (const auto& [name, work] : cases()) {
    if (name.ends_with("-10mb")) continue;
    std::string why;
    const bool large = name.ends_with("-2mb") || name.ends_with("-linked") || name.starts_with("page-") ||
                       name.starts_with("fallback-");
    const auto count = instructions_per_run(cases(), name, large ? 1 : kRuns, why);
    if (!count) {
      bounds.failed("no instruction count for %s: %s", name.c_str(), why.c_str());
      return bounds.status();
    }
    per_run[name] = *count;
  }
  const auto per_byte = [&](const char* name, std::size_t bytes) { return per_run[name] / static_cast<double>(bytes); };
  std::printf("instructions per byte of storage: realistic space: pull with its proof %.1f, floor %.1f (conversion "
              "alone %.1f, libxml2's tree %.1f)\n",
              per_byte("pull", space.bytes()), per_byte("floor", space.bytes()), per_byte("convert", space.bytes()),
              per_byte("libxml-tree", space.bytes()));
  // The realistic space's small repeated pages favour the floor's warm
  // caches: pull with its proof there is printed, for reading only.
  std::printf("realistic space, its floor over pull with its proof (for reading): %.2f\n",
              per_run["floor"] / per_run["pull"]);
  bool near_floor = bounds.at_least("conversion alone, libxml2's tree over it",
                                    per_run["libxml-tree"] / per_run["convert"], 0.6);
  const std::size_t large_bytes = largest_page_repeated().bytes(), linked_bytes = linked_pulled().bytes();
  std::printf("largest page repeated to %zu bytes: pull with its proof %.1f, floor %.1f\n", large_bytes,
              per_byte("pull-2mb", large_bytes), per_byte("floor-2mb", large_bytes));
  near_floor = bounds.at_least("pull 2 MB, its floor over it", per_run["floor-2mb"] / per_run["pull-2mb"], 0.5) &&
               near_floor;
  std::printf("%zu linked pages, %zu bytes: pull with its proof %.1f, floor %.1f\n", kLinkedPages, linked_bytes,
              per_byte("pull-linked", linked_bytes), per_byte("floor-linked", linked_bytes));
  near_floor = bounds.at_least("pull linked pages, its floor over it",
                               per_run["floor-linked"] / per_run["pull-linked"], 0.5) &&
               near_floor;
  const std::size_t html_bytes = legacy_pulled().bytes();
  std::printf("%zu pages read as HTML, %zu bytes: conversion with its storage elements and its check %.0f, "
              "all of pull with its proof %.0f, gumbo's parse alone %.0f\n",
              legacy_pulled().space.size(), html_bytes, per_byte("check-as-html", html_bytes),
              per_byte("pull-as-html", html_bytes), per_byte("gumbo-as-html", html_bytes));
  bounds.at_most("pages read as HTML, checked conversion over gumbo's parse",
                 per_run["check-as-html"] / per_run["gumbo-as-html"], 2.5);

  // Paired runs, each a process of its own: what instructions cannot see
  // (page faults, system calls) counts too.
  std::printf("CPU time (user and system) of one run, median of paired runs, each in a process of its own, the "
              "floor and pull in turn on one CPU, on a machine others may be using\n");
  const auto realistic_time = timed(bounds, "floor", "pull", 7, "realistic space", "floor");
  const auto large_time = timed(bounds, "floor-2mb", "pull-2mb", 7, "largest page, 2 MB", "floor");
  const auto linked_time = timed(bounds, "floor-linked", "pull-linked", 5, "linked pages", "floor");
  const auto mixed_time = timed(bounds, "bare-10mb", "pull-10mb", 5, "mixed page, 10 MB", "its bare conversion");
  if (!realistic_time || !large_time || !linked_time || !mixed_time) return bounds.status();
  std::printf("realistic space, its floor over pull by CPU time (for reading: small repeated pages favour the "
              "floor's warm caches): %.2f\n",
              realistic_time->ratio());
  near_floor = bounds.at_least("pull 2 MB, CPU time: its floor over it", large_time->ratio(), 0.5) && near_floor;
  near_floor = bounds.at_least("pull linked pages, CPU time: its floor over it", linked_time->ratio(), 0.5) &&
               near_floor;
  bounds.at_most("pull 10 MB, CPU time over its bare conversion", 1 / mixed_time->ratio(), 3);

  bounds.at_most("pull's parse over libxml2's own pass", per_run["pull-parse"] / per_run["libxml-own"], 1.4);
  bounds.at_most("page 1000 KB over 100 KB, instructions", per_run["page-1000k"] / per_run["page-100k"], 12);
  bounds.at_most("fallback 1000 KB over 100 KB, instructions", per_run["fallback-1000k"] / per_run["fallback-100k"],
                 12);
  if (!near_floor) print_profile("pull", kRuns, 12);
  return bounds.status();
}
