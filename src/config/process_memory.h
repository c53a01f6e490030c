// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the checked build's reads of other modules' memory,
// copied through a pipe, so that a mapping that is not readable, or went away, is
// reported (EFAULT) where a plain read would be a signal.
#ifndef VELKOR_SRC_CONFIG_PROCESS_MEMORY_H_
#define VELKOR_SRC_CONFIG_PROCESS_MEMORY_H_

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velkor::internal::checked {

// The kernel reports a mapping that is not readable (PROT_NONE, a guard page, gone,
// past its file's end) as EFAULT. Not thread-safe: one per question.
class Memory {
 public:
  Memory() {
    if (pipe2(mPipe, O_CLOEXEC) != 0) mPipe[0] = mPipe[1] = -1;
  }
  ~Memory() {
    if (mPipe[0] < 0) return;
    close(mPipe[0]);
    close(mPipe[1]);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Copies `size` bytes (at most a pipe's buffer) from `address`. Straight to the
  // kernel: a sanitizer's interceptor of write() would check the bytes as if they
  // were this program's own.
  bool copy(std::uintptr_t address, void* out, std::size_t size) {
    if (mPipe[0] < 0) return false;
    const auto written = static_cast<ssize_t>(syscall(SYS_write, mPipe[1], address, size));
    if (written <= 0) return false;
    // A read of a pipe takes all that was written to it, up to the size asked: the
    // pipe is empty again, whatever part of the bytes could be written.
    const auto got =
        static_cast<ssize_t>(syscall(SYS_read, mPipe[0], out, static_cast<std::size_t>(written)));
    return got == written && static_cast<std::size_t>(written) == size;
  }

  // Copies the NUL-terminated string at `address` into `out`; false where it cannot
  // be read whole or does not fit.
  bool copyString(std::uintptr_t address, char* out, std::size_t size) {
    const std::size_t page = getauxval(AT_PAGESZ);
    for (std::size_t length = 0; length < size;) {
      // Up to the end of the page: the next one may not be mapped.
      std::size_t chunk = page - (address + length) % page;
      chunk = std::min(chunk, size - length);
      if (!copy(address + length, out + length, chunk)) return false;
      if (std::memchr(out + length, '\0', chunk) != nullptr) return true;
      length += chunk;
    }
    return false;
  }

 private:
  int mPipe[2];
};

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_PROCESS_MEMORY_H_
