#include "log_capture.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace velkor::testing {
namespace {

std::mutex gMutex;
bool gCapturing = false;
std::vector<LogLine> gLines;

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

LogLine line(int priority, std::string text) {
  return LogLine{priority, "Velkor/Config", "", std::move(text)};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const LogLine& line) {
  return os << "{" << line.priority << ", " << line.tag << ", \"" << line.text << "\"}";
}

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
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  gLines.push_back(LogLine{priority, tag, format, std::move(text)});
  return 1;
}
