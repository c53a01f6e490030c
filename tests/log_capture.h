// SPDX-License-Identifier: Apache-2.0
// Captures the library's log lines. The test executable defines
// __android_log_print, which interposes on the library's call into the log library.
#ifndef VELKOR_TESTS_LOG_CAPTURE_H_
#define VELKOR_TESTS_LOG_CAPTURE_H_

#include <ostream>
#include <string>
#include <vector>

namespace velkor::testing {

struct LogLine {
  int priority;
  std::string tag;
  std::string format;  // the literal handed to the log call
  std::string text;    // the formatted line
  // The arguments of its "%s" conversions, in order, as the pointers passed.
  std::vector<const char*> strings;

  // Compares what a reader of the log sees: priority, tag and text.
  bool operator==(const LogLine& other) const {
    return priority == other.priority && tag == other.tag && text == other.text;
  }
};
std::ostream& operator<<(std::ostream& os, const LogLine& line);

// Records every line written while it lives (against the checked library, all but its
// WARN lines, which come on top of the lines of every build). One at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  void clear();
};

// `pointer` as the platform's own "%p" prints it.
std::string pointerText(const void* pointer);

// A line at `priority` with the library's tag, formatted as printf would.
LogLine debugLine(std::string text);
LogLine infoLine(std::string text);
LogLine errorLine(std::string text);

}  // namespace velkor::testing

#endif  // VELKOR_TESTS_LOG_CAPTURE_H_
