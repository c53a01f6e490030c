// Library cost with the log calls made but not written (quiet_log.cpp): lookups
// against their baseline, getInstance across threads, and path resolution
// against the standard library.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ratio_reporter.h"
#include "velkor/velkor.h"

namespace velkor::bench {
namespace {

void GetInstance_Live(benchmark::State& state) {
  static std::shared_ptr<Configuration<W>> held;
  if (state.thread_index() == 0) held = Configuration<W>::getInstance(7);
  for (auto _ : state) benchmark::DoNotOptimize(Configuration<W>::getInstance(7));
  if (state.thread_index() == 0) held.reset();
}
BENCHMARK(GetInstance_Live)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Android-like bases against relative paths with '.', '..', nesting, a few long.
const std::vector<std::pair<std::string, std::string>>& pathInputs() {
  static const std::vector<std::pair<std::string, std::string>> inputs = [] {
    const std::string bases[] = {"/data/app/com.example/lib", "/data/user/0/com.example/files/",
                                 "/system/lib64", "/vendor/etc/init/hw"};
    const std::string paths[] = {
        "arm64/libnative.so",
        "../lib64/./libfoo.so",
        "./cache/../tmp/state.bin",
        "../../../data/local/tmp/x",
        "a/b/c/d/e/f/g/h",
        "config.json",
        std::string("deep/") + "nested/dir/with/many/components/and/some/../../back/up/" +
            "and/forth/./again/" + std::string(80, 'x') + "/file.dat",
        "../../" + std::string(120, 'y') + "/./z/../w",
    };
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& base : bases) {
      for (const auto& path : paths) all.emplace_back(base, path);
    }
    return all;
  }();
  return inputs;
}

void Path_Velkor(benchmark::State& state) {
  char out[1024];
  for (auto _ : state) {
    for (const auto& [base, path] : pathInputs()) {
      benchmark::DoNotOptimize(path_get_absolute(out, path.c_str(), base.c_str()));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pathInputs().size()));
}
BENCHMARK(Path_Velkor);

void Path_Filesystem(benchmark::State& state) {
  char out[1024];
  for (auto _ : state) {
    for (const auto& [base, path] : pathInputs()) {
      std::filesystem::path resolved = (std::filesystem::path(base) / path).lexically_normal();
      std::strcpy(out, resolved.c_str());
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pathInputs().size()));
}
BENCHMARK(Path_Filesystem);

void printAllocations(const RatioReporter& reporter) {
  std::printf("  %-58s %6.2f   goal: 0\n", "findProvider cached: allocations per hit",
              reporter.counter("FindProvider_Cached", "allocs_per_hit"));
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
  using velkor::bench::Ratio;
  return velkor::bench::runWithRatios(argc, argv,
                                      {
                                          {"findProvider cached / baseline (log calls quiet)",
                                           "FindProvider_Cached", "Baseline_Cached", "<= 1.2"},
                                          {"findProvider cached / baseline without log calls",
                                           "FindProvider_Cached", "Baseline_Cached_NoLog", ""},
                                          {"std::filesystem lexically_normal / path_get_absolute",
                                           "Path_Filesystem", "Path_Velkor", ">= 3"},
                                      },
                                      &velkor::bench::printAllocations);
}
