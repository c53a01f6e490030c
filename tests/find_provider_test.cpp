// SPDX-License-Identifier: Apache-2.0
// findProvider: selection of a registry entry, the group and name cache, the lines
// of each outcome, and provider lifetime against the instance.

#include <android/log.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

// Fills per-kind registries with small factories, asks an instance for providers by id and name,
// and checks both the returned object and the exact log lines. A lookup picks the first entry
// whose mask shares a bit with the id (mask 0 takes any id), then uses the group stored under that
// mask and the name within it, calling the factory only when the name is absent. Registries and
// factory call counts are shared between tests, so the fixture clears the registries around each
// one. A log capture starts after the setup whose lines it should not see.
std::string p(const void* pointer) { return pointerText(pointer); }

// Gives a failed lookup a printable value instead of dereferencing null, so tables of cases can
// list hits and misses in one column.
template <typename P>
std::string origin(const std::shared_ptr<P>& provider) {
  return provider ? provider->origin() : "(empty)";
}

// Rebuilds the line that opens a lookup. The instance count is the number of groups the instance
// holds before this call adds one, not the number of configurations: a lookup that creates the
// second group still reports 1.
std::string firstLine(const char* kind, unsigned long long id, size_t configCount,
                      size_t instanceCount, const void* registry) {
  return "[findProvider] " + std::string(kind) + ", id: " + std::to_string(id) +
         ", config count: " + std::to_string(configCount) +
         ", instance count: " + std::to_string(instanceCount) + ", ptr: " + p(registry);
}

// The registries are static, so entries left by one test would change which entry the next one
// selects. Clearing on both sides also protects against whatever ran before the fixture.
class FindProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { clearRegistries(); }
  void TearDown() override { clearRegistries(); }

  // Compared by address only: it is the pointer printed at the end of the opening line for kind R.
  const void* registryR = &ConfigRegistry<R>::sProviderRegistry;
};

// Entry A (mask 0x1) then entry B (mask 0x3).
class TwoEntryTest : public FindProviderTest {
 protected:
  // The base clears first; called later, it would wipe the two entries. A must precede B because
  // both masks contain bit 0x1 and registration order settles which one wins.
  void SetUp() override {
    FindProviderTest::SetUp();
    ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x1);
    ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x3);
    config = Configuration<R>::getInstance(1);
  }
  // As a member, the instance would otherwise live until the fixture object is destroyed, after
  // the registries have been cleared.
  void TearDown() override {
    config.reset();
    FindProviderTest::TearDown();
  }

  std::shared_ptr<Configuration<R>> config;
};

TEST_F(TwoEntryTest, FirstMatchInRegistrationOrderIsSelected) {
  // An id matches when it shares at least one bit with the mask; it need not equal it. For 0x6,
  // 0x6 & 0x1 is 0 but 0x6 & 0x3 is 0x2, so B is taken; 0x7 shares bit 0x1 with A and stops there.
  struct Case {
    unsigned long long id;
    const char* expected;  // origin, or "(empty)" when nothing matches
  } cases[] = {
      {0x1, "A:alpha"}, {0x3, "A:alpha"}, {0x2, "B:alpha"}, {0x4, "(empty)"},
      {0x0, "(empty)"}, {0x7, "A:alpha"}, {0x6, "B:alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(origin(config->findProvider(c.id, "alpha")), c.expected);
  }
}

TEST_F(TwoEntryTest, UnmatchedIdLogsErrorAndLeavesNoTrace) {
  // No id here has a bit in common with 0x1 or 0x3, and 0 cannot share one with a nonzero mask.
  // The instance is the same in each round, so the count of 0 groups in every opening line also
  // shows that earlier misses added none.
  for (unsigned long long id : {0x4ull, 0x0ull, 0xff00ull}) {
    SCOPED_TRACE(id);
    LogCapture log;
    EXPECT_EQ(config->findProvider(id, "alpha"), nullptr);
    // The message prints the id in decimal: 0xff00 appears as 65280.
    const std::string ids = std::to_string(id);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{
                  debugLine(firstLine("R", id, 2, 0, registryR)),
                  errorLine("[findProvider] R: not found config at R " + ids + " alpha"),
              }));
    EXPECT_TRUE(config->mGroups.empty());
  }
  EXPECT_EQ(factoryCalls().size(), 0u);
}

TEST_F(TwoEntryTest, TypicalSequenceLogsEachStep) {
  LogCapture log;
  auto first = config->findProvider(0x1, "alpha");
  ASSERT_NE(first, nullptr);
  // Groups are keyed by the mask of the selected entry. The address is reused in later expected
  // lines, after B's group has been added, so this test also requires that adding a group leaves
  // existing ones where they are.
  const void* groupA = &config->mGroups.at(0x1);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                debugLine(firstLine("R", 1, 2, 0, registryR)),
                debugLine("[findProvider] R, create group " + p(groupA) + ", ret 1"),
                debugLine("[findProvider] R, create config " + p(first.get()) + ", ret 1"),
            }));

  // Same group (mask 0x1) through another id: served from the cache.
  log.clear();
  // Id 0x3 meets A first, since 0x3 & 0x1 is nonzero, and so lands in the group of mask 0x1 and
  // not in one of its own.
  auto second = config->findProvider(0x3, "alpha");
  EXPECT_EQ(second, first);
  EXPECT_EQ(factoryCalls()["A"], 1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             debugLine(firstLine("R", 3, 2, 1, registryR)),
                             debugLine("[findProvider] R, exists group " + p(groupA) + ", size 1"),
                             debugLine("[findProvider] R, exists config " + p(first.get())),
                         }));

  // B's group is separate, and its provider is B's.
  log.clear();
  auto third = config->findProvider(0x2, "alpha");
  EXPECT_EQ(origin(third), "B:alpha");
  // The key is B's mask 0x3, although the id asked for was 0x2.
  const void* groupB = &config->mGroups.at(0x3);
  EXPECT_NE(groupA, groupB);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                debugLine(firstLine("R", 2, 2, 1, registryR)),
                debugLine("[findProvider] R, create group " + p(groupB) + ", ret 1"),
                debugLine("[findProvider] R, create config " + p(third.get()) + ", ret 1"),
            }));

  // A new name in an existing group: exists-group, then the factory.
  log.clear();
  auto beta = config->findProvider(0x1, "beta");
  EXPECT_EQ(origin(beta), "A:beta");
  // Two groups exist by now, hence instance count 2. The group size is read before the new name
  // goes in, so it is still 1.
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                debugLine(firstLine("R", 1, 2, 2, registryR)),
                debugLine("[findProvider] R, exists group " + p(groupA) + ", size 1"),
                debugLine("[findProvider] R, create config " + p(beta.get()) + ", ret 1"),
            }));
  EXPECT_EQ(factoryCalls()["A"], 2);
  EXPECT_EQ(factoryCalls()["B"], 1);
}

TEST_F(TwoEntryTest, LinesUseTheMessageFormats) {
  // Three calls cover every format used here: a first lookup (three lines), a cached one (three)
  // and a miss (two), eight in all.
  LogCapture log;
  config->findProvider(0x1, "alpha");
  config->findProvider(0x1, "alpha");
  config->findProvider(0x4, "alpha");
  const std::vector<std::pair<int, std::string>> expected = {
      {ANDROID_LOG_DEBUG, "[%s] %s, id: %llu, config count: %lu, instance count: %lu, ptr: %p"},
      {ANDROID_LOG_DEBUG, "[%s] %s, create group %p, ret %d"},
      {ANDROID_LOG_DEBUG, "[%s] %s, create config %p, ret %d"},
      {ANDROID_LOG_DEBUG, "[%s] %s, id: %llu, config count: %lu, instance count: %lu, ptr: %p"},
      {ANDROID_LOG_DEBUG, "[%s] %s, exists group %p, size %d"},
      {ANDROID_LOG_DEBUG, "[%s] %s, exists config %p"},
      {ANDROID_LOG_DEBUG, "[%s] %s, id: %llu, config count: %lu, instance count: %lu, ptr: %p"},
      {ANDROID_LOG_ERROR, "[%s] %s: not found config at %s %llu %s"},
  };
  auto lines = log.lines();
  // Must stop the test on a mismatch, because the loop indexes both vectors with the same i.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    EXPECT_EQ(lines[i].tag, "Velkor/Config");
    EXPECT_EQ(lines[i].priority, expected[i].first);
    EXPECT_EQ(lines[i].format, expected[i].second);
  }
}

TEST_F(TwoEntryTest, NamesAreExactKeys) {
  auto lower = config->findProvider(0x1, "alpha");
  auto upper = config->findProvider(0x1, "Alpha");
  auto empty = config->findProvider(0x1, "");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(origin(upper), "A:Alpha");
  EXPECT_EQ(origin(empty), "A:");
  EXPECT_EQ(config->findProvider(0x1, ""), empty);
  // The explicit length 6 keeps the NUL and what follows it; without it the string would be built
  // as "al".
  EXPECT_EQ(config->findProvider(0x1, std::string("al\0pha", 6)) == lower, false);
  // Four distinct names were asked for: "alpha", "Alpha", the empty one and the one with a NUL.
  // The repeated empty name came from the cache and adds no call.
  EXPECT_EQ(factoryCalls()["A"], 4);
}

// Each name next to its twins that differ in one byte (a NUL included), for lengths
// on both sides of every width the name comparison works in.
TEST_F(FindProviderTest, NamesDifferingInOneByteAreDistinct) {
  // No mask is given, so it is 0: id 0 matches, and the names land in the group with key 0.
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>);
  for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 40}) {
    std::string name;
    // Lower-case letters only, starting over after 'z' (index 26 is 'a' again), so neither
    // replacement can equal the byte it overwrites and the twin differs at every position.
    for (size_t i = 0; i < length; ++i) name.push_back(static_cast<char>('a' + i % 26));
    for (size_t at = 0; at < length; ++at) {
      for (char replacement : {'#', '\0'}) {
        SCOPED_TRACE(::testing::Message() << "length " << length << ", byte " << at);
        std::string twin = name;
        twin[at] = replacement;
        // The previous round's instance died with its scope, so this one has an empty cache and
        // the size check below counts just this pair.
        auto config = Configuration<R>::getInstance(1);
        auto original = config->findProvider(0, name);
        auto changed = config->findProvider(0, twin);
        EXPECT_NE(original, changed);
        EXPECT_EQ(config->findProvider(0, twin), changed);
        EXPECT_EQ(config->findProvider(0, name), original);
        EXPECT_EQ(config->mGroups.at(0).size(), 2u);
      }
    }
  }
}

// Past a handful of groups or names per group the cache is searched differently;
// every entry must still be found, and made once.
TEST_F(FindProviderTest, ManyGroupsAndNamesAreEachMadeOnce) {
  constexpr int kCount = 20;
  // Each entry owns a single bit, so an id of 1 << bit matches exactly one mask and each entry
  // gets a group of its own.
  for (int bit = 0; bit < kCount; ++bit)
    ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 1ull << bit);
  auto config = Configuration<R>::getInstance(1);
  std::map<std::pair<int, int>, std::shared_ptr<Provider<R>>> first;
  for (int round = 0; round < 2; ++round) {
    for (int bit = 0; bit < kCount; ++bit) {
      for (int n = 0; n < kCount; ++n) {
        const std::string name = "name" + std::to_string(n);
        auto provider = config->findProvider(1ull << bit, name);
        ASSERT_NE(provider, nullptr);
        // The first round stores the provider; in the second try_emplace leaves the stored one
        // alone, so the comparison below sets the new result against the original.
        auto [kept, inserted] = first.try_emplace({bit, n}, provider);
        EXPECT_EQ(inserted, round == 0);
        EXPECT_EQ(kept->second, provider) << bit << " " << name;
      }
    }
  }
  // 20 groups with 20 names each make 400 calls, all from the first round. A single failed cache
  // search in the second would push the count higher.
  EXPECT_EQ(factoryCalls()["A"], kCount * kCount);
  EXPECT_EQ(config->mGroups.size(), static_cast<size_t>(kCount));
}

TEST_F(FindProviderTest, EmptyRegistryMatchesNothing) {
  auto config = Configuration<R>::getInstance(1);
  LogCapture log;
  EXPECT_EQ(config->findProvider(0, "alpha"), nullptr);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             debugLine(firstLine("R", 0, 0, 0, registryR)),
                             errorLine("[findProvider] R: not found config at R 0 alpha"),
                         }));
}

TEST_F(FindProviderTest, MaskZeroMatchesEveryIdAndShadowsLaterEntries) {
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x4);
  ConfigRegistry<R>::addProvider(&labelled<R, 'Z'>);  // mask 0
  ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x1);
  ConfigRegistry<R>::addProvider(&labelled<R, 'C'>, 0);
  auto config = Configuration<R>::getInstance(1);
  // A is tried before the mask 0 entry, so 0x4, 0x5 and all bits set go to A, since each contains
  // bit 0x4. 0x0, 0x1 and bit 63 do not and fall to Z, which takes 0x1 before B is reached.
  struct Case {
    unsigned long long id;
    const char* expected;
  } cases[] = {{0x0, "Z:x"}, {0x1, "Z:x"},   {0x4, "A:x"},
               {0x5, "A:x"}, {~0ull, "A:x"}, {1ull << 63, "Z:x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(origin(config->findProvider(c.id, "x")), c.expected);
  }
  // count() asks without inserting; the [] used for expected calls would create the entry.
  EXPECT_EQ(factoryCalls().count("B"), 0u);
  EXPECT_EQ(factoryCalls().count("C"), 0u);
}

TEST_F(FindProviderTest, LaterEntryWithAnEqualMaskIsNeverSelected) {
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x5);
  ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x5);
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x5);
  auto config = Configuration<R>::getInstance(1);
  for (unsigned long long id : {0x1ull, 0x4ull, 0x5ull, 0x7ull}) {
    // A different name for each id forces a factory call every time. With one name, the later ids
    // would be answered from the shared group and would not show which factory is selected.
    const std::string name = std::to_string(id);
    EXPECT_EQ(origin(config->findProvider(id, name)), std::string("A:").append(name));
  }
  // 0x5 is binary 101: 0x2 falls in its gap and 0x8 lies above it.
  for (unsigned long long id : {0x2ull, 0x8ull}) EXPECT_EQ(config->findProvider(id, "x"), nullptr);
  EXPECT_EQ(factoryCalls().count("B"), 0u);
  EXPECT_EQ(config->mGroups.size(), 1u);
}

TEST_F(FindProviderTest, RegistrationsKeepSelectionsAndServeNewIds) {
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x1);
  auto config = Configuration<R>::getInstance(1);
  // The miss must not be remembered: the same id and name are asked again below, once B is
  // registered, and have to succeed.
  EXPECT_EQ(config->findProvider(0x2, "x"), nullptr);
  EXPECT_TRUE(config->mGroups.empty());

  // The registry is consulted at lookup time, so the existing instance sees entries added after it
  // was taken. 0x1 still goes to the earlier A, 0x2 to B, and 0x8 shares no bit with 0x1 or 0x3
  // and reaches C through mask 0.
  ConfigRegistry<R>::addProvider(&labelled<R, 'B'>, 0x3);
  ConfigRegistry<R>::addProvider(&labelled<R, 'C'>);
  EXPECT_EQ(origin(config->findProvider(0x1, "y")), "A:y");
  EXPECT_EQ(origin(config->findProvider(0x2, "x")), "B:x");
  EXPECT_EQ(origin(config->findProvider(0x8, "x")), "C:x");
}

TEST_F(FindProviderTest, EmptyResultIsCachedLikeAProvider) {
  ConfigRegistry<R>::addProvider(&nothing<R>, 0x1);
  auto config = Configuration<R>::getInstance(1);
  LogCapture log;
  EXPECT_EQ(config->findProvider(0x1, "alpha"), nullptr);
  const void* group = &config->mGroups.at(0x1);
  auto lines = log.lines();
  // The opening and create-group lines come first, so index 2 is the line about the provider,
  // which prints a null pointer yet reports ret 1: the empty result was stored.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], debugLine("[findProvider] R, create config " + p(nullptr) + ", ret 1"));

  log.clear();
  // Presence of the name decides, not whether the stored pointer is set; otherwise the factory
  // would run again here and the count would become 2.
  EXPECT_EQ(config->findProvider(0x1, "alpha"), nullptr);
  EXPECT_EQ(factoryCalls()["nothing"], 1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             debugLine(firstLine("R", 1, 1, 1, registryR)),
                             debugLine("[findProvider] R, exists group " + p(group) + ", size 1"),
                             debugLine("[findProvider] R, exists config " + p(nullptr)),
                         }));
}

// An entry registered without a factory is never called through: its result is
// an empty provider, cached as the result of a factory would be.
TEST_F(FindProviderTest, EntryWithoutFactoryYieldsACachedEmptyProvider) {
  ConfigRegistry<R>::addProvider(nullptr, 0x1);
  auto config = Configuration<R>::getInstance(1);
  LogCapture log;
  EXPECT_EQ(config->findProvider(0x1, "alpha"), nullptr);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], debugLine("[findProvider] R, create config " + p(nullptr) + ", ret 1"));
  // A null return looks the same for an unmatched id and for a stored empty provider; only the
  // name's presence in the group tells them apart.
  EXPECT_EQ(config->mGroups.at(0x1).count("alpha"), 1u);

  log.clear();
  EXPECT_EQ(config->findProvider(0x1, "alpha"), nullptr);
  lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], debugLine("[findProvider] R, exists config " + p(nullptr)));
}

TEST_F(FindProviderTest, CachesArePerInstanceAndPerKind) {
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x1);
  ConfigRegistry<C>::addProvider(&labelled<C, 'K'>, 0x1);
  auto one = Configuration<R>::getInstance(1);
  auto two = Configuration<R>::getInstance(2);
  auto ofC = Configuration<C>::getInstance(1);
  // Both R instances read the same registry but keep their own groups, so A runs once for each. C
  // has a separate registry, and W's is empty, which makes its lookup a miss.
  auto fromOne = one->findProvider(0x1, "alpha");
  auto fromTwo = two->findProvider(0x1, "alpha");
  auto fromC = ofC->findProvider(0x1, "alpha");
  EXPECT_NE(fromOne, fromTwo);
  EXPECT_EQ(factoryCalls()["A"], 2);
  EXPECT_EQ(origin(fromC), "K:alpha");
  EXPECT_EQ(Configuration<W>::getInstance(1)->findProvider(0x1, "alpha"), nullptr);

  LogCapture log;
  ofC->findProvider(0x1, "alpha");
  EXPECT_EQ(log.texts().at(0), firstLine("C", 1, 1, 1, &ConfigRegistry<C>::sProviderRegistry));
}

TEST_F(FindProviderTest, ProvidersLiveAsLongAsTheirInstance) {
  ConfigRegistry<R>::addProvider(&labelled<R, 'A'>, 0x1);
  auto config = Configuration<R>::getInstance(5);
  // The returned shared_ptr is a temporary, so after this statement the cache is the sole owner
  // and the weak pointer shows when the cache lets go.
  std::weak_ptr<Provider<R>> released = config->findProvider(0x1, "released");
  auto held = config->findProvider(0x1, "held");
  EXPECT_FALSE(released.expired());  // the cache keeps it

  config.reset();
  EXPECT_TRUE(released.expired());
  ASSERT_NE(held, nullptr);
  // Two owners existed, the cache and this variable; a count of 1 shows that the instance gave up
  // its share.
  EXPECT_EQ(held.use_count(), 1);  // outlives the instance
  EXPECT_EQ(held->origin(), "A:held");

  // A fresh instance for the key starts with an empty cache.
  auto fresh = Configuration<R>::getInstance(5);
  // The old provider is still held here, so its address cannot be reused and the inequality really
  // means a new object. The calls total three: "released", "held" and "held" again.
  EXPECT_NE(fresh->findProvider(0x1, "held"), held);
  EXPECT_EQ(factoryCalls()["A"], 3);
}

// The factory is handed the caller's own string object, whole.
const std::string* gNameSeen = nullptr;
// Holds a copy of the contents, while the pointer above serves for identity only and is not
// followed after the factory returns.
std::string gNameSeenText;
std::shared_ptr<Provider<R>> recordingName(const std::string& name) {
  gNameSeen = &name;
  gNameSeenText = name;
  return std::make_shared<NamedProvider<R>>("recording", name);
}

TEST_F(FindProviderTest, FactoryReceivesTheCallersNameObject) {
  ConfigRegistry<R>::addProvider(&recordingName);
  auto config = Configuration<R>::getInstance(1);
  for (const std::string& name :
       {std::string("alpha"), std::string("al\0pha", 6), std::string("\0", 1), std::string()}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    // Reset each round so that an address left from the previous name cannot stand in for a call
    // that did not happen.
    gNameSeen = nullptr;
    config->findProvider(0x1, name);
    EXPECT_EQ(gNameSeen, &name);
    EXPECT_EQ(gNameSeenText, name);
    EXPECT_EQ(config->mGroups.at(0).count(name), 1u);
  }
  // A single NUL and the empty string are separate keys, as are "alpha" and its form with a NUL
  // inside, which gives four entries.
  EXPECT_EQ(config->mGroups.at(0).size(), 4u);
}

// Destruction order: every cached provider is released before the dtor line, while
// the table still holds the instance's expired entry.
class Witness : public Provider<R> {
 public:
  std::string origin() const override { return "witness"; }
  // std::mutex is not recursive, so taking it here requires that the dying instance does not hold
  // it while its providers are released. The entry is found but expired, because the last owner of
  // the instance is already gone.
  ~Witness() override {
    std::lock_guard<std::mutex> lock(Configuration<R>::mInstancesMutex);
    auto entry = Configuration<R>::mInstances.find(5);
    sawExpiredEntry = entry != Configuration<R>::mInstances.end() && entry->second.expired();
    linesBefore = sLog ? sLog->texts().size() : 0;
  }
  // Results are static because the object that records them no longer exists when the test reads
  // them.
  static inline bool sawExpiredEntry = false;
  static inline size_t linesBefore = 0;
  static inline LogCapture* sLog = nullptr;
};
std::shared_ptr<Provider<R>> makeWitness(const std::string&) { return std::make_shared<Witness>(); }

TEST_F(FindProviderTest, ProvidersAreReleasedBeforeTheDestructorLine) {
  ConfigRegistry<R>::addProvider(&makeWitness);
  auto config = Configuration<R>::getInstance(5);
  // The result is dropped, leaving the cache as sole owner, so the witness is destroyed together
  // with the instance.
  config->findProvider(0, "w");
  LogCapture log;
  Witness::sLog = &log;
  config.reset();
  // The capture is a local of this test; a witness destroyed later must not reach it through the
  // static pointer.
  Witness::sLog = nullptr;
  EXPECT_TRUE(Witness::sawExpiredEntry);
  EXPECT_EQ(Witness::linesBefore, 0u);
  EXPECT_EQ(log.texts().size(), 2u);  // dtor, remove plugin
}

// A factory that registers while it runs, and one that looks its own name up again.
std::shared_ptr<Provider<R>> registering(const std::string& name) {
  ++factoryCalls()["registering"];
  // Grows the registry from 1 entry to 65 while the lookup that chose an entry from it is still
  // running, so that lookup may not depend on the registry staying the same size.
  for (int i = 0; i < 64; ++i) ConfigRegistry<R>::addProvider(&labelled<R, 'L'>, 0x1);
  return std::make_shared<NamedProvider<R>>("registering", name);
}

// A factory is a plain function that receives only the name, so the instance and the inner result
// have to pass through globals.
std::shared_ptr<Configuration<R>> gNestedConfig;
std::shared_ptr<Provider<R>> gNestedResult;
std::shared_ptr<Provider<R>> nesting(const std::string& name) {
  // The counter rises before the inner lookup, so the second call sees 2 and returns without
  // recursing again. Id 0x2 differs from the outer 0x1, but both match mask 0x3 and so meet in the
  // same group and name.
  if (++factoryCalls()["nesting"] == 1) gNestedResult = gNestedConfig->findProvider(0x2, name);
  return std::make_shared<NamedProvider<R>>("nesting", name);
}

TEST_F(FindProviderTest, FactoryMayRegisterWhileItRuns) {
  ConfigRegistry<R>::addProvider(&registering, 0x1);
  auto config = Configuration<R>::getInstance(1);
  auto provider = config->findProvider(0x1, "alpha");
  EXPECT_EQ(origin(provider), "registering:alpha");
  EXPECT_EQ(ConfigRegistry<R>::ofProvider().size(), 65u);
  EXPECT_EQ(config->findProvider(0x1, "alpha"), provider);
  EXPECT_EQ(factoryCalls()["registering"], 1);
  // The added entries have the same mask as the first one and come after it, so none is selected
  // even though the registry now holds them.
  EXPECT_EQ(factoryCalls().count("L"), 0u);
}

TEST_F(FindProviderTest, NestedLookupOfTheSameNameKeepsTheFirstStored) {
  ConfigRegistry<R>::addProvider(&nesting, 0x3);
  gNestedConfig = Configuration<R>::getInstance(1);
  LogCapture log;
  auto outer = gNestedConfig->findProvider(0x1, "alpha");
  // The nested call stored its result first; the outer one returns its own, unstored.
  ASSERT_NE(gNestedResult, nullptr);
  EXPECT_NE(outer, gNestedResult);
  EXPECT_EQ(factoryCalls()["nesting"], 2);
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 6u);
  const void* group = &gNestedConfig->mGroups.at(0x3);
  EXPECT_EQ(texts[1], "[findProvider] R, create group " + p(group) + ", ret 1");
  // The outer call had created the group before running its factory, so the inner one finds it
  // there and still empty. Indexes 0 and 2 are the opening lines of the outer and inner calls.
  EXPECT_EQ(texts[3], "[findProvider] R, exists group " + p(group) + ", size 0");
  EXPECT_EQ(texts[4], "[findProvider] R, create config " + p(gNestedResult.get()) + ", ret 1");
  // ret 0 reports that nothing was inserted, because the name was already taken by the inner
  // result.
  EXPECT_EQ(texts[5], "[findProvider] R, create config " + p(outer.get()) + ", ret 0");
  EXPECT_EQ(gNestedConfig->findProvider(0x1, "alpha"), gNestedResult);
  // The globals would otherwise keep the instance alive past this test and into the next one's
  // setup.
  gNestedResult.reset();
  gNestedConfig.reset();
}

// A provider whose destructor takes a new instance for its own instance's key and
// keeps it: the dying instance must not erase the kept instance's entry.
std::shared_ptr<Configuration<R>> gKept;
class Resurrecting : public Provider<R> {
 public:
  std::string origin() const override { return "resurrecting"; }
  // By now the table's entry for key 9 has expired, so this makes a new instance instead of
  // returning the dying one.
  ~Resurrecting() override { gKept = Configuration<R>::getInstance(9); }
};
std::shared_ptr<Provider<R>> makeResurrecting(const std::string&) {
  return std::make_shared<Resurrecting>();
}

TEST_F(FindProviderTest, InstanceTakenByAProviderDestructorStaysTheOnlyOne) {
  ConfigRegistry<R>::addProvider(&makeResurrecting);
  auto config = Configuration<R>::getInstance(9);
  config->findProvider(0, "r");
  // Kept for its printed address only; the object is gone by the time the text is compared.
  const void* dying = config.get();
  LogCapture log;
  config.reset();
  ASSERT_NE(gKept, nullptr);
  auto texts = log.texts();
  // getInstance's three lines from inside the provider's destructor, then the
  // dying instance's dtor line, and no removal.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[3], "[~Configuration] R: dtor(" + p(dying) + ")");
  // Shows that the entry for key 9 still leads to the kept instance; had the dying one erased it,
  // this call would make a second instance.
  EXPECT_EQ(Configuration<R>::getInstance(9), gKept);
  {
    std::lock_guard<std::mutex> lock(Configuration<R>::mInstancesMutex);
    EXPECT_EQ(Configuration<R>::mInstances.size(), 1u);
  }
  // The inner block has released the mutex by now, so the kept instance can remove its own entry.
  // It never looked up a provider, so no destructor brings another instance to life.
  gKept.reset();
  std::lock_guard<std::mutex> lock(Configuration<R>::mInstancesMutex);
  EXPECT_TRUE(Configuration<R>::mInstances.empty());
}

// A factory that throws: the exception reaches the caller, nothing is cached for
// the name, the group the lookup created stays, and the next call tries again.
int gThrowsLeft = 0;
std::shared_ptr<Provider<R>> throwsFirst(const std::string& name) {
  if (gThrowsLeft > 0) {
    // Counted down before throwing, so with a value of 1 the first call fails and the second
    // succeeds.
    --gThrowsLeft;
    throw std::runtime_error("factory failed");
  }
  return std::make_shared<NamedProvider<R>>("after", name);
}

TEST_F(FindProviderTest, FactoryExceptionReachesTheCallerAndCachesNothing) {
  ConfigRegistry<R>::addProvider(&throwsFirst, 0x1);
  auto config = Configuration<R>::getInstance(1);
  gThrowsLeft = 1;
  LogCapture log;
  EXPECT_THROW(config->findProvider(0x1, "x"), std::runtime_error);
  // Checked before at() below, which would throw if the group were absent.
  ASSERT_EQ(config->mGroups.size(), 1u);
  const void* group = &config->mGroups.at(0x1);
  EXPECT_TRUE(config->mGroups.at(0x1).empty());
  auto provider = config->findProvider(0x1, "x");
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->origin(), "after:x");
  EXPECT_EQ(config->findProvider(0x1, "x"), provider);
  // The failed call leaves two lines and no create-config line. The retry finds the same group
  // address with size 0 and stores its provider; the third call is served from the cache. The
  // group count goes from 0 to 1 and stays there.
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                debugLine(firstLine("R", 1, 1, 0, registryR)),
                debugLine("[findProvider] R, create group " + p(group) + ", ret 1"),
                debugLine(firstLine("R", 1, 1, 1, registryR)),
                debugLine("[findProvider] R, exists group " + p(group) + ", size 0"),
                debugLine("[findProvider] R, create config " + p(provider.get()) + ", ret 1"),
                debugLine(firstLine("R", 1, 1, 1, registryR)),
                debugLine("[findProvider] R, exists group " + p(group) + ", size 1"),
                debugLine("[findProvider] R, exists config " + p(provider.get())),
            }));
}

}  // namespace
}  // namespace velkor::testing
