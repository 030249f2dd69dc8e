// Runs the registered Google Benchmark cases without their own table and
// hands back each run by name, so that the benchmark prints its figures
// (and their bounds) itself.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

class Runs {
 public:
  using Run = benchmark::BenchmarkReporter::Run;

  // Runs every case (or those --benchmark_filter selects); false when the
  // arguments are not Google Benchmark's.
  bool run(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    Collector collector(runs_);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return true;
  }

  bool has(const std::string& name) const { return runs_.count(name) != 0 && !runs_.at(name).error_occurred; }
  // Mean real time of one iteration, in the case's own unit.
  double time(const std::string& name) const { return has(name) ? runs_.at(name).GetAdjustedRealTime() : 0; }
  double mb_per_s(const std::string& name) const { return counter(name, "bytes_per_second") / 1e6; }
  double counter(const std::string& name, const std::string& counter) const {
    if (!has(name)) return 0;
    const auto& counters = runs_.at(name).counters;
    const auto found = counters.find(counter);
    return found == counters.end() ? 0 : static_cast<double>(found->second);
  }

 private:
  class Collector : public benchmark::BenchmarkReporter {
   public:
    explicit Collector(std::map<std::string, Run>& runs) : runs_(runs) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) runs_[r.benchmark_name()] = r;
    }

   private:
    std::map<std::string, Run>& runs_;
  };

  std::map<std::string, Run> runs_;
};

}  // namespace velmora::bench
