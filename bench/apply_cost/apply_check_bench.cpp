// What apply's check of an edited body costs in CPU, against the one
// conversion of the edit apply makes anyway: one page of realistic size
// (bench/common), its Markdown as today's pull writes it, one paragraph
// appended. Cases:
//   conversion      prepare_body_for_push of the edited page (the unit)
//   conversion/pull storage_to_markdown of the stored body, for scale
//   normal-form     normalized_storage of the stored body: the measure
//                   takes one of each body it compares
//   check/offline   the page was last written by apply: the offline proof
//                   (one conversion) and a digest settle it
//   check/server    the page as pulled from Confluence: the offline proof
//                   and the comparison under the measure
//   check/merged    an older release's Markdown (the code block lost its
//                   final line end): also today's pull of the stored body,
//                   its conversion and the three-way merge
// The check must stay within two conversions of the page in the first two
// cases; the merge is the price of a tree an older release pulled.
#include <benchmark/benchmark.h>

#include "markdown/storage_measure.h"
#include "markdown/storage_to_markdown.h"
#include "space_run.h"
#include "sync/apply_body_check.h"
#include "sync/page_dir.h"
#include "sync/plan.h"
#include "sync/push_links.h"

namespace {

using namespace velmora;

struct Page {
  std::string stored;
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
  d.body = pulled + "\n\nOne more paragraph.";
  return p;
}

void BM_Conversion(benchmark::State& state) {
  const Page p = page(false, false);
  for (auto _ : state) benchmark::DoNotOptimize(prepare_body_for_push(p.document, p.index, false, ""));
}

void BM_PullConversion(benchmark::State& state) {
  const Page p = page(false, false);
  for (auto _ : state) benchmark::DoNotOptimize(storage_to_markdown(p.stored));
}

// One side of the comparison: the normal form of a body.
void BM_NormalForm(benchmark::State& state) {
  const Page p = page(false, false);
  for (auto _ : state) benchmark::DoNotOptimize(normalized_storage(p.stored));
}

void check(benchmark::State& state, bool by_apply, bool older) {
  const Page p = page(by_apply, older);
  for (auto _ : state) {
    LocalChanges changes;
    judge_offline(changes, p.document, p.index, "");
    auto merged = check_edited_body(p.document, changes, p.stored, p.index, false, "", "");
    if (!merged.ok() || merged->has_value() != older) state.SkipWithError("the check did not behave as expected");
    benchmark::DoNotOptimize(merged);
  }
}

void BM_CheckOffline(benchmark::State& state) { check(state, true, false); }
void BM_CheckServer(benchmark::State& state) { check(state, false, false); }
void BM_CheckMerged(benchmark::State& state) { check(state, false, true); }

BENCHMARK(BM_Conversion)->Name("conversion");
BENCHMARK(BM_PullConversion)->Name("conversion/pull");
BENCHMARK(BM_NormalForm)->Name("normal-form");
BENCHMARK(BM_CheckOffline)->Name("check/offline");
BENCHMARK(BM_CheckServer)->Name("check/server");
BENCHMARK(BM_CheckMerged)->Name("check/merged");

}  // namespace

BENCHMARK_MAIN();
