// Instances taken and released by many threads at once: one live instance per kind
// and key at any moment, and empty tables at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "velkor/velkor.h"

namespace velkor {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;
constexpr int kKeys = 3;

// Who holds which instance of a key right now. A thread registers here only while
// it holds its instance, so two different live addresses for one key mean two live
// instances for that key.
template <typename T>
struct Holders {
  std::mutex mutex;
  const void* instance[kKeys] = {};
  int count[kKeys] = {};
  std::atomic<int> conflicts{0};

  void enter(int key, const void* seen) {
    std::lock_guard<std::mutex> lock(mutex);
    if (count[key] > 0 && instance[key] != seen) ++conflicts;
    instance[key] = seen;
    ++count[key];
  }
  void leave(int key) {
    std::lock_guard<std::mutex> lock(mutex);
    --count[key];
  }
};

template <typename T>
void takeAndRelease(Holders<T>& holders, std::atomic<bool>& gate, int seed,
                    std::atomic<int>& mismatches) {
  while (!gate.load(std::memory_order_acquire)) std::this_thread::yield();
  for (int round = 0; round < kRounds; ++round) {
    int key = (round + seed) % kKeys;
    auto held = Configuration<T>::getInstance(key);
    holders.enter(key, held.get());
    if (Configuration<T>::getInstance(key) != held) ++mismatches;
    if ((round + seed) % 5 == 0) std::this_thread::yield();
    holders.leave(key);
  }
}

TEST(ThreadsTest, OneLiveInstancePerKeyAndEmptyTablesAfterwards) {
  Holders<R> holdersR;
  Holders<C> holdersC;
  std::atomic<bool> gate{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    if (t % 2) {
      threads.emplace_back([&, t] { takeAndRelease(holdersR, gate, t, mismatches); });
    } else {
      threads.emplace_back([&, t] { takeAndRelease(holdersC, gate, t, mismatches); });
    }
  }
  gate.store(true, std::memory_order_release);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(holdersR.conflicts.load(), 0);
  EXPECT_EQ(holdersC.conflicts.load(), 0);
  std::lock_guard<std::mutex> lockR(Configuration<R>::mInstancesMutex);
  std::lock_guard<std::mutex> lockC(Configuration<C>::mInstancesMutex);
  EXPECT_TRUE(Configuration<R>::mInstances.empty());
  EXPECT_TRUE(Configuration<C>::mInstances.empty());
}

}  // namespace
}  // namespace velkor
