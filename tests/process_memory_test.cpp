// SPDX-License-Identifier: Apache-2.0
// The checked build's reads of memory through the kernel: what is readable is
// copied, a range that runs into memory that is not readable is refused whole, and a
// string is read up to its NUL across pages, never past what it may take.

#include "process_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace velkor::internal::checked {
namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Two readable pages, then one that is not.
class Pages {
 public:
  Pages() : mPage(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* memory =
        mmap(nullptr, 3 * mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    mBytes = static_cast<char*>(memory);
    std::memset(mBytes, 'x', 2 * mPage);
    EXPECT_EQ(mprotect(mBytes + 2 * mPage, mPage, PROT_NONE), 0);
  }
  ~Pages() { munmap(mBytes, 3 * mPage); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  char* bytes() const { return mBytes; }
  size_t page() const { return mPage; }
  // Where the unreadable page begins.
  char* end() const { return mBytes + 2 * mPage; }

 private:
  size_t mPage;
  char* mBytes;
};

TEST(ProcessMemoryTest, CopiesWhatIsReadableAndRefusesTheRestWhole) {
  const Pages pages;
  Memory memory;
  char out[64];
  std::memcpy(pages.end() - 64, "0123456789", 10);
  ASSERT_TRUE(memory.copy(address(pages.end() - 64), out, 64));
  EXPECT_EQ(std::string(out, 10), "0123456789");
  // Across into the unreadable page: refused, even for the part that could be read.
  EXPECT_FALSE(memory.copy(address(pages.end() - 32), out, 64));
  EXPECT_FALSE(memory.copy(address(pages.end()), out, 8));
  // The pipe holds nothing of a refused copy: the next one reads its own bytes.
  std::memcpy(pages.bytes(), "abcdefgh", 8);
  ASSERT_TRUE(memory.copy(address(pages.bytes()), out, 8));
  EXPECT_EQ(std::string(out, 8), "abcdefgh");
}

TEST(ProcessMemoryTest, ReadsAStringUpToItsNul) {
  const Pages pages;
  Memory memory;
  char out[8192];
  struct Case {
    const char* what;
    size_t fromEnd;  // where the string starts, before the unreadable page
    size_t length;   // its length, before its NUL (none when it reaches the end)
    size_t size;     // the room given
    bool read;
  } cases[] = {
      {"short", 100, 5, sizeof out, true},
      {"its NUL the last readable byte", 6, 5, sizeof out, true},
      {"across a page boundary", pages.page() + 10, 20, sizeof out, true},
      {"starting on a page boundary", pages.page(), 30, sizeof out, true},
      {"starting on a page's last byte", pages.page() + 1, 3, sizeof out, true},
      {"no NUL before the unreadable page", 6, 6, sizeof out, false},
      {"longer than its room", 100, 20, 20, false},
      {"exactly its room, the NUL included", 100, 19, 20, true},
      {"a page and more, across a boundary", 2 * pages.page() - 8, pages.page() + 4, sizeof out,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(pages.bytes(), 'x', 2 * pages.page());
    char* string = pages.end() - c.fromEnd;
    if (c.length < c.fromEnd) string[c.length] = '\0';
    std::memset(out, '?', sizeof out);
    EXPECT_EQ(memory.copyString(address(string), out, c.size), c.read);
    if (c.read) {
      EXPECT_EQ(std::string(out), std::string(c.length, 'x'));
    }
    if (c.size < sizeof out) {
      EXPECT_EQ(out[c.size], '?') << "written past its room";
    }
  }
}

TEST(ProcessMemoryTest, WithoutAPipeNothingIsRead) {
  // Every descriptor taken: the pipe cannot be made.
  const Pages pages;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int low = dup(0);
  ASSERT_GE(low, 0);
  close(low);
  const rlimit few{static_cast<rlim_t>(low), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  bool copied = true;
  {
    Memory memory;
    char out[8];
    copied = memory.copy(address(pages.bytes()), out, sizeof out);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_FALSE(copied);
}

}  // namespace
}  // namespace velkor::internal::checked
