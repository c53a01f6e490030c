// SPDX-License-Identifier: Apache-2.0
// The module reader's arrays in memory of their own: they keep their items in order
// however often they grow, hand the memory they leave back, and, where no memory can
// be had, say so and stay as they were.

#include "mapped_array.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace velkor::internal::checked {
namespace {

struct Item {
  std::uint64_t value;
  char padding[40];
};

// Whether the page at `address` is mapped.
bool isMapped(const void* address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  const auto* byte = static_cast<const char*>(address);
  void* start = const_cast<char*>(byte - reinterpret_cast<std::uintptr_t>(byte) % page);
  return mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

TEST(MappedArrayTest, GrowsKeepingItsItemsAndHandsBackWhatItLeaves) {
  MappedArray<Item> array;
  EXPECT_EQ(array.size(), 0u);
  EXPECT_EQ(array.bytes(), 0u);
  std::size_t growths = 0;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    const Item* before = array.data();
    const std::size_t bytes = array.bytes();
    ASSERT_TRUE(array.push(Item{i, {}}));
    if (array.data() != before) {
      ++growths;
      // Checked at once: a later growth may be given that memory again.
      if (before != nullptr) {
        EXPECT_FALSE(isMapped(before)) << "the memory it left is mapped";
      }
      EXPECT_GE(array.bytes(), 2 * bytes) << "grows by doubling";
      EXPECT_EQ(array.bytes() % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0u);
    }
  }
  EXPECT_EQ(array.size(), 20000u);
  EXPECT_GE(array.bytes(), 20000 * sizeof(Item));
  EXPECT_LT(growths, 20u) << "a growth per doubling";
  for (std::uint64_t i = 0; i < 20000; ++i) ASSERT_EQ(array[i].value, i);
  EXPECT_TRUE(isMapped(array.data()));

  // Many at once, past what doubling once gives.
  std::vector<Item> many(100000, Item{7, {}});
  ASSERT_TRUE(array.append(many.data(), many.size()));
  EXPECT_EQ(array.size(), 120000u);
  EXPECT_EQ(array[119999].value, 7u);
  EXPECT_EQ(array[19999].value, 19999u);

  array.truncate(5);
  EXPECT_EQ(array.size(), 5u);
  array.truncate(10);
  EXPECT_EQ(array.size(), 5u) << "truncate only drops";
  MappedArray<Item> other;
  other.swap(array);
  EXPECT_EQ(array.size(), 0u);
  EXPECT_EQ(other.size(), 5u);
  EXPECT_EQ(other[4].value, 4u);
  other.clear();
  EXPECT_EQ(other.size(), 0u);
  ASSERT_TRUE(other.push(Item{9, {}}));
  EXPECT_EQ(other[0].value, 9u);
}

// The process's address space, from /proc/self/status.
std::size_t addressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

bool underAMemoryChecker() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// In a child whose address space is capped just above what it uses: the array grows
// until no memory can be had, then says so, keeps what it holds, and grows again once
// memory is there.
TEST(MappedArrayTest, WhereNoMemoryCanBeHadItSaysSoAndStaysAsItWas) {
  if (underAMemoryChecker()) GTEST_SKIP() << "a sanitizer or valgrind maps memory of its own";
#if VELKOR_TEST_EMULATED
  GTEST_SKIP() << "under an emulator, the limit is on the emulator's own memory";
#endif
  constexpr std::size_t kRoom = std::size_t{4} * 1024 * 1024;
  const std::size_t cap = addressSpaceBytes() + kRoom;
  ASSERT_GT(cap, kRoom);
  const pid_t child = fork();
  if (child == 0) {
    MappedArray<Item> array;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlimit capped{cap, limit.rlim_max};
    if (setrlimit(RLIMIT_AS, &capped) != 0) _exit(10);
    std::uint64_t pushed = 0;
    while (array.push(Item{pushed, {}})) {
      if (++pushed > 1000000) _exit(11);  // 48 MB: the cap did not hold
    }
    if (array.size() != pushed || pushed == 0) _exit(12);
    const std::size_t bytes = array.bytes();
    for (std::uint64_t i = 0; i < pushed; ++i) {
      if (array[i].value != i) _exit(13);
    }
    if (array.push(Item{0, {}}) || array.size() != pushed || array.bytes() != bytes) _exit(14);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(15);
    if (!array.push(Item{pushed, {}}) || array[pushed].value != pushed) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velkor::internal::checked
