// SPDX-License-Identifier: Apache-2.0
// The instance table: getInstance, construction, destruction and removal, and the
// lines each step writes.

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "log_capture.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

// An instance stands for its key and owns its cache: it can be made only on
// purpose, and never copied, moved or assigned over another.
template <typename T>
constexpr bool kInstanceIsPinned =
    !std::is_convertible_v<int, Configuration<T>> &&
    std::is_constructible_v<Configuration<T>, int> &&
    !std::is_copy_constructible_v<Configuration<T>> &&
    !std::is_move_constructible_v<Configuration<T>> &&
    !std::is_copy_assignable_v<Configuration<T>> && !std::is_move_assignable_v<Configuration<T>>;
static_assert(kInstanceIsPinned<R> && kInstanceIsPinned<C> && kInstanceIsPinned<W>);
static_assert(!std::is_convertible_v<int, const Configuration<R>&>);

template <typename T>
size_t tableSize() {
  std::lock_guard<std::mutex> lock(Configuration<T>::mInstancesMutex);
  return Configuration<T>::mInstances.size();
}

std::string p(const void* pointer) { return pointerText(pointer); }

class InstanceTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(tableSize<R>(), 0u);
    EXPECT_EQ(tableSize<C>(), 0u);
    EXPECT_EQ(tableSize<W>(), 0u);
    clearRegistries();
  }
};

TEST_F(InstanceTableTest, FirstCallCreatesAndLogsInOrder) {
  LogCapture log;
  auto instance = Configuration<R>::getInstance(7);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->mHash, 7);
  EXPECT_TRUE(instance->mGroups.empty());
  EXPECT_EQ(instance.use_count(), 1);
  const std::string P = p(instance.get());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             debugLine("[getInstance] R: uniqueKey:7"),
                             infoLine("[Configuration] R: ctor(" + P + "), hash:7"),
                             infoLine("[getInstance] R: create config(" + P +
                                      "), hash:7, uniqueKey:7, mInstances size:1"),
                         }));
}

// getInstance writes its entry line before it takes the kind's mutex: while another
// thread holds the mutex, the line is already there. (Were it written under the mutex,
// the wait below would end at its limit, a failure rather than a hang.)
template <typename T>
void entryLineBeforeTheLock() {
  SCOPED_TRACE(getName<T>());
  LogCapture log;
  const LogLine entry = debugLine("[getInstance] " + getName<T>() + ": uniqueKey:42");
  std::unique_lock<std::mutex> held(Configuration<T>::mInstancesMutex);
  std::thread taker([] { Configuration<T>::getInstance(42); });
  bool written = false;
  for (int tick = 0; tick < 3000 && !written; ++tick) {
    const auto lines = log.lines();
    written = std::find(lines.begin(), lines.end(), entry) != lines.end();
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(written) << "no entry line while another thread holds the mutex";
  EXPECT_EQ(log.lines(), std::vector<LogLine>{entry}) << "more than the entry line, unlocked";
  held.unlock();
  taker.join();
}

TEST_F(InstanceTableTest, EntryLineIsWrittenBeforeTheLock) {
  entryLineBeforeTheLock<R>();
  entryLineBeforeTheLock<C>();
  entryLineBeforeTheLock<W>();
}

TEST_F(InstanceTableTest, LiveInstanceIsReturnedWithOnlyTheEntryLine) {
  auto first = Configuration<R>::getInstance(7);
  LogCapture log;
  auto second = Configuration<R>::getInstance(7);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first.use_count(), 2);
  EXPECT_EQ(log.lines(), std::vector<LogLine>{debugLine("[getInstance] R: uniqueKey:7")});
}

TEST_F(InstanceTableTest, ReleaseDestroysAndRemovesTheEntry) {
  auto instance = Configuration<R>::getInstance(7);
  const std::string P = p(instance.get());
  LogCapture log;
  instance.reset();
  EXPECT_EQ(
      log.lines(),
      (std::vector<LogLine>{
          infoLine("[~Configuration] R: dtor(" + P + ")"),
          infoLine("[~Configuration] remove plugin(" + p(nullptr) + "), hash:7, mInstances size:0"),
      }));
  EXPECT_EQ(tableSize<R>(), 0u);
}

TEST_F(InstanceTableTest, ResultDroppedAtOnceWritesAllFiveLines) {
  LogCapture log;
  Configuration<C>::getInstance(-3);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  // The constructor, creation and destructor lines name the same instance.
  const std::string ctor = lines[1].text;
  const std::string P = ctor.substr(ctor.find('(') + 1, ctor.find(')') - ctor.find('(') - 1);
  EXPECT_EQ(lines, (std::vector<LogLine>{
                       debugLine("[getInstance] C: uniqueKey:-3"),
                       infoLine("[Configuration] C: ctor(" + P + "), hash:-3"),
                       infoLine("[getInstance] C: create config(" + P +
                                "), hash:-3, uniqueKey:-3, mInstances size:1"),
                       infoLine("[~Configuration] C: dtor(" + P + ")"),
                       infoLine("[~Configuration] remove plugin(" + p(nullptr) +
                                "), hash:-3, mInstances size:0"),
                   }));
}

TEST_F(InstanceTableTest, LinesUseTheTagTheKindNameAndTheMessageFormats) {
  LogCapture log;
  Configuration<W>::getInstance(1);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::pair<int, std::string>> expected = {
      {ANDROID_LOG_DEBUG, "[%s] %s: uniqueKey:%d"},
      {ANDROID_LOG_INFO, "[%s] %s: ctor(%p), hash:%d"},
      {ANDROID_LOG_INFO, "[%s] %s: create config(%p), hash:%d, uniqueKey:%d, mInstances size:%zu"},
      {ANDROID_LOG_INFO, "[%s] %s: dtor(%p)"},
      {ANDROID_LOG_INFO, "[%s] remove plugin(%p), hash:%d, mInstances size:%zu"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    EXPECT_EQ(lines[i].tag, "Velkor/Config");
    EXPECT_EQ(lines[i].priority, expected[i].first);
    EXPECT_EQ(lines[i].format, expected[i].second);
  }
  EXPECT_EQ(lines[0].text, "[getInstance] W: uniqueKey:1");
}

TEST_F(InstanceTableTest, KeysAndKindsAreIndependent) {
  const int keys[] = {7, -7, 0, INT_MIN, INT_MAX};
  std::vector<std::shared_ptr<Configuration<R>>> held;
  for (int key : keys) {
    held.push_back(Configuration<R>::getInstance(key));
    EXPECT_EQ(held.back()->mHash, key);
  }
  for (size_t i = 0; i < held.size(); ++i) {
    for (size_t j = i + 1; j < held.size(); ++j) EXPECT_NE(held[i], held[j]);
  }
  EXPECT_EQ(tableSize<R>(), 5u);

  // Each kind's size counts only its own entries.
  LogCapture log;
  auto three = Configuration<R>::getInstance(3);
  auto firstOfC = Configuration<C>::getInstance(3);
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[2], "[getInstance] R: create config(" + p(three.get()) +
                          "), hash:3, uniqueKey:3, mInstances size:6");
  EXPECT_EQ(texts[5], "[getInstance] C: create config(" + p(firstOfC.get()) +
                          "), hash:3, uniqueKey:3, mInstances size:1");
  EXPECT_NE(static_cast<void*>(three.get()), static_cast<void*>(firstOfC.get()));
}

TEST_F(InstanceTableTest, KeyAfterReleaseGetsAFreshInstance) {
  clearRegistries();
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>);
  auto first = Configuration<R>::getInstance(11);
  std::weak_ptr<Provider<R>> cached = first->findProvider(0x1, "alpha");
  ASSERT_EQ(first->mGroups.size(), 1u);
  std::weak_ptr<Configuration<R>> watcher = first;
  first.reset();
  EXPECT_TRUE(watcher.expired());
  EXPECT_TRUE(cached.expired());

  auto second = Configuration<R>::getInstance(11);
  EXPECT_TRUE(second->mGroups.empty());
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_NE(second->findProvider(0x1, "alpha"), nullptr);
  EXPECT_EQ(factoryCalls()["A"], 2);
}

// An instance made with the constructor, outside getInstance, under the key of a
// live instance: its destruction must leave the live instance's entry in place, or
// the key would get a second live instance.
TEST_F(InstanceTableTest, StrayInstanceLeavesLiveEntryAlone) {
  auto live = Configuration<R>::getInstance(7);
  {
    LogCapture log;
    { Configuration<R> stray(7); }
    auto texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("[Configuration] R: ctor(", 0), 0u);
    EXPECT_EQ(texts[1].rfind("[~Configuration] R: dtor(", 0), 0u);
  }
  EXPECT_EQ(tableSize<R>(), 1u);
  EXPECT_EQ(Configuration<R>::getInstance(7), live);
}

TEST_F(InstanceTableTest, StrayInstanceWithoutEntryLeavesTableUnchanged) {
  auto other = Configuration<R>::getInstance(1);
  LogCapture log;
  { Configuration<R> stray(2); }
  EXPECT_EQ(log.texts().size(), 2u);  // ctor and dtor, no removal
  EXPECT_EQ(tableSize<R>(), 1u);
}

// Every line hands the log the kind's name object itself, getName<T>().c_str(), not
// a copy of its text: for each kind and each operation's lines, the "%s" after the
// operation (and, in the not-found line, the one after "at") is that very pointer.
// The removal line has no kind name.
template <typename T>
void expectKindNameArguments() {
  SCOPED_TRACE(getName<T>());
  clearRegistries();
  ConfigRegistry<T>::addProvider(&labelled<T, 'A'>, 0x1);
  LogCapture log;
  {
    auto instance = Configuration<T>::getInstance(5);
    instance->findProvider(0x1, "a");  // create group, create config
    instance->findProvider(0x1, "a");  // exists group, exists config
    instance->findProvider(0x1, "b");  // exists group, create config
    instance->findProvider(0x2, "a");  // not found
  }
  const char* name = getName<T>().c_str();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 16u);
  std::set<std::string> operations;
  for (const LogLine& line : lines) {
    SCOPED_TRACE(line.text);
    ASSERT_GE(line.strings.size(), 1u);
    operations.insert(line.strings[0]);
    if (line.text.find("remove plugin") != std::string::npos) {
      EXPECT_EQ(line.strings.size(), 1u);
      continue;
    }
    ASSERT_GE(line.strings.size(), 2u);
    EXPECT_EQ(static_cast<const void*>(line.strings[1]), static_cast<const void*>(name));
    if (line.priority == ANDROID_LOG_ERROR) {
      ASSERT_EQ(line.strings.size(), 4u);
      EXPECT_EQ(static_cast<const void*>(line.strings[2]), static_cast<const void*>(name));
    }
  }
  EXPECT_EQ(operations, (std::set<std::string>{"getInstance", "Configuration", "findProvider",
                                               "~Configuration"}));
  clearRegistries();
}

TEST_F(InstanceTableTest, LinesCarryTheKindsOwnNameObject) {
  expectKindNameArguments<R>();
  expectKindNameArguments<C>();
  expectKindNameArguments<W>();
}

}  // namespace
}  // namespace velkor::testing
