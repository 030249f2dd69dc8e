// storage_to_markdown over the corpus pages: throughput of the whole corpus,
// one page repeated to 1x and 10x its size (the two should scale linearly),
// a body that takes the fallback, and a deeply nested body.
#include "markdown/storage_to_markdown.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus_pages() {
  std::vector<std::string> pages;
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().string().ends_with(".storage.xml")) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    pages.push_back(ss.str());
  }
  return pages;
}

// All corpus pages joined into one body of about `target` bytes.
std::string corpus_body(std::size_t target) {
  static const std::vector<std::string> pages = corpus_pages();
  std::string body;
  while (body.size() < target) {
    for (const std::string& p : pages) body += p;
  }
  return body;
}

void BM_CorpusPages(benchmark::State& state) {
  static const std::vector<std::string> pages = corpus_pages();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& p : pages) {
      benchmark::DoNotOptimize(velmora::storage_to_markdown(p));
      bytes += p.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CorpusPages);

void BM_PageSize(benchmark::State& state) {
  const std::string body = corpus_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_PageSize)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

void BM_Fallback(benchmark::State& state) {
  const std::string body = "<p>&bogus;</p>" + corpus_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Fallback)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

void BM_DeepNesting(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "<div>";
  body += "x";
  for (int i = 0; i < 10000; ++i) body += "</div>";
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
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
    std::string md = velmora::storage_to_markdown(body);
    out = md.size();
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["growth"] = static_cast<double>(out) / static_cast<double>(body.size());
}
BENCHMARK(BM_Growth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Expand macros nested N deep, each level with a line of text: the time
// should grow linearly with the depth.
void BM_NestedExpand(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string body;
  for (int i = 0; i < depth; ++i) {
    body += "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">level " +
            std::to_string(i) + "</ac:parameter><ac:rich-text-body><p>text " + std::to_string(i) + "</p>";
  }
  for (int i = 0; i < depth; ++i) body += "</ac:rich-text-body></ac:structured-macro>";
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_NestedExpand)->Arg(60)->Arg(120)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
