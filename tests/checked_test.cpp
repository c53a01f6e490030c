// SPDX-License-Identifier: Apache-2.0
// The checked build stops at a broken calling rule and names it: each test breaks one
// rule in a child process, which must end with the rule's message. Threads are held
// where the rule is broken: a lookup inside its factory, a registration inside the
// allocation that grows the registry (this executable's operator new can park it).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "allocation_count.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

std::atomic<bool> gParked{false};

[[noreturn]] void park() {
  gParked = true;
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void waitUntilParked() {
  while (!gParked) std::this_thread::yield();
}

// A factory that never returns: its lookup stays inside findProvider.
std::shared_ptr<Provider<R>> parksInside(const std::string&) { park(); }

// Starts a lookup of kind R on another thread and returns once it is inside.
void lookupHeldOnAnotherThread(const std::shared_ptr<Configuration<R>>& config) {
  ConfigRegistry<R>::addProvider(&parksInside, 0x1);
  std::thread([config] { config->findProvider(0x1, "held"); }).detach();
  waitUntilParked();
}

// Starts a registration of kind R on another thread and returns once it is inside:
// the registry has no room, so the registration allocates, and the allocation parks.
std::atomic<std::thread::id> gParkingThread{};
void parkThisThread() {
  if (std::this_thread::get_id() == gParkingThread.load()) park();
}
void registrationHeldOnAnotherThread() {
  ConfigRegistry<R>::sProviderRegistry.shrink_to_fit();
  setAllocationHook(&parkThisThread);
  std::thread([] {
    gParkingThread = std::this_thread::get_id();
    ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x2);
  }).detach();
  waitUntilParked();
}

class CheckedDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    clearRegistries();
  }
};

TEST_F(CheckedDeathTest, TwoThreadsInsideOneInstancesLookup) {
  EXPECT_DEATH(
      {
        auto config = Configuration<R>::getInstance(1);
        lookupHeldOnAnotherThread(config);
        config->findProvider(0x1, "second");
      },
      "velkor: findProvider on instance 0x[0-9a-f]+ entered by two threads at once: calls on "
      "one instance must be serialised by their callers");
}

TEST_F(CheckedDeathTest, RegistrationWhileALookupOfItsKindRuns) {
  EXPECT_DEATH(
      {
        auto config = Configuration<R>::getInstance(1);
        lookupHeldOnAnotherThread(config);
        ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x2);
      },
      "velkor: addProvider for kind R while a findProvider of that kind runs on another "
      "thread: registrations of a kind must not overlap its lookups");
}

TEST_F(CheckedDeathTest, LookupStartedWhileARegistrationOfItsKindRuns) {
  EXPECT_DEATH(
      {
        auto config = Configuration<R>::getInstance(1);
        registrationHeldOnAnotherThread();
        config->findProvider(0x2, "a");
      },
      "velkor: findProvider of kind R started while an addProvider of that kind runs on "
      "another thread: registrations of a kind must not overlap its lookups");
}

TEST_F(CheckedDeathTest, TwoRegistrationsOfAKindAtOnce) {
  EXPECT_DEATH(
      {
        registrationHeldOnAnotherThread();
        ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x4);
      },
      "velkor: addProvider for kind R entered by two threads at once: registrations of a "
      "kind must be serialised by their callers");
}

// What the rules allow goes through: lookups of one instance nested on one thread
// (a factory that looks up), a factory that registers, lookups of other instances
// and of other kinds while one is held, registrations of other kinds.
std::shared_ptr<Provider<R>> looksUpAndRegisters(const std::string& name) {
  if (name == "outer") {
    auto config = Configuration<R>::getInstance(2);
    config->findProvider(0x4, "inner");
    ConfigRegistry<R>::addProvider(&labelled<R, 'N'>, 0x8);
  }
  return std::make_shared<NamedProvider<R>>("nested", name);
}

TEST_F(CheckedDeathTest, WhatTheRulesAllowGoesThrough) {
  ConfigRegistry<R>::addProvider(&looksUpAndRegisters, 0x4);
  auto config = Configuration<R>::getInstance(2);
  EXPECT_EQ(config->findProvider(0x4, "outer")->origin(), "nested:outer");
  EXPECT_EQ(ConfigRegistry<R>::ofProvider().size(), 2u);

  ConfigRegistry<C>::addProvider(&labelled<C, 'C'>, 0x1);
  auto held = Configuration<C>::getInstance(1);
  std::atomic<bool> done{false};
  std::thread other([&] {
    auto mine = Configuration<C>::getInstance(2);
    EXPECT_EQ(mine->findProvider(0x1, "x")->origin(), "C:x");
    ConfigRegistry<W>::addProvider(&labelled<W, 'W'>, 0x1);
    done = true;
  });
  EXPECT_EQ(held->findProvider(0x1, "y")->origin(), "C:y");
  other.join();
  EXPECT_TRUE(done);
  clearRegistries();
}

}  // namespace
}  // namespace velkor::testing
