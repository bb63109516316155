// Shared by the benchmark programs: runs the registered Google Benchmark
// cases and prints one "name: value" line per case, plus helpers to print
// figures measured by hand. A program ends with a non-zero status when a
// check of its own fails, so a wrong figure never passes for a measurement.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace vx::bench {

// Prints a case's throughput as "<label>: <items per second>" (or its
// time per iteration in nanoseconds as "<label>_ns" when it counts no items).
class FigureReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::printf("%s_error: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        failed_ = true;
        continue;
      }
      std::string name = run.report_label.empty() ? run.benchmark_name() : run.report_label;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) {
        std::printf("%s: %.0f\n", name.c_str(), static_cast<double>(it->second));
      } else {
        std::printf("%s_ns: %.1f\n", name.c_str(), run.GetAdjustedRealTime());
      }
    }
    std::fflush(stdout);
  }
  // Did a case report an error?
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

inline void printFigure(const char* name, double value) {
  std::printf("%s: %.3f\n", name, value);
  std::fflush(stdout);
}

// Runs every registered case through FigureReporter; false when a case
// reported an error.
inline bool runRegistered(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return !reporter.failed();
}

}  // namespace vx::bench
