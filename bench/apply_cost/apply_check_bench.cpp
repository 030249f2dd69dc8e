// What apply's check of an edited body costs in CPU, against the one
// conversion of the edit apply makes anyway: one page of realistic size
// (bench/common), its Markdown as today's pull writes it, one paragraph
// appended. Cases:
//   conversion      prepare_body_for_push of the edited page (the unit)
//   conversion/pull storage_to_markdown of the stored body, for scale
//   normal-form     normalized_storage of the stored body: the measure
//                   takes one of each body it compares
//   difference      body_difference of the stored body and today's push of
//                   the Markdown pulled: the comparison check/server makes
//   check/offline   the page was last written by apply: the offline proof
//                   (one conversion) and a digest settle the Markdown as
//                   pulled; then the edit's scope, which converts each
//                   block of that Markdown alone
//   check/server    the page as pulled from Confluence: the offline proof,
//                   the comparison under the measure, and the edit's scope
//   check/merged    an older release's Markdown (the code block lost its
//                   final line end): also today's pull of the stored body,
//                   its conversion and the three-way merge
// The check must stay within two conversions of the page in the first two
// cases, in instructions; the merge is the price of a tree an older release
// pulled. The times beside them are for reading only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "benchmark_runs.h"
#include "bound.h"
#include "instructions.h"

#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "space_run.h"
#include "sync/apply_body_check.h"
#include "sync/page_dir.h"
#include "sync/plan.h"
#include "sync/push_links.h"

namespace {

using namespace velmora;

struct Page {
  std::string stored;
  std::string pushed;  // today's push of the Markdown as pulled
  std::string edited;  // the edit's conversion, which apply makes anyway
  LocalDocument document;
  DocumentIndex index;
};

Page page(bool by_apply, bool older) {
  Page p;
  p.stored = bench::realistic_body(3, {}) +
             "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[pg_dump prod\n]]>"
             "</ac:plain-text-body></ac:structured-macro>";
  LocalDocument& d = p.document;
  d.dir = "/nonexistent/space/page--1";
  d.index_path = d.dir / "index.md";
  d.sidecar_path = d.dir / ".velmora.json";
  d.frontmatter.title = "Page";
  std::string pulled = storage_to_markdown(p.stored);
  d.sidecar.content_id = "1";
  d.sidecar.space_key = "DEV";
  p.index = index_documents({d});
  if (by_apply) {
    d.body = pulled;
    p.stored = *prepare_body_for_push(d, p.index, false, "");
  }
  if (older) pulled.replace(pulled.find("pg_dump prod\n\n"), 14, "pg_dump prod\n");
  d.sidecar.last_pulled_body_markdown = pulled;
  d.sidecar.last_pulled_hash = markdown_hash(pulled);
  d.sidecar.remote_storage_hash = sha256_hex(p.stored);
  LocalDocument as_pulled;  // as the check converts it
  as_pulled.dir = d.dir;
  as_pulled.index_path = d.index_path;
  as_pulled.body = pulled;
  p.pushed = *prepare_body_for_push(as_pulled, p.index, true, "");
  d.body = pulled + "\n\nOne more paragraph.";
  p.edited = *prepare_body_for_push(d, p.index, false, "");
  return p;
}

const Page& fresh_page() {
  static const Page p = page(false, false);
  return p;
}
const Page& applied_page() {
  static const Page p = page(true, false);
  return p;
}
const Page& older_page() {
  static const Page p = page(false, true);
  return p;
}

void convert(const Page& p) { benchmark::DoNotOptimize(prepare_body_for_push(p.document, p.index, false, "")); }
void pull_convert(const Page& p) { benchmark::DoNotOptimize(storage_to_markdown(p.stored)); }
void normal_form(const Page& p) { benchmark::DoNotOptimize(normalized_storage(p.stored)); }
void difference(const Page& p) { benchmark::DoNotOptimize(body_difference(p.stored, p.pushed)); }

// One check as apply makes it; false when it did not decide as it should.
bool check(const Page& p, bool older) {
  LocalChanges changes;
  changes.storage = p.edited;
  judge_offline(changes, p.document, p.index, "");
  auto merged = check_edited_body(p.document, changes, p.stored, p.index, false, "", "");
  benchmark::DoNotOptimize(merged);
  return merged.ok() && merged->merged.has_value() == older;
}

const velmora::bench::Cases& cases() {
  static const velmora::bench::Cases all = {
      {"conversion", [] { convert(fresh_page()); }},
      {"conversion/pull", [] { pull_convert(fresh_page()); }},
      {"normal-form", [] { normal_form(fresh_page()); }},
      {"difference", [] { difference(fresh_page()); }},
      {"check/offline", [] { check(applied_page(), false); }},
      {"check/server", [] { check(fresh_page(), false); }},
      {"check/merged", [] { check(older_page(), true); }},
  };
  return all;
}

void BM_Conversion(benchmark::State& state) {
  for (auto _ : state) convert(fresh_page());
}
void BM_PullConversion(benchmark::State& state) {
  for (auto _ : state) pull_convert(fresh_page());
}
// One side of the comparison: the normal form of a body.
void BM_NormalForm(benchmark::State& state) {
  for (auto _ : state) normal_form(fresh_page());
}
void BM_Difference(benchmark::State& state) {
  for (auto _ : state) difference(fresh_page());
}
void run_check(benchmark::State& state, const Page& p, bool older) {
  for (auto _ : state)
    if (!check(p, older)) state.SkipWithError("the check did not behave as expected");
}
void BM_CheckOffline(benchmark::State& state) { run_check(state, applied_page(), false); }
void BM_CheckServer(benchmark::State& state) { run_check(state, fresh_page(), false); }
void BM_CheckMerged(benchmark::State& state) { run_check(state, older_page(), true); }

BENCHMARK(BM_Conversion)->Name("conversion")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PullConversion)->Name("conversion/pull")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalForm)->Name("normal-form")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Difference)->Name("difference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckOffline)->Name("check/offline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckServer)->Name("check/server")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckMerged)->Name("check/merged")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = velmora::bench::counting_mode(argc, argv, cases())) return *code;
  velmora::bench::Runs runs;
  if (!runs.run(&argc, argv)) return 2;
  velmora::bench::Bounds bounds;
  if (!check(applied_page(), false) || !check(fresh_page(), false) || !check(older_page(), true)) {
    bounds.failed("the check did not decide as it should on the benchmark's pages");
    return bounds.status();
  }
  std::printf("page: %zu bytes of storage, %zu of Markdown\n", fresh_page().stored.size(),
              fresh_page().document.body.size());
  std::printf("time, for reading only (us):");
  for (const auto& [name, work] : cases()) std::printf(" %s %.1f", name.c_str(), runs.time(name));
  std::printf("\n");

  std::printf("instructions counted by %s\n", velmora::bench::counting_source().c_str());
  constexpr int kRuns = 20;
  std::map<std::string, double> per_run;
  for (const auto& [name, work] : cases()) {
    std::string why;
    const auto count = velmora::bench::instructions_per_run(cases(), name, kRuns, why);
    if (!count) {
      bounds.failed("no instruction count for %s: %s", name.c_str(), why.c_str());
      return bounds.status();
    }
    per_run[name] = *count;
  }
  std::printf("instructions per call:");
  for (const auto& [name, count] : per_run) std::printf(" %s %.0f", name.c_str(), count);
  std::printf("\n");
  const double unit = per_run["conversion"];
  std::printf("in conversions (no bound): conversion/pull %.2f, normal-form %.2f, difference %.2f, check/merged %.2f\n",
              per_run["conversion/pull"] / unit, per_run["normal-form"] / unit, per_run["difference"] / unit,
              per_run["check/merged"] / unit);
  bounds.at_most("check/offline in conversions", per_run["check/offline"] / unit, 2.0);
  if (!bounds.at_most("check/server in conversions", per_run["check/server"] / unit, 2.0))
    velmora::bench::print_profile("check/server", kRuns, 12);
  return bounds.status();
}
