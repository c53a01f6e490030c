// SPDX-License-Identifier: Apache-2.0
#include "log_capture.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace velkor::testing {
namespace {

// Stands in for the platform's log function so that tests can check what the library logs. The
// replacement at the end of the file appends to one process-wide list, and only between the
// construction and destruction of a LogCapture. Tests read copies of that list and compare them
// with lines built by the helpers here. One mutex guards both the flag and the list, so logging
// from several threads is recorded one line at a time.
std::mutex gMutex;
bool gCapturing = false;
std::vector<LogLine> gLines;

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // A measuring pass walks a copy, because vsnprintf uses up the list it is given and the second
  // pass needs it from the start.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is the string's own terminator: "%d" with 42 measures 2, so the limit is 3. A
  // failed or empty measurement leaves a limit of 1 and an empty text.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// The pointers passed for the "%s" conversions of `format`, walking the arguments
// by the conversions the library's formats use (d, p, s, with l, ll and z).
__attribute__((format(printf, 1, 0))) std::vector<const char*> stringArguments(const char* format,
                                                                               va_list args) {
  // Every argument must be fetched with its right width, even those not kept: in "%lld %s" the
  // pointer is found only after stepping over the long long.
  std::vector<const char*> strings;
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%') continue;
    if (*++c == '%') continue;
    int longs = 0;
    bool size = false;
    for (; *c == 'l' || *c == 'z'; ++c) {
      if (*c == 'l') {
        ++longs;
      } else {
        size = true;
      }
    }
    switch (*c) {
      case 's':
        strings.push_back(va_arg(args, const char*));
        break;
      case 'p':
        (void)va_arg(args, void*);
        break;
      case 'd':
      case 'u':
        // size_t is one of the other types on every target, but not the same one.
        if (size) {  // NOLINT(bugprone-branch-clone)
          (void)va_arg(args, size_t);
        } else if (longs == 2) {
          (void)va_arg(args, unsigned long long);
        } else if (longs == 1) {
          (void)va_arg(args, unsigned long);
        } else {
          (void)va_arg(args, unsigned);
        }
        break;
      default:
        // Without the argument's type, nothing after it can be located, so the walk stops. A lone
        // '%' at the end also lands here, before the loop could step past the terminator.
        ADD_FAILURE() << "log format with a conversion the capture does not know: " << format;
        return strings;
    }
  }
  return strings;
}

LogLine line(int priority, std::string text) {
  return LogLine{priority, "Velkor/Config", "", std::move(text), {}};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const LogLine& line) {
  return os << "{" << line.priority << ", " << line.tag << ", \"" << line.text << "\"}";
}

// The state is global, so a second capture would discard the first one's lines, and its destructor
// would stop the recording for both.
LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.clear();
  gCapturing = true;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCapturing = false;
  gLines.clear();
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLines;
}

std::vector<std::string> LogCapture::texts() const {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> texts;
  texts.reserve(gLines.size());
  for (const LogLine& line : gLines) texts.push_back(line.text);
  return texts;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.clear();
}

std::string pointerText(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", pointer);
  return buffer;
}

LogLine debugLine(std::string text) { return line(ANDROID_LOG_DEBUG, std::move(text)); }
LogLine infoLine(std::string text) { return line(ANDROID_LOG_INFO, std::move(text)); }
LogLine errorLine(std::string text) { return line(ANDROID_LOG_ERROR, std::move(text)); }

}  // namespace velkor::testing

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
  using namespace velkor::testing;
  std::lock_guard<std::mutex> lock(gMutex);
  // Nothing is formatted, and nothing allocated, unless a capture is running.
  if (!gCapturing) return 1;
#if VELKOR_TEST_CHECKED
  // The checked library's warnings come on top of the lines every build writes; its
  // own tests see them.
  if (priority == ANDROID_LOG_WARN) return 1;
#endif
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  std::string text = vformat(format, args);
  std::vector<const char*> strings = stringArguments(format, again);
  va_end(again);
  va_end(args);
  gLines.push_back(LogLine{priority, tag, format, std::move(text), std::move(strings)});
  return 1;
}
