// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the checked build's reading of /proc/self/maps, one line
// at a time, into buffers of its own (nothing allocated).
#ifndef VELKOR_SRC_CONFIG_PROC_MAPS_H_
#define VELKOR_SRC_CONFIG_PROC_MAPS_H_

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velkor::internal::checked {

struct Mapping {
  std::uintptr_t start;
  std::uintptr_t end;
  std::uint64_t offset;
  std::uint64_t device;  // major << 32 | minor
  std::uint64_t inode;
  bool readable;
  const char* path;  // "" for anonymous memory
};

// "start-end perms offset major:minor inode   path".
inline bool parseMapping(char* line, Mapping& mapping) {
  char* next = nullptr;
  mapping.start = std::strtoull(line, &next, 16);
  if (*next != '-') return false;
  mapping.end = std::strtoull(next + 1, &next, 16);
  if (*next != ' ') return false;
  mapping.readable = next[1] == 'r';
  next = std::strchr(next + 1, ' ');
  if (next == nullptr) return false;
  mapping.offset = std::strtoull(next + 1, &next, 16);
  const std::uint64_t major = std::strtoull(next + 1, &next, 16);
  if (*next != ':') return false;
  mapping.device = major << 32 | std::strtoull(next + 1, &next, 16);
  mapping.inode = std::strtoull(next + 1, &next, 10);
  mapping.path = next + std::strspn(next, " ");
  return true;
}

// How many times /proc/self/maps was opened, for the tests.
inline constinit std::atomic<int> gMapsReads{0};

// forEachMapping's buffers: one caller at a time (the module reader's holder).
inline char gLine[PATH_MAX + 256];
inline char gReadBuffer[16384];

// Calls visit(mapping) for each mapping in address order until it returns false (of
// `file`, for the tests: a file in the same form).
// False where the file could not be read to its end. A line too long for the
// buffer keeps its start: the path is cut.
template <typename Visit>
bool forEachMapping(Visit&& visit, const char* file = "/proc/self/maps") {
  const int maps = open(file, O_RDONLY | O_CLOEXEC);
  if (maps < 0) return false;
  gMapsReads.fetch_add(1, std::memory_order_relaxed);
  std::size_t length = 0;
  bool more = true;
  ssize_t got = 0;
  while (more && (got = read(maps, gReadBuffer, sizeof gReadBuffer)) > 0) {
    for (ssize_t i = 0; i < got && more; ++i) {
      if (gReadBuffer[i] != '\n') {
        if (length + 1 < sizeof gLine) gLine[length++] = gReadBuffer[i];
        continue;
      }
      gLine[length] = '\0';
      length = 0;
      Mapping mapping;
      if (parseMapping(gLine, mapping)) more = visit(static_cast<const Mapping&>(mapping));
    }
  }
  close(maps);
  return got >= 0;
}

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_PROC_MAPS_H_
