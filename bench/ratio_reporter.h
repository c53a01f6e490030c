// Runs the registered benchmarks and prints, after the usual table, the ratios
// between pairs of them measured in this same run.
#ifndef VELKOR_BENCH_RATIO_REPORTER_H_
#define VELKOR_BENCH_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velkor::bench {

// Keeps the CPU times and counters of benchmark runs while the usual console table is printed,
// then prints quotients of chosen pairs. runWithRatios hands a RatioReporter to the benchmark
// library, which calls ReportRuns as results arrive; the maps filled there, keyed by benchmark
// name, serve printRatios and counter once the runs are over.
struct Ratio {
  std::string label;
  std::string numerator;  // benchmark names
  std::string denominator;
  std::string goal;  // printed beside the figure, may be empty
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Leaves out aggregates such as mean or median, and failed runs. Repetitions under one name
      // overwrite each other, so the last one counts.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      mCpuTime[run.benchmark_name()] = run.GetAdjustedCPUTime();
      for (const auto& [name, counter] : run.counters)
        mCounters[run.benchmark_name()][name] = counter;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Returns -1 when either the benchmark or the counter is unknown.
  double counter(const std::string& benchmark, const std::string& name) const {
    auto runs = mCounters.find(benchmark);
    if (runs == mCounters.end()) return -1;
    auto value = runs->second.find(name);
    return value == runs->second.end() ? -1 : static_cast<double>(value->second);
  }

  void printRatios(const std::vector<Ratio>& ratios) const {
    std::printf("\nRatios (CPU time, this run):\n");
    for (const Ratio& ratio : ratios) {
      auto numerator = mCpuTime.find(ratio.numerator);
      auto denominator = mCpuTime.find(ratio.denominator);
      // A pair is dropped silently if one side did not run, for instance because a filter excluded
      // it.
      if (numerator == mCpuTime.end() || denominator == mCpuTime.end()) continue;
      // Times of 150 and 100 print 1.50; both sides must report in the same time unit.
      std::printf("  %-58s %6.2f%s%s\n", ratio.label.c_str(),
                  numerator->second / denominator->second,
                  ratio.goal.empty() ? "" : "   goal: ", ratio.goal.c_str());
    }
  }

 private:
  std::map<std::string, double> mCpuTime;
  std::map<std::string, std::map<std::string, benchmark::Counter>> mCounters;
};

// benchmark's main, with ratios printed at the end.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                         void (*afterwards)(const RatioReporter&) = nullptr) {
  // Initialize removes the flags it recognises, so whatever is left for the next check is an
  // unknown argument.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(ratios);
  if (afterwards) afterwards(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace velkor::bench

#endif  // VELKOR_BENCH_RATIO_REPORTER_H_
