// SPDX-License-Identifier: Apache-2.0
// Out of memory, at every allocation of every public call: for each call, in the
// scenarios where it allocates, its nth allocation is made to fail, for n = 1, 2, ...
// until the call makes no more. Each time the std::bad_alloc must reach the caller,
// the kind's mutex must be free, the registry, the instance table and the cache must
// be as the header says a failed call leaves them, and the same call, retried, must
// succeed with the log lines and the state of a run that never failed. This
// executable replaces operator new (allocation_count.cpp) and writes down the
// library's log lines itself, its own allocations exempt from the failures.

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace {

std::mutex gLogMutex;
std::vector<std::string> gLog;

}  // namespace

// The library's log lines, as "P text" (P: the priority's letter).
extern "C" int __android_log_print(int priority, const char*, const char* format, ...) {
  const AllocationFailureExemption exempt;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::lock_guard<std::mutex> lock(gLogMutex);
  if (priority == ANDROID_LOG_WARN) return 1;  // the checked build's, on top of every build's
  std::string line(1, "??VDIWEFS"[priority & 7]);
  line += ' ';
  line += text;
  gLog.push_back(std::move(line));
  return 1;
}

namespace velkor::testing {
namespace {

std::vector<std::string> takeLog() {
  const std::lock_guard<std::mutex> lock(gLogMutex);
  std::vector<std::string> lines;
  lines.swap(gLog);
  return lines;
}

// Addresses change from run to run: each becomes the ordinal of its first appearance,
// so that two runs compare equal when they name the same objects in the same places.
std::vector<std::string> normalised(std::vector<std::string> lines) {
  std::map<std::string, int> seen;
  for (std::string& line : lines) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
      if (line.compare(i, 2, "0x") == 0) {
        size_t end = i + 2;
        while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
        const std::string address = line.substr(i, end - i);
        const auto [it, added] = seen.try_emplace(address, static_cast<int>(seen.size()));
        out += '<';
        out += std::to_string(it->second);
        out += '>';
        i = end;
      } else {
        out += line[i++];
      }
    }
    line = out;
  }
  return lines;
}

bool mutexFree(std::mutex& mutex) {
  bool free = false;
  std::thread([&] {
    if (mutex.try_lock()) {
      free = true;
      mutex.unlock();
    }
  }).join();
  return free;
}

// The world the calls act on, built afresh for every run.
std::shared_ptr<Configuration<R>> gHeld;                 // the instance looked up in
std::vector<std::shared_ptr<Configuration<R>>> gOthers;  // instances of other keys
std::shared_ptr<Provider<R>> gResult;                    // what a lookup returned
std::string gName;                                       // the name a lookup asks for

std::string labelOf(Configuration<R>::ProviderFactory factory) {
  if (factory == nullptr) return "none";
  if (factory == &labelled<R, 'A'>) return "A";
  if (factory == &labelled<R, 'B'>) return "B";
  if (factory == &labelled<R, 'D'>) return "D";
  return "?";
}

// What the header speaks of, a line each: the registry in order, the instance table,
// and the held instance's cache.
std::vector<std::string> describe() {
  std::vector<std::string> lines;
  const auto& registry = ConfigRegistry<R>::sProviderRegistry;
  for (size_t i = 0; i < registry.size(); ++i) {
    char mask[32];
    std::snprintf(mask, sizeof mask, "%llx", registry[i].mask);
    lines.push_back("registry " + std::to_string(i) + ": " + labelOf(registry[i].factory) +
                    " mask 0x" + mask);
  }
  {
    const std::lock_guard<std::mutex> lock(Configuration<R>::mInstancesMutex);
    for (const auto& [key, entry] : Configuration<R>::mInstances) {
      lines.push_back("table " + std::to_string(key) + (entry.expired() ? " expired" : " live"));
    }
  }
  if (gHeld) {
    std::map<unsigned long long, std::set<std::string>> groups;
    for (const auto& [mask, group] : gHeld->mGroups) {
      auto& names = groups[mask];
      for (const auto& [name, provider] : group) {
        names.insert(name.substr(0, 12) + "(" + std::to_string(name.size()) + ") -> " +
                     (provider ? provider->origin().substr(0, 14) : "empty"));
      }
    }
    for (const auto& [mask, names] : groups) {
      const std::string group = "group 0x" + std::to_string(mask);
      if (names.empty()) lines.push_back(group + " (no names)");
      for (const std::string& name : names) {
        std::string line = group;
        line += ' ';
        line += name;
        lines.push_back(std::move(line));
      }
    }
  }
  return lines;
}

void clearWorld() {
  gResult.reset();
  gHeld.reset();
  gOthers.clear();
  clearRegistries();
  ConfigRegistry<R>::sProviderRegistry.shrink_to_fit();
  takeLog();
}

// The registry most scenarios look up in: A for 0x4, B for 0x1, an entry without a
// factory for 0x8.
void standardRegistry() {
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x4);
  ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x1);
  ConfigRegistry<R>::addProvider(nullptr, 0x8);
}

struct Scenario {
  const char* name;
  std::function<void()> setUp;
  std::function<void()> call;
  // A failed call may leave behind, on top of the state before it, the empty group of
  // this mask (a group the lookup made stays); 0 for none.
  unsigned long long groupThatMayStay = 0;
  bool allocates = true;
};

std::vector<Scenario> scenarios() {
  auto lookUp = [](unsigned long long id) {
    return [id] { gResult = gHeld->findProvider(id, gName); };
  };
  auto heldInstance = [](const std::function<void()>& more = {}) {
    return [more] {
      standardRegistry();
      gHeld = Configuration<R>::getInstance(1);
      gName = "alpha";
      if (more) more();
    };
  };
  return {
      {"getInstance, a new key in an empty table", standardRegistry,
       [] { gHeld = Configuration<R>::getInstance(7); }},
      {"getInstance, a new key beside others",
       [] {
         standardRegistry();
         for (int key : {3, 9, 12}) gOthers.push_back(Configuration<R>::getInstance(key));
       },
       [] { gHeld = Configuration<R>::getInstance(7); }},
      {"getInstance, a live key", [] { gOthers.push_back(Configuration<R>::getInstance(7)); },
       [] { gHeld = Configuration<R>::getInstance(7); }, 0, false},
      {"findProvider, a new group", heldInstance(), lookUp(0x1), 0x1},
      {"findProvider, a new name in a group",
       heldInstance([] { gHeld->findProvider(0x1, "beta"); }), lookUp(0x1)},
      {"findProvider, a long name in a new group",
       heldInstance([] { gName = std::string(100, 'n'); }), lookUp(0x1), 0x1},
      {"findProvider, a long name in a group", heldInstance([] {
         gHeld->findProvider(0x1, "beta");
         gName = std::string(100, 'n');
       }),
       lookUp(0x1)},
      {"findProvider, a name that rehashes its group", heldInstance([] {
         for (int i = 0;; ++i) {
           gHeld->findProvider(0x1, "name" + std::to_string(i));
           const auto& group = gHeld->mGroups.at(0x1);
           if (static_cast<float>(group.size() + 1) >
               static_cast<float>(group.bucket_count()) * group.max_load_factor()) {
             break;
           }
         }
       }),
       lookUp(0x1)},
      {"findProvider, an entry without factory", heldInstance(), lookUp(0x8), 0x8},
      {"findProvider, a cached name", heldInstance([] { gHeld->findProvider(0x1, "alpha"); }),
       lookUp(0x1), 0, false},
      {"findProvider, no matching entry", heldInstance(), lookUp(0x100), 0, false},
      {"addProvider, the registry grows",
       [] {
         standardRegistry();
         while (ConfigRegistry<R>::sProviderRegistry.size() <
                ConfigRegistry<R>::sProviderRegistry.capacity()) {
           ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x40);
         }
       },
       [] { ConfigRegistry<R>::addProvider(&labelled<R, 'D'>, 0x10); }},
      {"addProvider, room left",
       [] {
         ConfigRegistry<R>::sProviderRegistry.reserve(8);
         standardRegistry();
       },
       [] { ConfigRegistry<R>::addProvider(&labelled<R, 'D'>); }, 0, false},
      {"a release of the last reference", heldInstance([] {
         gHeld->findProvider(0x1, "alpha");
         gHeld->findProvider(0x8, "beta");
       }),
       [] { gHeld.reset(); }, 0, false},
      {"a whole use: an instance, two lookups, the release", standardRegistry,
       [] {
         auto config = Configuration<R>::getInstance(9);
         config->findProvider(0x1, "alpha");
         config->findProvider(0x5, std::string(40, 'g'));
       }},
  };
}

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> state;
};

// The scenario's call in a fresh world, after `prepare` (on top of its set-up).
Outcome runUnfailed(const Scenario& scenario, const std::function<void()>& prepare = {}) {
  clearWorld();
  scenario.setUp();
  if (prepare) prepare();
  takeLog();
  scenario.call();
  Outcome run{normalised(takeLog()), describe()};
  clearWorld();
  return run;
}

// Whether this executable's operator new is the one that runs: under valgrind, its
// own replaces it, and no allocation can be made to fail.
bool allocationsCanFail() {
  static int* volatile escaped;  // keeps the pair from being optimised away
  failNthAllocation(1);
  bool failed = false;
  try {
    escaped = new int(1);
    delete escaped;
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  failNthAllocation(0);
  return failed;
}

TEST(AllocationFailureTest, EveryAllocationOfEveryCallFailsCleanly) {
  if (!allocationsCanFail()) GTEST_SKIP() << "operator new is not this executable's";
  // The library's lines come here, or no comparison of lines would see anything.
  clearWorld();
  Configuration<R>::getInstance(99);
  ASSERT_FALSE(takeLog().empty()) << "the library's log lines do not reach this executable";
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    const Outcome reference = runUnfailed(scenario);
    // The retry after a failure that left the lookup's group: a run in a world that
    // has that group already.
    const Outcome withGroup =
        scenario.groupThatMayStay != 0
            ? runUnfailed(scenario, [&] { gHeld->mGroups[scenario.groupThatMayStay]; })
            : reference;
    int failures = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 1000) << "the call never ran without a failure";
      SCOPED_TRACE("allocation " + std::to_string(n));
      clearWorld();
      scenario.setUp();
      const std::vector<std::string> before = describe();
      takeLog();
      bool threw = false;
      failNthAllocation(n);
      try {
        scenario.call();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool failed = armedAllocationFailed();
      failNthAllocation(0);
      if (!failed) {
        // Past the call's last allocation: as a run that never failed.
        EXPECT_FALSE(threw);
        EXPECT_EQ(normalised(takeLog()), reference.lines);
        EXPECT_EQ(describe(), reference.state);
        break;
      }
      ++failures;
      EXPECT_TRUE(threw) << "the failed allocation's std::bad_alloc did not reach the caller";
      EXPECT_TRUE(mutexFree(Configuration<R>::mInstancesMutex));
      // As before the call, or with the empty group the lookup made.
      const std::vector<std::string> after = describe();
      bool groupStayed = false;
      if (after != before) {
        std::vector<std::string> expected = before;
        expected.push_back("group 0x" + std::to_string(scenario.groupThatMayStay) + " (no names)");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> sortedAfter = after;
        std::sort(sortedAfter.begin(), sortedAfter.end());
        groupStayed = scenario.groupThatMayStay != 0 && sortedAfter == expected;
        EXPECT_TRUE(groupStayed) << "a failed call changed the state:\n"
                                 << ::testing::PrintToString(before) << "\nto\n"
                                 << ::testing::PrintToString(after);
      }
      // Retried, it succeeds as a run that never failed (in the world it left).
      takeLog();
      scenario.call();
      EXPECT_EQ(normalised(takeLog()), groupStayed ? withGroup.lines : reference.lines);
      EXPECT_EQ(describe(), reference.state);
    }
    clearWorld();
    std::printf("  %s: %d allocations, each failed once\n", scenario.name, failures);
    if (scenario.allocates) {
      EXPECT_GT(failures, 0) << "the scenario allocates nothing: it tests nothing";
    } else {
      EXPECT_EQ(failures, 0) << "a call the header says allocates nothing allocated";
    }
  }
}

// The path function allocates its working lists before it writes: a failure leaves
// `out` untouched, and the call retried gives the result of one that never failed.
TEST(AllocationFailureTest, PathResolutionFailsWithOutUntouched) {
  if (!allocationsCanFail()) GTEST_SKIP() << "operator new is not this executable's";
  struct Case {
    const char* name;
    std::string base, path;
  };
  std::string many;
  for (int i = 0; i < 100; ++i) {
    many += 'c';
    many += std::to_string(i);
    many += '/';
  }
  const Case cases[] = {
      {"short components", "/data/app", "lib/../x"},
      {"long components", "/data/" + std::string(40, 'b'), std::string(30, 'p') + "/../q"},
      {"many components", "/data", many + ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> expected(c.base.size() + c.path.size() + 2, '\0');
    const int expectedLength = path_get_absolute(expected.data(), c.path.c_str(), c.base.c_str());
    ASSERT_GE(expectedLength, 0);
    int failures = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 1000);
      std::vector<char> out(expected.size(), '#');
      bool threw = false;
      int length = -100;
      failNthAllocation(n);
      try {
        length = path_get_absolute(out.data(), c.path.c_str(), c.base.c_str());
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool failed = armedAllocationFailed();
      failNthAllocation(0);
      if (!failed) {
        EXPECT_EQ(length, expectedLength);
        EXPECT_STREQ(out.data(), expected.data());
        break;
      }
      ++failures;
      EXPECT_TRUE(threw);
      EXPECT_EQ(std::count(out.begin(), out.end(), '#'), static_cast<long>(out.size()))
          << "a failed call wrote to out";
      EXPECT_EQ(path_get_absolute(out.data(), c.path.c_str(), c.base.c_str()), expectedLength);
      EXPECT_STREQ(out.data(), expected.data());
    }
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
}  // namespace velkor::testing
