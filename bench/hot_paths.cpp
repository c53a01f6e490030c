// SPDX-License-Identifier: Apache-2.0
// The two hot paths, each against its yardstick, measured side by side: many short
// rounds that alternate the two sides (and which goes first), a ratio per round, and
// the median and spread of those ratios. Also the allocations each call makes.
//
// findProvider is called across the shared-library boundary, as a client module
// calls it, and so are its yardsticks (baseline.h), from a library of their own built
// the same way. Both sides' log calls reach the same log function: the no-op
// __android_log_print of this executable (quiet_log.cpp), or the real log library.
//
// The lookup is measured in a process that has started a thread, as every Android
// process has: until then libstdc++ counts shared_ptr references without atomic
// instructions, which no user's process does. The figure from before the first
// thread is printed too, labelled.

#include <android/log.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "baseline.h"
#include "velkor/velkor.h"

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
};

#include "allocation_count.h"

namespace velkor::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Provider = Configuration<R>::IProvider;
using Factory = ConfigRegistry<R>::ProviderFactory;

// Keeps a value alive in the compiler's eyes.
template <typename T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

struct Concrete : Provider {};
std::shared_ptr<Provider> make(const std::string&) { return std::make_shared<Concrete>(); }

// Four entries; id 0x3 selects the third. Four names, taken in turn, all cached.
constexpr unsigned long long kMasks[] = {0x10, 0x20, 0x1, 0};
constexpr unsigned long long kId = 0x3;
const std::string kNames[] = {"alpha", "beta", "gamma", "delta"};

// Android-like bases against relative paths: '.', '..', nesting, long components.
const std::vector<std::pair<std::string, std::string>>& pathInputs() {
  static const std::vector<std::pair<std::string, std::string>> inputs = {
      {"/data/app/com.example/lib", "arm64/libnative.so"},
      {"/data/app/com.example/lib", "../lib64/./libfoo.so"},
      {"/data/user/0/com.example/files/", "./cache/../tmp/state.bin"},
      {"/data/user/0/com.example/files/", "../../../data/local/tmp/x"},
      {"/system/lib64", "a/b/c/d/e/f/g/h"},
      {"/system/lib64", "config.json"},
      {"/vendor/etc/init/hw", "../../firmware/./wifi/../bt.bin"},
      {"/vendor/etc/init/hw", "init.rc"},
      {"/data/app", "../x"},
      {"/data/app/", "x"},
      {"/", "x"},
      {"/a/b", "../../../"},
      {"/r", "x/../y"},
      {"/data/local/tmp", "deep/nested/dir/with/many/components/and/some/../../back/up/file.dat"},
      {"/storage/emulated/0/Android/data/com.example.application/files",
       "Download/" + std::string(40, 'x') + "/report.pdf"},
      {"/data/app/com.example/lib", "../../" + std::string(60, 'y') + "/./z/../w"},
      {"/apex/com.android.runtime/lib64", "bionic/libc.so"},
      {"/product/app/Example", "oat/arm64/Example.odex"},
      {"/odm/lib", "./././egl/libGLES.so"},
  };
  return inputs;
}

// A figure's goal: a bound on the median ratio, or none (a figure only). Printed with
// whether this run met it.
struct Goal {
  enum Kind { kNone, kAtMost, kAtLeast } kind;
  double bound;
  const char* text;
};

// The goal was set against libstdc++'s std::filesystem; libc++'s does the same job
// with far fewer allocations, so there the ratio is only a figure.
#if VELKOR_BENCH_CHECKED
constexpr Goal kLookupGoal{Goal::kAtMost, 1.25, "at most 1.25 (the checked build's cost)"};
constexpr Goal kPathGoal{Goal::kNone, 0, "none: the checked build's cost"};
#elif defined(_LIBCPP_VERSION)
constexpr Goal kLookupGoal{Goal::kAtMost, 1.05, "at most 1.05"};
constexpr Goal kPathGoal{Goal::kNone, 0, "none with libc++ (the goal of 8 is for libstdc++)"};
#else
constexpr Goal kLookupGoal{Goal::kAtMost, 1.05, "at most 1.05"};
constexpr Goal kPathGoal{Goal::kAtLeast, 8, "at least 8 (std::filesystem / path_get_absolute)"};
#endif
constexpr Goal kNoGoal{Goal::kNone, 0, "none: single-threaded figure"};

// "met" or "NOT met" for a ratio, or nothing where the goal is none.
const char* verdict(const Goal& goal, double ratio) {
  switch (goal.kind) {
    case Goal::kAtMost:
      return ratio <= goal.bound ? ", met" : ", NOT met";
    case Goal::kAtLeast:
      return ratio >= goal.bound ? ", met" : ", NOT met";
    case Goal::kNone:
      break;
  }
  return "";
}

// One side of a comparison: `calls` calls, in nanoseconds per call.
template <typename Body>
double nanosecondsPerCall(int calls, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) body(i);
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  return elapsed.count() / calls;
}

struct Comparison {
  double medianRatio, lowRatio, highRatio;  // numerator / denominator, per round
  double numeratorNs, denominatorNs;        // medians, per call
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Alternates the two sides over `rounds` rounds, swapping which goes first.
template <typename Numerator, typename Denominator>
Comparison compare(int rounds, int calls, Numerator numerator, Denominator denominator) {
  nanosecondsPerCall(calls, numerator);  // warm both up
  nanosecondsPerCall(calls, denominator);
  std::vector<double> ratios, numerators, denominators;
  for (int round = 0; round < rounds; ++round) {
    double n, d;
    if (round % 2 == 0) {
      n = nanosecondsPerCall(calls, numerator);
      d = nanosecondsPerCall(calls, denominator);
    } else {
      d = nanosecondsPerCall(calls, denominator);
      n = nanosecondsPerCall(calls, numerator);
    }
    ratios.push_back(n / d);
    numerators.push_back(n);
    denominators.push_back(d);
  }
  std::sort(ratios.begin(), ratios.end());
  // The spread leaves out the outer tenth at each end: a round that a context
  // switch hit says nothing about either side.
  const size_t trim = ratios.size() / 10;
  return {median(ratios), ratios[trim], ratios[ratios.size() - 1 - trim], median(numerators),
          median(denominators)};
}

template <typename Body>
double allocationsPerCall(int calls, Body body) {
  const long before = allocationCount();
  for (int i = 0; i < calls; ++i) body(i);
  return static_cast<double>(allocationCount() - before) / calls;
}

void print(const char* title, const char* numerator, const char* denominator, const Comparison& c,
           const Goal& goal) {
  std::printf("%s\n", title);
  std::printf("  %-50s %8.1f ns per call (median)\n", numerator, c.numeratorNs);
  std::printf("  %-50s %8.1f ns per call (median)\n", denominator, c.denominatorNs);
  // The ratio is compared as printed, so that a figure and its verdict agree.
  const double shown = std::round(c.medianRatio * 100) / 100;
  std::printf("  ratio, median of rounds: %.2f (middle 80%%: %.2f to %.2f)   goal: %s%s\n",
              c.medianRatio, c.lowRatio, c.highRatio, goal.text, verdict(goal, shown));
}

// A floor of the lookup: what it must do at the least, and how far the lookup is from it.
void printFloor(const char* floor, const Comparison& c) {
  std::printf(
      "  floor: %-43s %8.1f ns per call; lookup / floor %.2f (middle 80%%: %.2f to "
      "%.2f)\n",
      floor, c.denominatorNs, c.medianRatio, c.lowRatio, c.highRatio);
}

int run(int rounds) {
  ConfigRegistry<R>::sProviderRegistry.clear();
  for (unsigned long long mask : kMasks) ConfigRegistry<R>::addProvider(&make, mask);
  auto config = Configuration<R>::getInstance(1);
  for (const std::string& name : kNames) config->findProvider(kId, name);
  Baseline baseline(*config, kId, kNames[0]);

  // The id is hidden from the compiler, so that neither side is specialised for it.
  auto opaqueId = [] {
    unsigned long long id = kId;
    asm volatile("" : "+r"(id));
    return id;
  };
  auto library = [&](int i) { keep(config->findProvider(opaqueId(), kNames[i & 3])); };
  auto handWritten = [&](int i) { keep(baseline.find(opaqueId(), kNames[i & 3])); };
  auto logCallsOnly = [&](int) { baseline.logCallsOnly(opaqueId()); };
  auto logCallsAndCopy = [&](int) { keep(baseline.logCallsAndCopy(opaqueId())); };
  constexpr int kLookups = 2000;
  print(
      "== findProvider, cached, before the process has started a thread (not like any "
      "Android process)",
      "findProvider (through the library)", "baseline (same work, same log calls)",
      compare(rounds, kLookups, library, handWritten), kNoGoal);
  std::printf("\n");

  std::thread([] {}).join();  // from here on, the process is multi-threaded
  print(
      "== findProvider, cached (4 entries, the 3rd selected, 4 names in turn, one instance), "
      "in a multi-threaded process",
      "findProvider (through the library)", "baseline (same work, same log calls)",
      compare(rounds, kLookups, library, handWritten), kLookupGoal);
  printFloor("the three log calls alone", compare(rounds, kLookups, library, logCallsOnly));
  printFloor("those and the shared_ptr copy and release",
             compare(rounds, kLookups, library, logCallsAndCopy));
  std::printf("\n");

  const auto& inputs = pathInputs();
  const int perRound = static_cast<int>(inputs.size());
  char out[1024];
  auto resolve = [&](int i) {
    const auto& [base, path] = inputs[static_cast<size_t>(i) % inputs.size()];
    keep(path_get_absolute(out, path.c_str(), base.c_str()));
    keep(out);
  };
  auto normalise = [&](int i) {
    const auto& [base, path] = inputs[static_cast<size_t>(i) % inputs.size()];
    keep((std::filesystem::path(base) / path).lexically_normal());
  };
  print("== path resolution, a mix of 19 inputs", "std::filesystem lexically_normal",
        "path_get_absolute", compare(rounds, perRound * 20, normalise, resolve), kPathGoal);
  std::printf("\n");

  std::printf("== allocations per call\n");
  std::printf("  findProvider, cached          %.2f\n", allocationsPerCall(100000, library));
  std::printf("  baseline                      %.2f\n", allocationsPerCall(100000, handWritten));
  std::printf("  path_get_absolute, the mix    %.2f\n",
              allocationsPerCall(perRound * 1000, resolve));
  std::printf("  std::filesystem, the mix      %.2f\n",
              allocationsPerCall(perRound * 1000, normalise));
  return 0;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
  int rounds = 1001;
  if (argc > 1) rounds = std::max(3, std::atoi(argv[1]));
  return velkor::bench::run(rounds);
}
