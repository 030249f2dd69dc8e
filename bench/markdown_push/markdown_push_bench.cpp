// markdown_to_storage over the corpus pages: throughput of the whole corpus,
// the corpus repeated to 100 KB and to ten times that (the two should scale
// linearly), and a body of many raw storage blocks and macro fences.
#include "markdown/to_storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
    if (e.path().extension() == ".md") paths.push_back(e.path());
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

std::string corpus_body(std::size_t target) {
  static const std::vector<std::string> pages = corpus_pages();
  std::string body;
  while (body.size() < target) {
    for (const std::string& p : pages) body += p + "\n\n";
  }
  return body;
}

void BM_CorpusPages(benchmark::State& state) {
  static const std::vector<std::string> pages = corpus_pages();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& p : pages) {
      benchmark::DoNotOptimize(velmora::markdown_to_storage(p, false));
      bytes += p.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CorpusPages);

void BM_PageSize(benchmark::State& state) {
  const std::string body = corpus_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::markdown_to_storage(body, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_PageSize)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

void BM_ManyFragments(benchmark::State& state) {
  std::string body;
  while (body.size() < static_cast<std::size_t>(state.range(0))) {
    body += "```velmora-storage\n<ac:x/>\n```\n\n:::velmora-toc\n:::\n\ntext\n\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(velmora::markdown_to_storage(body, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ManyFragments)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
