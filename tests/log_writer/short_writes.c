// SPDX-License-Identifier: Apache-2.0
// Preloaded under a program, makes its writes to standard error hard: every third
// writev there fails with EINTR, and the others write at most five bytes. A writer
// that finishes each line through such writes writes the same lines.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/uio.h>

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  static int calls;
  if (real == 0) real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
  if (fd != 2 || count > 16) return real(fd, pieces, count);
  if (++calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  struct iovec part[16];
  int parts = 0;
  size_t budget = 5;
  for (int i = 0; i < count && budget > 0; ++i) {
    size_t take = pieces[i].iov_len < budget ? pieces[i].iov_len : budget;
    part[parts].iov_base = pieces[i].iov_base;
    part[parts].iov_len = take;
    ++parts;
    budget -= take;
  }
  return real(fd, part, parts);
}
