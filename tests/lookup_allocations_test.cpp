// SPDX-License-Identifier: Apache-2.0
// A cached lookup makes no heap allocation of its own and does not call the
// factory. This executable counts every global operator new (allocation_count.cpp).

#include <gtest/gtest.h>

#include "allocation_count.h"
#include "log_capture.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

bool allocationsAreCounted() {
  static int* volatile escaped;  // keeps the pair from being optimised away
  long before = allocationCount();
  escaped = new int(1);
  delete escaped;
  return allocationCount() > before;
}

TEST(LookupAllocationsTest, CachedLookupAllocatesNothingAndCallsNoFactory) {
  // Under valgrind, its own operator new replaces ours.
  if (!allocationsAreCounted()) GTEST_SKIP() << "operator new is not this executable's";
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

    long before = allocationCount();
    for (int i = 0; i < 100; ++i) {
      auto cached = config->findProvider(0x3, name);
      EXPECT_EQ(cached, first);
    }
    EXPECT_EQ(allocationCount() - before, 0);
    EXPECT_EQ(factoryCalls()["B"], calls);
  }
  // The counter works: a lookup that makes a provider allocates.
  long before = allocationCount();
  config->findProvider(0x3, "new name");
  EXPECT_GT(allocationCount() - before, 0);
  config.reset();
  clearRegistries();
}

}  // namespace
}  // namespace velkor::testing
