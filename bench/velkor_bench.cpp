// SPDX-License-Identifier: Apache-2.0
// getInstance on a live key, from 1, 4 and 8 threads at once: bound by the kind's
// one mutex and the shared reference count.

#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace velkor::bench

BENCHMARK_MAIN();
