// Throughput of the JSON reader and writer on a generated ~10 MB document of
// sidecar records (strings with escapes and non-ASCII text, integers,
// date-times, nested maps and lists), read both as records and as dynamic
// values.
#include "records/json.h"
#include "records/sidecar.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>

namespace {

using velmora::Sidecar;

std::vector<Sidecar> make_records(std::size_t target_bytes) {
  std::vector<Sidecar> out;
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < target_bytes; ++i) {
    Sidecar s;
    s.content_id = std::to_string(100000 + i);
    s.space_key = "DOCS";
    s.provider = velmora::ProviderKind::Cloud;
    s.web_path_prefix = "/wiki";
    s.remote_version = i % 50 + 1;
    s.remote_parent_id = std::to_string(99999 + i / 10);
    s.last_pulled_hash = std::string(64, 'a');
    s.storage_hash = std::string(64, 'b');
    s.remote_storage_hash = std::string(64, 'c');
    for (int a = 0; a < 3; ++a) {
      std::string name = fmt::format("diagram-{}-{}.png", i, a);
      s.attachment_map[name] = velmora::AttachmentState{fmt::format("att{}", i * 3 + a), name,
                                                        static_cast<std::uint64_t>(a + 1), "image/png",
                                                        std::string(64, 'd')};
    }
    s.last_sync_at = velmora::UtcDateTime{std::chrono::seconds{1714564800 + static_cast<long>(i)}} +
                     std::chrono::milliseconds{250};
    s.last_pulled_title = fmt::format("Release notes \"{}\" — café", i);
    s.last_pulled_labels = {"release", "notes", "q" + std::to_string(i % 4)};
    s.last_pulled_status = "current";
    s.last_pulled_properties_hash = std::string(64, 'e');
    s.last_pulled_parent = velmora::parent_recorded(*s.remote_parent_id);
    s.last_pulled_body_markdown = fmt::format(
        "# Heading {}\n\nSome text with a \"quote\", a back\\slash, a tab\tand ünïcødé.\n\n- item one\n- item two\n", i);
    bytes += 1500;
    out.push_back(std::move(s));
  }
  return out;
}

const std::vector<Sidecar>& records() {
  static const auto r = make_records(10u << 20);
  return r;
}

const std::string& document() {
  static const std::string text = *velmora::json::to_pretty_json(records());
  return text;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["doc_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto r = velmora::json::from_json<std::vector<Sidecar>>(text);
    if (!r.ok()) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state, text.size());
}

void BM_WriteRecords(benchmark::State& state) {
  const auto& recs = records();
  std::size_t size = document().size();
  for (auto _ : state) {
    std::string out;
    out.reserve(size);
    auto st = velmora::json::write_json(recs, out, true);
    benchmark::DoNotOptimize(out);
    if (!st.ok()) state.SkipWithError("write failed");
  }
  report(state, size);
}

void BM_ReadDynamic(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto r = velmora::json::parse_value(text);
    if (!r.ok()) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state, text.size());
}

void BM_WriteDynamic(benchmark::State& state) {
  static const nlohmann::json value = *velmora::json::parse_value(document());
  std::size_t size = document().size();
  for (auto _ : state) {
    std::string out = velmora::json::value_to_pretty(value);
    benchmark::DoNotOptimize(out);
  }
  report(state, size);
}

BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDynamic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDynamic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
