// findProvider on a cached name against a hand-written baseline doing the same
// necessary work: scan the entries, one find by mask, one by name, copy the
// shared_ptr out, and the three log calls every lookup makes.

#include <android/log.h>
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "velkor/velkor.h"

// Times findProvider on an already cached name beside a local Baseline that does the same scan and
// two map finds on containers of its own. FindProvider_Cached rebuilds the shared registry from
// kMasks and makes one lookup before its timed loop, while Baseline fills its registry and its
// single cached provider in its constructor. The kLog parameter gives a second baseline without
// log calls, which separates the cost of logging from that of searching.
template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
};

#include "allocation_count.h"

namespace velkor::bench {
namespace {

using Provider = Configuration<R>::IProvider;
using Factory = ConfigRegistry<R>::ProviderFactory;

struct Concrete : Provider {};
std::shared_ptr<Provider> make(const std::string&) { return std::make_shared<Concrete>(); }

// Four entries; id 0x3 selects the third.
constexpr unsigned long long kMasks[] = {0x10, 0x20, 0x1, 0};
constexpr unsigned long long kId = 0x3;
const std::string kName = "alpha";

template <bool kLog>
class Baseline {
 public:
  Baseline() {
    for (unsigned long long mask : kMasks) mRegistry.push_back({&make, mask});
    // The key 0x1 is the mask that kId selects from kMasks. Change them together, because find
    // expects the group to exist and does not create it.
    mGroups[0x1][kName] = make(kName);
  }

  std::shared_ptr<Provider> find(unsigned long long id, const std::string& name) {
    const char* kind = getName<R>().c_str();
    if (kLog) {
      __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config",
                          "[%s] %s, id: %llu, config count: %lu, instance count: %lu, ptr: %p",
                          "findProvider", kind, id, static_cast<unsigned long>(mRegistry.size()),
                          static_cast<unsigned long>(mGroups.size()),
                          static_cast<const void*>(&mRegistry));
    }
    unsigned long long mask = 0;
    for (const Entry& entry : mRegistry) {
      // With id 0x3, masks 0x10 and 0x20 share no bit with it, then 0x1 & 0x3 gives 1, so the scan
      // stops at the third entry and the final 0 is not reached.
      if (entry.mask == 0 || (entry.mask & id) != 0) {
        mask = entry.mask;
        break;
      }
    }
    auto& group = mGroups.find(mask)->second;
    if (kLog) {
      __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config", "[%s] %s, exists group %p, size %d",
                          "findProvider", kind, static_cast<void*>(&group),
                          static_cast<int>(group.size()));
    }
    auto& provider = group.find(name)->second;
    if (kLog) {
      __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config", "[%s] %s, exists config %p",
                          "findProvider", kind, static_cast<void*>(provider.get()));
    }
    return provider;
  }

 private:
  struct Entry {
    Factory factory;
    unsigned long long mask;
  };
  std::vector<Entry> mRegistry;
  std::unordered_map<unsigned long long, std::unordered_map<std::string, std::shared_ptr<Provider>>>
      mGroups;
};

void FindProvider_Cached(benchmark::State& state) {
  // The benchmark library may call this function several times while it settles the iteration
  // count; without the clear, entries would pile up in the static registry.
  ConfigRegistry<R>::sProviderRegistry.clear();
  for (unsigned long long mask : kMasks) ConfigRegistry<R>::addProvider(&make, mask);
  auto config = Configuration<R>::getInstance(1);
  // Fills the cache before the allocation count is read, so building the provider is not charged
  // to the hits.
  config->findProvider(kId, kName);
  long before = allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(config->findProvider(kId, kName));
  state.counters["allocs_per_hit"] = benchmark::Counter(
      static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(FindProvider_Cached);

template <bool kLog>
void Baseline_Cached(benchmark::State& state) {
  Baseline<kLog> baseline;
  for (auto _ : state) benchmark::DoNotOptimize(baseline.find(kId, kName));
}
// The explicit name replaces the default one, which would carry the template argument. Ratios find
// benchmarks by this exact string.
BENCHMARK_TEMPLATE(Baseline_Cached, true)->Name("Baseline_Cached");
BENCHMARK_TEMPLATE(Baseline_Cached, false)->Name("Baseline_Cached_NoLog");

}  // namespace
}  // namespace velkor::bench
