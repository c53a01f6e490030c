// SPDX-License-Identifier: Apache-2.0
// ConfigRegistry: entries, registration order, and the live list ofProvider gives.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "test_provider.h"
#include "velkor/velkor.h"

// What the initialiser of the module being loaded does with its factory; set by
// the test that loads it.
std::function<void(velkor::ConfigRegistry<velkor::R>::ProviderFactory)> gInModuleInitialiser;

extern "C" __attribute__((visibility("default"))) void velkor_test_module_initialiser(
    velkor::ConfigRegistry<velkor::R>::ProviderFactory factory) {
  gInModuleInitialiser(factory);
}

namespace velkor::testing {
namespace {

using RegistryR = ConfigRegistry<R>;
using Entry = RegistryR::ConstructProviderEntry;
constexpr RegistryR::ProviderFactory kFactoryA = &labelled<R, 'A'>;
constexpr RegistryR::ProviderFactory kFactoryB = &labelled<R, 'B'>;

static_assert(std::is_same_v<decltype(Entry::factory), RegistryR::ProviderFactory>);
static_assert(std::is_same_v<decltype(Entry::mask), unsigned long long>);
static_assert(std::is_trivially_copyable_v<Entry>);
static_assert(std::is_same_v<RegistryR::ProviderFactory,
                             std::shared_ptr<Configuration<R>::IProvider> (*)(const std::string&)>);

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { clearRegistries(); }
  void TearDown() override { clearRegistries(); }
};

// Built over memory that holds no zeros, so that a field the constructor leaves
// unset shows as garbage rather than as a lucky 0.
template <typename... Arguments>
Entry entryOverGarbage(Arguments... arguments) {
  alignas(Entry) unsigned char storage[sizeof(Entry)];
  std::memset(storage, 0xa5, sizeof storage);
  // The fill must reach memory: it is not dead just because an object starts there.
  asm volatile("" : : "r"(storage) : "memory");
  return *new (storage) Entry(arguments...);
}

TEST_F(RegistryTest, EntryConstructorsTakeTheirArguments) {
  const Entry withoutMask = entryOverGarbage(kFactoryA);
  EXPECT_EQ(withoutMask.factory, kFactoryA);
  EXPECT_EQ(withoutMask.mask, 0u);
  const Entry withMask = entryOverGarbage(kFactoryB, ~0ull);
  EXPECT_EQ(withMask.factory, kFactoryB);
  EXPECT_EQ(withMask.mask, ~0ull);
  const Entry unchecked = entryOverGarbage(RegistryR::ProviderFactory{nullptr}, 0ull);
  EXPECT_EQ(unchecked.factory, nullptr);
  EXPECT_EQ(unchecked.mask, 0u);
}

TEST_F(RegistryTest, EntriesStayInRegistrationOrderAcrossGrowth) {
  auto& list = RegistryR::ofProvider();
  EXPECT_TRUE(list.empty());
  const size_t count = 1000;
  for (size_t i = 0; i < count; ++i) {
    if (i % 2) {
      RegistryR::addProvider(kFactoryA, i);
    } else {
      RegistryR::addProvider(kFactoryB);
    }
  }
  ASSERT_EQ(list.size(), count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(list[i].factory, i % 2 ? kFactoryA : kFactoryB);
    EXPECT_EQ(list[i].mask, i % 2 ? i : 0u);
  }
  EXPECT_TRUE(ConfigRegistry<C>::ofProvider().empty());
  EXPECT_TRUE(ConfigRegistry<W>::ofProvider().empty());
}

TEST_F(RegistryTest, OfProviderIsTheLiveListItself) {
  auto& before = RegistryR::ofProvider();
  EXPECT_EQ(&before, &RegistryR::sProviderRegistry);
  RegistryR::addProvider(kFactoryA, 0x2);
  EXPECT_EQ(&RegistryR::ofProvider(), &before);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].mask, 0x2u);
  EXPECT_NE(static_cast<const void*>(&ConfigRegistry<C>::ofProvider()),
            static_cast<const void*>(&before));
}

TEST_F(RegistryTest, DuplicatesAreKeptAndBothFormsAgreeOnMaskZero) {
  RegistryR::addProvider(kFactoryA);
  RegistryR::addProvider(kFactoryA, 0);
  RegistryR::addProvider(kFactoryA, 0x4);
  RegistryR::addProvider(kFactoryA, 0x4);
  const auto& list = RegistryR::ofProvider();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].factory, list[1].factory);
  EXPECT_EQ(list[0].mask, list[1].mask);
  EXPECT_EQ(list[2].mask, 0x4u);
  EXPECT_EQ(list[3].mask, 0x4u);
}

// Registration must never wait for the dynamic loader's lock. A module's static
// initialiser runs inside dlopen, under that lock; when it registers under a lock of
// the caller's, a registration that entered the loader (dladdr, dlopen,
// dl_iterate_phdr) while holding the caller's lock would wait for the loading
// thread, and the loading thread for it. Each test below arranges exactly that
// order, so such a registration hangs every time; the watchdog turns the hang into
// a failure.

// Unless disarmed within its time, says what hung and ends the process.
class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::seconds limit)
      : mThread([this, what, limit] {
          std::unique_lock<std::mutex> lock(mMutex);
          if (!mDisarmed.wait_for(lock, limit, [this] { return mDone; })) {
            std::fprintf(stderr, "hang: %s did not finish within %lld s\n", what,
                         static_cast<long long>(limit.count()));
            _exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDone = true;
    }
    mDisarmed.notify_all();
    mThread.join();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mDisarmed;
  bool mDone = false;
  std::thread mThread;  // last: starts once the members above exist
};

constexpr std::chrono::seconds kHangLimit{10};

// The safety net itself: a watchdog not disarmed in time says what hung and ends the
// process with status 1, so that a hang cannot pass.
// Forked, not executed afresh, so that it runs under an emulator too.
TEST(WatchdogDeathTest, AHangEndsTheProcessWithItsName) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        Watchdog watchdog("a registration that never returns", std::chrono::seconds(1));
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      },
      ::testing::ExitedWithCode(1),
      "hang: a registration that never returns did not finish within 1 s");
}

void waitForStage(const std::atomic<int>& stage, int wanted) {
  while (stage.load() < wanted) std::this_thread::yield();
}

void* load(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return module;
}

// The caller serialises registrations with its own mutex. One thread holds it and
// registers while another thread loads a module whose initialiser registers under
// the same mutex.
TEST_F(RegistryTest, RegistrationUnderTheCallersLockWhileAModuleRegistersAsItLoads) {
  if (void* loaded = dlopen(VELKOR_TEST_INITIALISER_MODULE_LOCK, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(loaded);
    GTEST_SKIP() << "the module's initialiser runs once per process";
  }
  enum Stage { kStart, kLockHeld, kInInitialiser };
  std::atomic<int> stage{kStart};
  std::mutex registrations;
  gInModuleInitialiser = [&](RegistryR::ProviderFactory factory) {
    stage = kInInitialiser;
    std::lock_guard<std::mutex> lock(registrations);
    RegistryR::addProvider(factory, 0x2);
  };
  Watchdog watchdog("registering under the caller's lock while a module loads", kHangLimit);
  std::thread registrar([&] {
    std::lock_guard<std::mutex> lock(registrations);
    stage = kLockHeld;
    waitForStage(stage, kInInitialiser);  // the other thread is inside dlopen now
    RegistryR::addProvider(kFactoryA, 0x1);
  });
  waitForStage(stage, kLockHeld);
  void* module = load(VELKOR_TEST_INITIALISER_MODULE_LOCK);
  registrar.join();
  gInModuleInitialiser = nullptr;
  ASSERT_NE(module, nullptr);

  const auto& list = RegistryR::ofProvider();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].factory, kFactoryA);
  EXPECT_EQ(list[0].mask, 0x1u);
  EXPECT_EQ(list[1].mask, 0x2u);
  EXPECT_EQ(Configuration<R>::getInstance(1)->findProvider(0x2, "x")->origin(), "initialiser:x");
}

// No lock of the caller's at all: the usual lazy one-time registration, reached by
// a worker thread and by a module's initialiser. The guard of the function-local
// static plays the part of the caller's lock.
std::atomic<int> gOnceStage{0};
enum OnceStage { kOnceStart, kGuardHeld, kOnceInInitialiser };
bool registerOnce() {
  static const bool registered =
      (gOnceStage = kGuardHeld, waitForStage(gOnceStage, kOnceInInitialiser),
       RegistryR::addProvider(kFactoryB), true);  // the form without a mask; above, with
  return registered;
}

TEST_F(RegistryTest, OneTimeRegistrationReachedByAWorkerAndByAModuleAsItLoads) {
  if (gOnceStage != kOnceStart) GTEST_SKIP() << "the one-time registration has run already";
  bool initialiserSaw = false;
  gInModuleInitialiser = [&](RegistryR::ProviderFactory) {
    gOnceStage = kOnceInInitialiser;
    initialiserSaw = registerOnce();  // waits for the worker's initialisation
  };
  Watchdog watchdog("a one-time registration reached while a module loads", kHangLimit);
  bool workerSaw = false;
  std::thread worker([&] { workerSaw = registerOnce(); });
  waitForStage(gOnceStage, kGuardHeld);
  void* module = load(VELKOR_TEST_INITIALISER_MODULE_ONCE);
  worker.join();
  gInModuleInitialiser = nullptr;
  ASSERT_NE(module, nullptr);

  EXPECT_TRUE(workerSaw);
  EXPECT_TRUE(initialiserSaw);
  const auto& list = RegistryR::ofProvider();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].factory, kFactoryB);
}

}  // namespace
}  // namespace velkor::testing
