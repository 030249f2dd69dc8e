// Parsing a typical command line, building the tree included, as the
// dispatcher does once per process.
#include <benchmark/benchmark.h>

#include "cli/completion/completion.h"
#include "cli/help.h"
#include "cli/parser.h"
#include "test_tree.h"

namespace {

using namespace velmora::cli;

const std::vector<std::string> kTypical = {"--output", "json", "page", "list", "DOCS", "--limit",
                                           "50", "--label", "a", "--label", "b", "-y"};

ParseOptions quiet_env() {
  ParseOptions o;
  o.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  return o;
}

void BM_BuildAndParse(benchmark::State& state) {
  auto options = quiet_env();
  for (auto _ : state) {
    CommandDef tree = testing::test_tree();
    auto r = parse_command_line(tree, kTypical, options);
    if (!r.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildAndParse)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
  auto options = quiet_env();
  const CommandDef tree = testing::test_tree();
  for (auto _ : state) {
    auto r = parse_command_line(tree, kTypical, options);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

void BM_ParseErrorWithTip(benchmark::State& state) {
  auto options = quiet_env();
  const CommandDef tree = testing::test_tree();
  const std::vector<std::string> bad = {"page", "list", "DOCS", "--limt", "5"};
  for (auto _ : state) {
    auto r = parse_command_line(tree, bad, options);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseErrorWithTip)->Unit(benchmark::kMicrosecond);

void BM_RootLongHelp(benchmark::State& state) {
  const CommandDef tree = testing::test_tree();
  HelpOptions o;
  o.env = quiet_env().env;
  for (auto _ : state) benchmark::DoNotOptimize(render_long_help(tree, o));
}
BENCHMARK(BM_RootLongHelp)->Unit(benchmark::kMicrosecond);

void BM_ZshCompletion(benchmark::State& state) {
  const CommandDef tree = testing::test_tree();
  for (auto _ : state) benchmark::DoNotOptimize(generate_completion_script(tree, Shell::Zsh));
}
BENCHMARK(BM_ZshCompletion)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
