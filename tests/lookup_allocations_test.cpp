// A cached lookup makes no heap allocation of its own and does not call the
// factory. This executable counts every global operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "log_capture.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velkor::testing {
namespace {

TEST(LookupAllocationsTest, CachedLookupAllocatesNothingAndCallsNoFactory) {
  clearRegistries();
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x4);
  ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x1);
  ConfigRegistry<R>::addProvider(&labelled<R, 'C'>);
  auto config = Configuration<R>::getInstance(1);
  // Long names too, beyond any short-string buffer.
  const std::string names[] = {"alpha", std::string(100, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto first = config->findProvider(0x3, name);
    const int calls = factoryCalls()["B"];

    long before = gAllocations.load();
    for (int i = 0; i < 100; ++i) {
      auto cached = config->findProvider(0x3, name);
      EXPECT_EQ(cached, first);
    }
    EXPECT_EQ(gAllocations.load() - before, 0);
    EXPECT_EQ(factoryCalls()["B"], calls);
  }
  // The counter works: a lookup that makes a provider allocates.
  long before = gAllocations.load();
  config->findProvider(0x3, "new name");
  EXPECT_GT(gAllocations.load() - before, 0);
  config.reset();
  clearRegistries();
}

}  // namespace
}  // namespace velkor::testing
