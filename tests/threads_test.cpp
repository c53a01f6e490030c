// SPDX-License-Identifier: Apache-2.0
// Instances and lookups on many threads at once: one live instance per kind and key
// at any moment, empty tables at the end, a dying instance that never releases the
// last reference to its successor under the mutex, and lookups on different
// instances side by side.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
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

// The successor case: instance A of a key is dying, and before its destructor takes
// the mutex another thread makes A's successor for the key. A's destructor then
// finds the successor's entry live and takes a strong reference to it; when the
// other thread lets go meanwhile, that reference is the successor's last one. It
// must be released after the unlock, since the successor's destructor takes the
// same mutex: released under it, this thread deadlocks on itself.
//
// A cached provider of A parks A's destructor (which releases the providers before
// it locks) until the helper thread holds the successor. The helper then spins until
// A's destructor holds its reference (use count 2) and lets go at once. The window is
// a few instructions wide, so the last release falls in A's destructor only in some
// rounds: enough rounds run that a release under the mutex hangs the test nearly
// every time (20 runs in 20 on 2 cores, with the release moved under the lock).
class SuccessorRace {
 public:
  static constexpr int kKey = 77;

  SuccessorRace() : mHelper([this] { help(); }) {}
  ~SuccessorRace() {
    mPhase.store(kStop);
    mHelper.join();
  }

  // Called by A's provider as A dies: returns once the successor is held.
  void parkUntilSuccessorHeld() {
    mPhase.store(kDying);
    spinUntil([this] { return mPhase.load() == kHeld; });
  }
  void dyingInstanceGone() {
    mPhase.store(kGone);
    spinUntil([this] { return mPhase.load() == kIdle; });
  }

 private:
  enum Phase { kIdle, kDying, kHeld, kGone, kStop };

  // Spins, yielding now and then so that the other thread also gets a core of its
  // own when there is only one.
  template <typename Done>
  static void spinUntil(Done done) {
    for (unsigned spins = 1; !done(); ++spins) {
      if (spins % 256 == 0) std::this_thread::yield();
    }
  }

  void help() {
    for (;;) {
      spinUntil([this] {
        int p = mPhase.load();
        return p == kDying || p == kStop;
      });
      if (mPhase.load() == kStop) return;
      auto successor = Configuration<R>::getInstance(kKey);
      mPhase.store(kHeld);
      // Taking and dropping weak references keeps the reference counts' cache line
      // on this core, so A's destructor has to fetch it back before its release,
      // while this thread's own release is immediate.
      spinUntil([&] { return successor.use_count() >= 2 || mPhase.load() == kGone; });
      successor.reset();
      spinUntil([this] { return mPhase.load() == kGone; });
      mPhase.store(kIdle);
    }
  }

  std::atomic<int> mPhase{kIdle};
  std::thread mHelper;
};
SuccessorRace* gRace = nullptr;

class ParkingProvider : public Provider<R> {
 public:
  std::string origin() const override { return "parking"; }
  ~ParkingProvider() override { gRace->parkUntilSuccessorHeld(); }
};
std::shared_ptr<Provider<R>> makeParking(const std::string&) {
  return std::make_shared<ParkingProvider>();
}

TEST(ThreadsTest, DyingInstanceReleasesItsSuccessorAfterTheUnlock) {
  clearRegistries();
  ConfigRegistry<R>::addProvider(&makeParking);
  // Slow builds (sanitizers, emulators, valgrind) stop early: the bound limits the
  // effort spent looking for the hang and is not a measurement.
  constexpr int kRaceRounds = 300000;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  {
    SuccessorRace race;
    gRace = &race;
    for (int round = 0; round < kRaceRounds && std::chrono::steady_clock::now() < giveUp; ++round) {
      auto dying = Configuration<R>::getInstance(SuccessorRace::kKey);
      dying->findProvider(0, "p");
      dying.reset();
      race.dyingInstanceGone();
    }
  }
  gRace = nullptr;
  clearRegistries();
  std::lock_guard<std::mutex> lock(Configuration<R>::mInstancesMutex);
  EXPECT_TRUE(Configuration<R>::mInstances.empty());
}

// Lookups on different instances of one kind may run at the same time while nobody
// registers: each changes only its own cache.
std::atomic<int> gConcurrentCalls{0};
template <char Label>
std::shared_ptr<Provider<R>> concurrentFactory(const std::string& name) {
  ++gConcurrentCalls;
  return std::make_shared<NamedProvider<R>>(std::string(1, Label), name);
}

TEST(ThreadsTest, LookupsOnDifferentInstancesRunSideBySide) {
  clearRegistries();
  ConfigRegistry<R>::addProvider(&concurrentFactory<'A'>, 0x1);
  ConfigRegistry<R>::addProvider(&concurrentFactory<'B'>);
  constexpr int kLookupThreads = 4;
  constexpr int kLookups = 500;
  const std::string names[] = {"alpha", "beta", "gamma", "delta"};
  std::atomic<bool> gate{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(kLookupThreads);
  for (int t = 0; t < kLookupThreads; ++t) {
    threads.emplace_back([&, t] {
      auto config = Configuration<R>::getInstance(100 + t);
      while (!gate.load(std::memory_order_acquire)) std::this_thread::yield();
      std::shared_ptr<Provider<R>> first[4][2];
      for (int i = 0; i < kLookups; ++i) {
        const std::string& name = names[i % 4];
        const int selected = (i / 4) % 2;  // id 1 selects A, id 2 selects B
        auto provider = config->findProvider(selected ? 0x2 : 0x1, name);
        auto& seen = first[i % 4][selected];
        if (!seen) seen = provider;
        if (provider != seen || provider->origin() != (selected ? "B:" : "A:") + name) ++wrong;
      }
      if (config->mGroups.size() != 2) ++wrong;
    });
  }
  gate.store(true, std::memory_order_release);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(gConcurrentCalls.load(), kLookupThreads * 4 * 2);  // once per instance, group, name
  clearRegistries();
}

}  // namespace
}  // namespace velkor::testing
