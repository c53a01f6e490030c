// SPDX-License-Identifier: Apache-2.0
// velkor's own log writer (include/android/log.h beside it), built where a host has
// no Android log library. Every line is one write(2) to standard error, so that lines
// of threads writing at once never mix (a pipe keeps such a write whole up to
// PIPE_BUF), and no lock of stdio's is taken.

#include <android/log.h>
#include <errno.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> gMinimumPriority{ANDROID_LOG_DEFAULT};

int effectiveMinimum() {
  const int minimum = gMinimumPriority.load(std::memory_order_relaxed);
  return minimum == ANDROID_LOG_DEFAULT ? ANDROID_LOG_INFO : minimum;
}

// As the log library's letters: X below VERBOSE (shown only under a minimum of
// UNKNOWN or DEFAULT's value), F beyond FATAL. SILENT, which nobody logs at, is S, as
// logcat prints it (the host's log library writes a NUL byte there).
char priorityLetter(int prio) {
  static constexpr char kLetters[] = "VDIWEFS";
  if (prio < ANDROID_LOG_VERBOSE) return 'X';
  if (prio > ANDROID_LOG_SILENT) return 'F';
  return kLetters[prio - ANDROID_LOG_VERBOSE];
}

const char* programName() {
#if defined(__GLIBC__) || defined(__BIONIC__)
  return program_invocation_short_name;
#else
  return getprogname();
#endif
}

// Writes all of the pieces, through short writes and interruptions.
void writeAll(iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t written = writev(STDERR_FILENO, pieces, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
}

int writeLine(int prio, const char* tag, const char* text) {
  if (prio < effectiveMinimum()) return 0;
  if (tag == nullptr) tag = programName();
  if (text == nullptr) text = "(null)";
  const int saved = errno;  // a log call leaves errno as it was
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];  // "MM-DD HH:MM:SS" always fits
  strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
  char header[96];
  const int length = snprintf(header, sizeof header, " %c %s %5d %5d ", priorityLetter(prio), stamp,
                              static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)));
  char newline[] = "\n";
  iovec pieces[] = {
      {const_cast<char*>(tag), strlen(tag)},
      {header, length > 0 ? static_cast<size_t>(length) : 0},
      {const_cast<char*>(text), strlen(text)},
      {newline, 1},
  };
  writeAll(pieces, 4);
  errno = saved;
  return 1;
}

// The log library's own bound on a formatted message, its terminating NUL included.
constexpr size_t kMessageSize = 1024;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int __android_log_write(int prio, const char* tag,
                                                               const char* text) {
  return writeLine(prio, tag, text);
}

__attribute__((visibility("default"))) int __android_log_vprint(int prio, const char* tag,
                                                                const char* fmt, va_list ap) {
  if (prio < effectiveMinimum()) return 0;
  char message[kMessageSize];
  vsnprintf(message, sizeof message, fmt, ap);
  return writeLine(prio, tag, message);
}

__attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                               const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int written = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return written;
}

__attribute__((visibility("default"))) void __android_log_assert(const char* cond, const char* tag,
                                                                 const char* fmt, ...) {
  char message[kMessageSize];
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
  } else if (cond != nullptr) {
    snprintf(message, sizeof message, "Assertion failed: %s", cond);
  } else {
    snprintf(message, sizeof message, "Unspecified assertion failed");
  }
  // As the log library does: the message alone, then the FATAL line, then abort.
  iovec pieces[] = {{message, strlen(message)}, {const_cast<char*>("\n"), 1}};
  writeAll(pieces, 2);
  writeLine(ANDROID_LOG_FATAL, tag, message);
  abort();
}

__attribute__((visibility("default"))) int __android_log_is_loggable(int prio, const char*, int) {
  return prio >= effectiveMinimum() ? 1 : 0;
}

__attribute__((visibility("default"))) int __android_log_set_minimum_priority(int priority) {
  return gMinimumPriority.exchange(priority, std::memory_order_relaxed);
}

__attribute__((visibility("default"))) int __android_log_get_minimum_priority(void) {
  return gMinimumPriority.load(std::memory_order_relaxed);
}

}  // extern "C"
