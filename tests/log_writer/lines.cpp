// SPDX-License-Identifier: Apache-2.0
// Writes log lines of every kind, through velkor and straight to the log library, so
// that two builds (the Android log library's, velkor's own writer) can be compared
// line by line. Standard output gets what the calls return, the program's process
// and thread ids as they appear in a line ("ids: ...") and the local time before and
// after, to the minute ("clock: ..."), which the comparison needs.

#include <android/log.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <velkor/velkor.h>

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
};

namespace {

using Provider = velkor::Configuration<velkor::W>::IProvider;

std::shared_ptr<Provider> make(const std::string&) { return std::make_shared<Provider>(); }

void printIds() {
  std::printf("ids: %5d %5d\n", static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)));
}

void printClock() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m-%d %H:%M", &local);
  std::printf("clock: %s\n", stamp);
}

}  // namespace

int main(int argc, char** argv) {
  // One line at SILENT alone, where velkor's writer departs from the host's library;
  // the failed assertions, each of which ends the process.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "silent") {
    __android_log_print(ANDROID_LOG_SILENT, "Velkor/Config", "silent");
    return 0;
  }
  if (mode == "assert-condition") __android_log_assert("x == 1", "Velkor/Config", nullptr);
  if (mode == "assert-message") __android_log_assert("x == 1", "Velkor/Config", "x is %d", 5);
  if (mode == "assert-nothing") __android_log_assert(nullptr, "Velkor/Config", nullptr);
  printClock();
  printIds();
  std::fflush(stdout);
  // velkor's own lines: its INFO lines shown, its DEBUG lines hidden by default.
  velkor::ConfigRegistry<velkor::W>::addProvider(&make, 0x3);
  {
    auto config = velkor::Configuration<velkor::W>::getInstance(9);
    config->findProvider(0x1, "alpha");
    char out[64];
    velkor::path_get_absolute(out, "../x", "/data/app");
  }
  // Each priority at the default minimum, and what each call returns.
  const char* const kTag = "Velkor/Config";
  for (int prio = ANDROID_LOG_UNKNOWN; prio <= ANDROID_LOG_FATAL; ++prio) {
    std::printf("print %d: %d\n", prio, __android_log_print(prio, kTag, "priority %d", prio));
  }
  std::printf("print 42: %d\n", __android_log_print(42, kTag, "priority beyond FATAL"));
  std::printf("minimum: %d\n", __android_log_get_minimum_priority());
  std::printf("write D: %d\n", __android_log_write(ANDROID_LOG_DEBUG, kTag, "hidden"));
  std::printf("loggable: %d %d %d\n",
              __android_log_is_loggable(ANDROID_LOG_DEBUG, kTag, ANDROID_LOG_DEBUG),
              __android_log_is_loggable(ANDROID_LOG_INFO, kTag, ANDROID_LOG_WARN),
              __android_log_is_loggable(ANDROID_LOG_WARN, kTag, ANDROID_LOG_INFO));
  // Everything shown, then velkor's DEBUG lines too.
  std::printf("set: %d\n", __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE));
  std::printf("set again: %d\n", __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE));
  std::printf("print V: %d\n", __android_log_print(ANDROID_LOG_VERBOSE, kTag, "verbose"));
  std::printf("loggable: %d\n",
              __android_log_is_loggable(ANDROID_LOG_VERBOSE, kTag, ANDROID_LOG_INFO));
  {
    auto config = velkor::Configuration<velkor::W>::getInstance(9);
    config->findProvider(0x2, "beta");
  }
  // Tags and texts out of the ordinary.
  __android_log_print(ANDROID_LOG_INFO, "", "an empty tag");
  __android_log_print(ANDROID_LOG_INFO, nullptr, "no tag: the program's name");
  __android_log_print(ANDROID_LOG_INFO, "a tag with spaces", "%s", "");
  __android_log_write(ANDROID_LOG_WARN, kTag, nullptr);
  __android_log_write(ANDROID_LOG_WARN, kTag, "two\nlines");
  __android_log_print(ANDROID_LOG_ERROR, kTag, "a newline at the end\n");
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%d%% of %s", 50, "it");
  const std::string longText(2000, 'x');
  std::printf("long print: %d\n",
              __android_log_print(ANDROID_LOG_INFO, kTag, "%s", longText.c_str()));
  std::printf("long write: %d\n", __android_log_write(ANDROID_LOG_INFO, kTag, longText.c_str()));
  // A line of another thread carries that thread's id.
  std::thread([] {
    printIds();
    std::fflush(stdout);
    __android_log_print(ANDROID_LOG_INFO, "Velkor/Config", "from another thread");
  }).join();
  // Everything, the priorities below VERBOSE too.
  std::printf("set unknown: %d\n", __android_log_set_minimum_priority(ANDROID_LOG_UNKNOWN));
  for (int prio = ANDROID_LOG_UNKNOWN; prio < ANDROID_LOG_VERBOSE; ++prio) {
    std::printf("print %d: %d\n", prio, __android_log_print(prio, kTag, "priority %d", prio));
  }
  // Back to the default minimum, then above everything.
  std::printf("reset: %d\n", __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT));
  std::printf("print D: %d\n", __android_log_print(ANDROID_LOG_DEBUG, kTag, "hidden again"));
  std::printf("set error: %d\n", __android_log_set_minimum_priority(ANDROID_LOG_ERROR));
  std::printf("print W: %d E: %d\n", __android_log_print(ANDROID_LOG_WARN, kTag, "hidden"),
              __android_log_print(ANDROID_LOG_ERROR, kTag, "shown"));
  std::printf("loggable: %d %d\n",
              __android_log_is_loggable(ANDROID_LOG_WARN, kTag, ANDROID_LOG_DEBUG),
              __android_log_is_loggable(ANDROID_LOG_FATAL, kTag, ANDROID_LOG_DEBUG));
  errno = EDOM;
  __android_log_print(ANDROID_LOG_FATAL, kTag, "errno kept");
  std::printf("errno: %d\n", errno == EDOM);
  printClock();
  return 0;
}
