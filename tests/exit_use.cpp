// SPDX-License-Identifier: Apache-2.0
// The library used while the process exits, and by a forked child that exits: each
// case must behave as at any other time, for every kind.
//
//   velkor_exit_use CASE KIND     (KIND: R, C or W)
//
//   release-racing-exit  a thread drops the last reference to an instance and is
//                        parked right before it locks the kind's mutex; main returns;
//                        the thread finishes its release once the library has been
//                        finalised: the entry is removed, with its line.
//   forked-child         a thread is parked inside getInstance, holding the kind's
//                        mutex, while the process forks; the child calls exit(0) and
//                        must exit (a watchdog turns a hang into a failure).
//   provider-destructor  an instance held past main is released once the library has
//                        been finalised; its provider's destructor calls getInstance.
//   late-lookup          once the library has been finalised: the registry holds
//                        what was registered; getInstance, lookups of each entry
//                        (the factories', then a cached one), the release.
//
// "Once the library has been finalised" is right after the C runtime's
// __cxa_finalize for libvelkor.so returns, which this executable interposes on: that
// is where the library's static data would have been destroyed. The cases that run
// then end the process themselves, with status 0 when every log line written there
// is the expected one; main returns 3, so a process in which they never ran fails.
// Threads are parked by this executable's own __android_log_print and
// pthread_mutex_lock, which the library's calls reach.

#include <android/log.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "after_finalise.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace {

using velkor::ConfigRegistry;
using velkor::Configuration;

constexpr int kWatchdogSeconds = 20;

// Log lines as the library writes them, from every thread, without allocating.
constexpr int kMaxLines = 64;
constexpr int kLineSize = 256;
char gLines[kMaxLines][kLineSize];
int gLineCount = 0;
std::atomic_flag gLinesLock = ATOMIC_FLAG_INIT;

// A thread parks at one point: its next log line that starts with gParkOnLine, or
// its next lock of gParkOnMutex. It then waits, holding no lock of its own, until
// released.
std::atomic<pthread_t> gParkThread{};
std::atomic<const char*> gParkOnLine{nullptr};
std::atomic<void*> gParkOnMutex{nullptr};
std::atomic<bool> gParked{false};
std::atomic<bool> gReleased{false};
// The instance a thread parked in its constructor's line is making. Kept here so that
// it stays reachable in a forked child, where the thread that holds it does not
// exist and a leak checker would count it as lost.
void* gParkedInstance = nullptr;

bool isParkThread() {
  pthread_t self = pthread_self();
  pthread_t parked = gParkThread.load();
  return pthread_equal(self, parked) != 0;
}

void park() {
  gParkOnLine = nullptr;
  gParkOnMutex = nullptr;
  gParked = true;
  while (!gReleased) sched_yield();
}

void waitUntilParked() {
  while (!gParked) sched_yield();
}

void clearLines() {
  while (gLinesLock.test_and_set(std::memory_order_acquire)) sched_yield();
  gLineCount = 0;
  gLinesLock.clear(std::memory_order_release);
}

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* format, ...) {
  char line[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  return line;
}

// The lines written since the last clearLines() must be exactly `expected`; if not,
// the process ends with status 1.
void expectLines(const char* when, const std::vector<std::string>& expected) {
  bool same = static_cast<int>(expected.size()) == gLineCount;
  for (int i = 0; same && i < gLineCount; ++i) same = expected[i] == gLines[i];
  if (same) return;
  std::fprintf(stderr, "FAILED %s: the lines written were\n", when);
  for (int i = 0; i < gLineCount; ++i) std::fprintf(stderr, "  %s\n", gLines[i]);
  std::fprintf(stderr, "expected\n");
  for (const std::string& line : expected) std::fprintf(stderr, "  %s\n", line.c_str());
  _exit(1);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "FAILED: %s\n", what);
  _exit(1);
}

// What a case runs once the library has been finalised.
void (*gCase)() = nullptr;

using MutexLock = int (*)(pthread_mutex_t*);
MutexLock gRealMutexLock = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (gRealMutexLock == nullptr) {
    gRealMutexLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  }
  if (mutex == gParkOnMutex.load() && isParkThread()) park();
  return gRealMutexLock(mutex);
}

extern "C" int __android_log_print(int, const char*, const char* format, ...) {
  char line[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "log: %s\n", line);
  while (gLinesLock.test_and_set(std::memory_order_acquire)) sched_yield();
  if (gLineCount < kMaxLines) std::memcpy(gLines[gLineCount++], line, kLineSize);
  gLinesLock.clear(std::memory_order_release);
  const char* parkOn = gParkOnLine.load();
  if (parkOn != nullptr && std::strncmp(line, parkOn, std::strlen(parkOn)) == 0 && isParkThread()) {
    std::sscanf(line, "[Configuration] %*s ctor(%p)", &gParkedInstance);
    park();
  }
  return 1;
}

namespace {

template <typename T>
struct Kind {
  static const char* name() { return velkor::getName<T>().c_str(); }

  // Held past main: never destroyed, so that only the cases release it.
  static std::shared_ptr<Configuration<T>>& held() {
    static auto* instance = new std::shared_ptr<Configuration<T>>;
    return *instance;
  }
  static const void* address(const std::shared_ptr<Configuration<T>>& instance) {
    return static_cast<const void*>(instance.get());
  }
  static inline pthread_t sThread;
  static inline const void* sInstanceSeen = nullptr;

  static void startThread(void* (*body)(void*)) {
    gReleased = false;
    gParked = false;
    if (pthread_create(&sThread, nullptr, body, nullptr) != 0) fail("pthread_create");
  }
  static void joinThread() {
    gReleased = true;
    if (pthread_join(sThread, nullptr) != 0) fail("pthread_join");
  }

  // --- release-racing-exit
  static void* releaseParkedBeforeLock(void*) {
    gParkThread = pthread_self();
    gParkOnMutex = &Configuration<T>::mInstancesMutex;
    held().reset();
    return nullptr;
  }
  static void finishRelease() {
    clearLines();
    joinThread();
    expectLines("finishing the release after the library was finalised",
                {"[~Configuration] remove plugin((nil)), hash:7, mInstances size:0"});
    // The table holds nothing for the key any more: a new instance, and the table's
    // size counts it alone.
    auto again = Configuration<T>::getInstance(7);
    if (Configuration<T>::mInstances.size() != 1) fail("the table kept the released entry");
    again.reset();
  }
  static int releaseRacingExit() {
    held() = Configuration<T>::getInstance(7);
    const void* instance = address(held());
    clearLines();
    startThread(&releaseParkedBeforeLock);
    waitUntilParked();
    expectLines("releasing, parked before the lock",
                {format("[~Configuration] %s: dtor(%p)", name(), instance)});
    gCase = &finishRelease;
    return 3;
  }

  // --- forked-child
  static void* takeParkedInConstructor(void*) {
    gParkThread = pthread_self();
    gParkOnLine = "[Configuration]";
    sInstanceSeen = Configuration<T>::getInstance(5).get();
    return nullptr;
  }
  static int forkedChild() {
    startThread(&takeParkedInConstructor);
    waitUntilParked();  // inside getInstance, holding the kind's mutex
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) exit(0);
    int status = 0;
    pid_t ended = 0;
    for (int tick = 0; tick < kWatchdogSeconds * 100 && ended == 0; ++tick) {
      ended = waitpid(child, &status, WNOHANG);
      if (ended == 0) usleep(10 * 1000);
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      fail("the forked child hangs in exit()");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "FAILED: the forked child ended with status %d\n", status);
      return 1;
    }
    joinThread();
    if (sInstanceSeen == nullptr) fail("the parked getInstance returned nothing");
    std::fprintf(stderr, "forked child: exited 0\n");
    return 0;
  }

  // --- provider-destructor
  class ProviderThatTakes : public velkor::testing::Provider<T> {
   public:
    ~ProviderThatTakes() override { sInstanceSeen = Configuration<T>::getInstance(8).get(); }
    std::string origin() const override { return "takes"; }
  };
  static std::shared_ptr<velkor::testing::Provider<T>> makeProviderThatTakes(const std::string&) {
    return std::make_shared<ProviderThatTakes>();
  }
  static void releaseWithProvider() {
    const void* instance = address(held());
    clearLines();
    held().reset();
    const void* taken = sInstanceSeen;
    expectLines(
        "releasing an instance whose provider takes another",
        {format("[getInstance] %s: uniqueKey:8", name()),
         format("[Configuration] %s: ctor(%p), hash:8", name(), taken),
         format("[getInstance] %s: create config(%p), hash:8, uniqueKey:8, mInstances size:2",
                name(), taken),
         format("[~Configuration] %s: dtor(%p)", name(), taken),
         "[~Configuration] remove plugin((nil)), hash:8, mInstances size:1",
         format("[~Configuration] %s: dtor(%p)", name(), instance),
         "[~Configuration] remove plugin((nil)), hash:7, mInstances size:0"});
  }
  static int providerDestructor() {
    ConfigRegistry<T>::addProvider(&makeProviderThatTakes);
    held() = Configuration<T>::getInstance(7);
    if (held()->findProvider(1, "p") == nullptr) fail("no provider");
    gCase = &releaseWithProvider;
    return 3;
  }

  // --- late-lookup
  // A factory of its own: the test helpers' call counts are static objects of this
  // executable, destroyed before the library is finalised.
  template <char Label>
  static std::shared_ptr<velkor::testing::Provider<T>> makeNamed(const std::string& name) {
    return std::make_shared<velkor::testing::NamedProvider<T>>(std::string(1, Label), name);
  }
  static void lookUpLate() {
    // The registry first, before anything allocates: a list freed at exit shows here
    // as entries that are no longer those registered (or, under a memory checker, as
    // a read of freed memory), not only by a lookup's chance crash.
    const auto& entries = ConfigRegistry<T>::ofProvider();
    if (entries.size() != 2 || entries[0].factory != &makeNamed<'K'> || entries[0].mask != 0x1 ||
        entries[1].factory != &makeNamed<'L'> || entries[1].mask != 0x2) {
      fail("the registry does not hold what was registered once the library was finalised");
    }
    clearLines();
    auto instance = Configuration<T>::getInstance(9);
    const void* at = address(instance);
    const void* registry = &entries;
    auto first = instance->findProvider(1, "late");
    auto made = instance->findProvider(2, "late");
    auto cached = instance->findProvider(2, "late");
    if (first == nullptr || first->origin() != "K:late") {
      fail("the late lookup did not return the first entry's provider");
    }
    if (made == nullptr || made != cached || made->origin() != "L:late") {
      fail("the late lookups did not return the factory's provider, cached");
    }
    const void* firstGroup = &instance->mGroups.at(0x1);
    const void* group = &instance->mGroups.at(0x2);
    const void* firstProvider = first.get();
    const void* provider = made.get();
    first.reset();
    made.reset();
    cached.reset();
    instance.reset();
    expectLines(
        "looking up once the library was finalised",
        {format("[getInstance] %s: uniqueKey:9", name()),
         format("[Configuration] %s: ctor(%p), hash:9", name(), at),
         format("[getInstance] %s: create config(%p), hash:9, uniqueKey:9, mInstances size:1",
                name(), at),
         format("[findProvider] %s, id: 1, config count: 2, instance count: 0, ptr: %p", name(),
                registry),
         format("[findProvider] %s, create group %p, ret 1", name(), firstGroup),
         format("[findProvider] %s, create config %p, ret 1", name(), firstProvider),
         format("[findProvider] %s, id: 2, config count: 2, instance count: 1, ptr: %p", name(),
                registry),
         format("[findProvider] %s, create group %p, ret 1", name(), group),
         format("[findProvider] %s, create config %p, ret 1", name(), provider),
         format("[findProvider] %s, id: 2, config count: 2, instance count: 2, ptr: %p", name(),
                registry),
         format("[findProvider] %s, exists group %p, size 1", name(), group),
         format("[findProvider] %s, exists config %p", name(), provider),
         format("[~Configuration] %s: dtor(%p)", name(), at),
         "[~Configuration] remove plugin((nil)), hash:9, mInstances size:0"});
  }
  static int lateLookup() {
    ConfigRegistry<T>::addProvider(&makeNamed<'K'>, 0x1);
    ConfigRegistry<T>::addProvider(&makeNamed<'L'>, 0x2);
    gCase = &lookUpLate;
    return 3;
  }

  static int run(const char* test) {
    const std::string which = test;
    if (which == "release-racing-exit") return releaseRacingExit();
    if (which == "forked-child") return forkedChild();
    if (which == "provider-destructor") return providerDestructor();
    if (which == "late-lookup") return lateLookup();
    std::fprintf(stderr, "unknown case %s\n", test);
    return 2;
  }
};

// Runs the case that main set up, then ends the process: 0 when it got this far.
void runCaseAndEnd() {
  gCase();
  std::fprintf(stderr, "exit use: done\n");
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velkor_exit_use CASE KIND\n");
    return 2;
  }
  alarm(kWatchdogSeconds + 10);  // the default action ends the process: a hang fails
  const std::string kind = argv[2];
  int status;
  if (kind == "R") {
    status = Kind<velkor::R>::run(argv[1]);
  } else if (kind == "C") {
    status = Kind<velkor::C>::run(argv[1]);
  } else if (kind == "W") {
    status = Kind<velkor::W>::run(argv[1]);
  } else {
    std::fprintf(stderr, "unknown kind %s\n", argv[2]);
    return 2;
  }
  if (gCase != nullptr) {
    velkor::testing::runOnceFinalised(reinterpret_cast<const void*>(&velkor::path_get_absolute),
                                      &runCaseAndEnd);
  }
  return status;
}
