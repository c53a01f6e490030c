// SPDX-License-Identifier: Apache-2.0
// The order in which the library's static data goes at unload. Destructors run in
// the reverse order of their registration with __cxa_atexit, which this executable
// interposes on: it records, for every registration, the object it is for. The
// library is loaded (through a module) after main has started, so that every one of
// its registrations is seen.
//
// Each kind's instance table must be destroyed before its mutex, that is registered
// after it, and the registries last, that is registered first. Where the mutex has
// a trivial destructor (glibc's) it is not registered at all.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// Plain data, so that it needs no initialisation of its own.
constexpr int kMaxRegistrations = 256;
const void* gRegistered[kMaxRegistrations];
int gRegistrations = 0;

}  // namespace

// The runtime's own name, on purpose: this definition interposes on it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*destructor)(void*),
                                                                   void* object, void* dso) {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  if (gRegistrations < kMaxRegistrations) gRegistered[gRegistrations++] = object;
  return next(destructor, object, dso);
}

namespace {

struct Static {
  const char* label;
  const char* symbol;
  int position = -1;  // among the registrations, or -1
};

TEST(ExitOrderTest, TablesBeforeTheirMutexesAndRegistriesLast) {
  const int before = gRegistrations;
  void* module = dlopen(VELKOR_TEST_INSTANCE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();

  // Per kind, in threes: velkor::ConfigRegistry<K>::sProviderRegistry,
  // velkor::Configuration<K>::mInstancesMutex, velkor::Configuration<K>::mInstances.
  Static statics[] = {
      {"registry R", "_ZN6velkor14ConfigRegistryINS_1REE17sProviderRegistryE"},
      {"mutex R", "_ZN6velkor13ConfigurationINS_1REE15mInstancesMutexE"},
      {"table R", "_ZN6velkor13ConfigurationINS_1REE10mInstancesE"},
      {"registry C", "_ZN6velkor14ConfigRegistryINS_1CEE17sProviderRegistryE"},
      {"mutex C", "_ZN6velkor13ConfigurationINS_1CEE15mInstancesMutexE"},
      {"table C", "_ZN6velkor13ConfigurationINS_1CEE10mInstancesE"},
      {"registry W", "_ZN6velkor14ConfigRegistryINS_1WEE17sProviderRegistryE"},
      {"mutex W", "_ZN6velkor13ConfigurationINS_1WEE15mInstancesMutexE"},
      {"table W", "_ZN6velkor13ConfigurationINS_1WEE10mInstancesE"},
  };
  for (Static& s : statics) {
    const void* address = dlsym(module, s.symbol);
    ASSERT_NE(address, nullptr) << s.symbol;
    for (int r = before; r < gRegistrations; ++r) {
      if (gRegistered[r] == address) s.position = r - before;
    }
  }
  std::string order;
  for (int r = before; r < gRegistrations; ++r) {
    for (const Static& s : statics) {
      if (s.position == r - before) order += (order.empty() ? "" : ", ") + std::string(s.label);
    }
  }
  std::printf("registered for destruction, first to last: %s\n", order.c_str());

  int lastRegistry = -1;
  for (size_t i = 0; i < std::size(statics); i += 3) {
    const Static& registry = statics[i];
    const Static& mutex = statics[i + 1];
    const Static& table = statics[i + 2];
    SCOPED_TRACE(registry.label);
    ASSERT_GE(registry.position, 0) << "the registry registers no destructor";
    ASSERT_GE(table.position, 0) << "the table registers no destructor";
    lastRegistry = std::max(lastRegistry, registry.position);
    if (mutex.position >= 0) {
      EXPECT_LT(mutex.position, table.position) << "the mutex would go before its table";
    }
  }
  for (const Static& s : statics) {
    if (std::string_view(s.label).rfind("registry", 0) == 0) continue;
    if (s.position >= 0) {
      EXPECT_GT(s.position, lastRegistry) << s.label << " would go after the registries";
    }
  }
  ASSERT_EQ(dlclose(module), 0);
}

}  // namespace
