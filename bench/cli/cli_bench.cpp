// Parsing a typical command line, building the tree included, as the
// dispatcher does once per process; that should stay well under 1 ms.
#include "benchmark_runs.h"
#include "bound.h"

#include <benchmark/benchmark.h>

#include <cstdio>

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

int main(int argc, char** argv) {
  velmora::bench::Runs runs;
  if (!runs.run(&argc, argv)) return 2;
  velmora::bench::Bounds bounds;
  std::printf("parse alone: %.1f us; a mistyped flag with its suggestion: %.1f us\n", runs.time("BM_ParseOnly"),
              runs.time("BM_ParseErrorWithTip"));
  std::printf("root long help: %.1f us; zsh completion script: %.1f us\n", runs.time("BM_RootLongHelp"),
              runs.time("BM_ZshCompletion"));
  if (!runs.has("BM_BuildAndParse")) {
    bounds.failed("the typical command line does not parse");
    return bounds.status();
  }
  bounds.at_most("build the tree and parse a typical line", runs.time("BM_BuildAndParse"), 1000, "us", 1);
  return bounds.status();
}
