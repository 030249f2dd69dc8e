// markdown_to_storage on the Markdown pull makes of the realistic test
// space: its instructions per byte beside cmark-gfm alone parsing the same
// Markdown and rendering it as HTML with the same extensions and options
// (the floor: push cannot read Markdown for less), and how the cost of one
// body grows from 100 KB to ten times that, for the realistic mix and for a
// body of many raw storage blocks and macro fences. On the space and on its
// largest page repeated to about 2 MB, push is bound against its floor by
// instructions; at 2 MB by CPU time too (paired runs, see cpu_time.h, which
// sees the page faults and system calls instructions cannot), while the
// space's small repeated pages, which favour the floor's warm caches, print
// their CPU time for reading only, as do the throughput and the nested
// bodies' times.
#include "benchmark_runs.h"
#include "bound.h"
#include "cpu_time.h"
#include "floors.h"
#include "instructions.h"
#include "realistic_space.h"

#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using velmora::bench::cmark_each;
using velmora::bench::repeated;
using velmora::bench::total_bytes;

const std::vector<std::string>& realistic_markdown() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    for (const std::string& body : velmora::bench::realistic_pages()) out.push_back(velmora::storage_to_markdown(body));
    return out;
  }();
  return pages;
}

// Pages push refuses (it should refuse none of what pull wrote).
std::size_t push_each(const std::vector<std::string>& pages) {
  std::size_t refused = 0;
  for (const std::string& md : pages) {
    auto storage = velmora::markdown_to_storage(md, false);
    if (!storage.ok()) ++refused;
    benchmark::DoNotOptimize(storage);
  }
  return refused;
}

const std::string& large_body(std::size_t bytes) {
  static std::map<std::size_t, std::string> bodies;
  auto& body = bodies[bytes];
  if (body.empty()) body = repeated(realistic_markdown(), bytes, "\n\n");
  return body;
}
// The space's largest page, repeated to about 2 MB.
const std::vector<std::string>& largest_page_repeated() {
  static const std::vector<std::string> body = [] {
    const auto& pages = realistic_markdown();
    const auto largest =
        std::max_element(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    return std::vector<std::string>{repeated({*largest}, std::size_t{2} << 20, "\n\n")};
  }();
  return body;
}
const std::string& many_fragments(std::size_t bytes) {
  static std::map<std::size_t, std::string> bodies;
  auto& body = bodies[bytes];
  if (body.empty())
    body = repeated({"```velmora-storage\n<ac:x/>\n```\n\n:::velmora-toc\n:::\n\ntext\n\n"}, bytes);
  return body;
}

// Footnote-like labels that never close: each is read on to the next.
const std::string& open_labels(std::size_t bytes) {
  static std::map<std::size_t, std::string> bodies;
  auto& body = bodies[bytes];
  if (body.empty()) body = repeated({"[^"}, bytes);
  return body;
}

constexpr std::size_t kSmall = 100 << 10, kLarge = 1000 << 10;

void push_one(const std::string& body) { benchmark::DoNotOptimize(velmora::markdown_to_storage(body, false)); }

const velmora::bench::Cases& cases() {
  static const velmora::bench::Cases all = {
      {"push", [] { push_each(realistic_markdown()); }},
      {"cmark", [] { cmark_each(realistic_markdown()); }},
      {"push-2mb", [] { push_each(largest_page_repeated()); }},
      {"cmark-2mb", [] { cmark_each(largest_page_repeated()); }},
      {"body-100k", [] { push_one(large_body(kSmall)); }},
      {"body-1000k", [] { push_one(large_body(kLarge)); }},
      {"fragments-100k", [] { push_one(many_fragments(kSmall)); }},
      {"fragments-1000k", [] { push_one(many_fragments(kLarge)); }},
      {"labels-100k", [] { push_one(open_labels(kSmall)); }},
      {"labels-1000k", [] { push_one(open_labels(kLarge)); }},
  };
  return all;
}

void BM_RealisticSpace(benchmark::State& state) {
  for (auto _ : state) push_each(realistic_markdown());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(realistic_markdown())));
}
BENCHMARK(BM_RealisticSpace);

void BM_Cmark(benchmark::State& state) {
  for (auto _ : state) cmark_each(realistic_markdown());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(realistic_markdown())));
}
BENCHMARK(BM_Cmark);

// The Markdown pull writes for expand macros nested N deep, each level with
// a line of text. Each level's fence is one colon longer than the one inside
// it, so the Markdown grows with the square of the depth.
const std::string& nested_expand_markdown(int depth) {
  static std::map<int, std::string> made;
  std::string& md = made[depth];
  if (md.empty()) {
    std::string body;
    for (int i = 0; i < depth; ++i) {
      body += "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">level " +
              std::to_string(i) + "</ac:parameter><ac:rich-text-body><p>text " + std::to_string(i) + "</p>";
    }
    for (int i = 0; i < depth; ++i) body += "</ac:rich-text-body></ac:structured-macro>";
    md = velmora::storage_to_markdown(body);
  }
  return md;
}

void BM_NestedExpand(benchmark::State& state) {
  const std::string& md = nested_expand_markdown(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::markdown_to_storage(md, false));
}
BENCHMARK(BM_NestedExpand)->Arg(60)->Arg(120)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = velmora::bench::counting_mode(argc, argv, cases())) return *code;
  if (const auto code = velmora::bench::timing_mode(argc, argv, cases())) return *code;
  velmora::bench::Runs runs;
  if (!runs.run(&argc, argv)) return 2;
  velmora::bench::Bounds bounds;

  const std::size_t bytes = total_bytes(realistic_markdown());
  std::printf("realistic space: %zu pages, %zu bytes of Markdown as pull writes it\n", realistic_markdown().size(),
              bytes);
  if (const std::size_t refused = push_each(realistic_markdown())) {
    bounds.failed("push refuses %zu of the pages pull wrote", refused);
    return bounds.status();
  }
  std::printf("time, for reading only: push %.1f MB/s, cmark-gfm alone %.1f MB/s\n",
              runs.mb_per_s("BM_RealisticSpace"), runs.mb_per_s("BM_Cmark"));

  for (int d : {120, 240, 480}) {
    const std::string name = "BM_NestedExpand/" + std::to_string(d);
    const std::string half = "BM_NestedExpand/" + std::to_string(d / 2);
    const double growth = static_cast<double>(nested_expand_markdown(d).size()) /
                          static_cast<double>(nested_expand_markdown(d / 2).size());
    std::printf("expand nested %3d deep: %.2f ms, %.2f x the half depth (its Markdown: %.2f x)\n", d,
                runs.time(name), runs.time(name) / runs.time(half), growth);
  }

  std::printf("instructions counted by %s\n", velmora::bench::counting_source().c_str());
  // Counts repeat exactly, so one run of a large body is enough.
  constexpr int kRuns = 5;
  std::map<std::string, double> per_run;
  for (const auto& [name, work] : cases()) {
    std::string why;
    const bool large = name.ends_with("-2mb") || name.starts_with("body-") || name.starts_with("fragments-") ||
                       name.starts_with("labels-");
    const auto count = velmora::bench::instructions_per_run(cases(), name, large ? 1 : kRuns, why);
    if (!count) {
      bounds.failed("no instruction count for %s: %s", name.c_str(), why.c_str());
      return bounds.status();
    }
    per_run[name] = *count;
  }
  const double push = per_run["push"] / bytes, cmark = per_run["cmark"] / bytes;
  std::printf("instructions per byte: push %.1f, cmark-gfm alone %.1f\n", push, cmark);
  bool near_floor = bounds.at_least("push, its floor (cmark-gfm) over it", cmark / push, 0.6);
  std::printf("largest page repeated to %zu bytes: instructions per byte: push %.1f, cmark-gfm alone %.1f\n",
              total_bytes(largest_page_repeated()), per_run["push-2mb"] / total_bytes(largest_page_repeated()),
              per_run["cmark-2mb"] / total_bytes(largest_page_repeated()));
  near_floor =
      bounds.at_least("push 2 MB, its floor (cmark-gfm) over it", per_run["cmark-2mb"] / per_run["push-2mb"], 0.6) &&
      near_floor;

  // Paired runs, each a process of its own: what instructions cannot see
  // (page faults, system calls) counts too.
  const std::vector<velmora::bench::TimedCase> timed = {
      {"cmark", "push", "realistic space", "push, CPU time: its floor over it", false},
      {"cmark-2mb", "push-2mb", "largest page, 2 MB", "push 2 MB, CPU time: its floor over it"},
  };
  near_floor = velmora::bench::at_least_floor_time(bounds, timed, "push", "cmark-gfm alone", 0.6, 7) && near_floor;
  if (bounds.status() == 2) return bounds.status();
  bounds.at_most("body 1000 KB over 100 KB, instructions", per_run["body-1000k"] / per_run["body-100k"], 12);
  bounds.at_most("fragments 1000 KB over 100 KB, instructions",
                 per_run["fragments-1000k"] / per_run["fragments-100k"], 12);
  bounds.at_most("open labels 1000 KB over 100 KB, instructions", per_run["labels-1000k"] / per_run["labels-100k"],
                 12);
  if (!near_floor) velmora::bench::print_profile("push", kRuns, 12);
  return bounds.status();
}
