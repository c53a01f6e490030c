// SPDX-License-Identifier: Apache-2.0
// The checked build stops at a broken calling rule and names it, and lets every
// correct program run. Each broken rule is broken in a child process, for every kind
// and through every entry point, and must end with the rule's message. Threads are
// held exactly where the rule is broken: a lookup inside its registry read (this
// executable's log function parks it on the line that reports the registry's size)
// or inside its factory, a registration inside the allocation that grows the
// registry (this executable's operator new parks it).

#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <type_traits>
#include <vector>

#include "allocation_count.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

std::atomic<bool> gParked{false};
std::atomic<bool> gReleased{false};
// The thread that parks at its next registry read, or at its next allocation.
std::atomic<std::thread::id> gParkInRegistryRead{};
std::atomic<std::thread::id> gParkInAllocation{};
std::atomic<std::thread::id> gParkInWarning{};

// Parks the calling thread until release() (for ever, unless it is called).
void parkUntilReleased() {
  gParked = true;
  while (!gReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void release() { gReleased = true; }
[[noreturn]] void park() {
  parkUntilReleased();
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void waitUntilParked() {
  while (!gParked) std::this_thread::yield();
}

// Called once, on the thread that reads the registry next, inside that read: what a
// signal handler arriving there would do.
std::atomic<void (*)()> gInRegistryRead{nullptr};

// Set where the log's FATAL lines, and the abort message, are to be seen on stderr
// too.
std::atomic<bool> gFatalToStderr{false};

// Set where the WARN lines are written as a crash reporter's log sink and the host's
// log library write theirs: asking the loader about the caller (dladdr), then
// writing to stderr under its lock.
std::atomic<bool> gWarningsCallOut{false};

// The thread whose next WARN line is a cancellation point, as a write is.
std::atomic<pthread_t*> gCancelledInWarning{nullptr};

// WARN lines, as written.
constexpr int kMaxWarnings = 8;
char gWarnings[kMaxWarnings][8192];
std::atomic<int> gWarningCount{0};

}  // namespace
}  // namespace velkor::testing

// Replaces the log library's entry point in this executable: keeps WARN lines, writes
// FATAL lines to stderr when asked, and parks the chosen thread on the first line of a
// lookup, while it reads the registry, or on a WARN line.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
  using velkor::testing::gParkInRegistryRead;
  if (priority == ANDROID_LOG_FATAL && velkor::testing::gFatalToStderr) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "log: FATAL %s: %s\n", tag, text);
  }
  if (std::strstr(format, "config count") != nullptr) {
    if (std::this_thread::get_id() == gParkInRegistryRead.load()) velkor::testing::park();
    if (auto* interrupt = velkor::testing::gInRegistryRead.exchange(nullptr)) interrupt();
  }
  if (priority == ANDROID_LOG_WARN) {
    if (std::this_thread::get_id() == velkor::testing::gParkInWarning.load()) {
      velkor::testing::parkUntilReleased();
    }
    if (pthread_t* cancelled = velkor::testing::gCancelledInWarning.load();
        cancelled != nullptr && pthread_equal(*cancelled, pthread_self())) {
      pthread_testcancel();
    }
    if (velkor::testing::gWarningsCallOut) {
      Dl_info info;
      dladdr(__builtin_return_address(0), &info);
      flockfile(stderr);
      std::fprintf(stderr, "log: WARN %s\n", tag);
      funlockfile(stderr);
    }
    const int n = velkor::testing::gWarningCount++;
    if (n < velkor::testing::kMaxWarnings) {
      va_list arguments;
      va_start(arguments, format);
      std::vsnprintf(velkor::testing::gWarnings[n], sizeof velkor::testing::gWarnings[n], format,
                     arguments);
      va_end(arguments);
    }
  }
  return 1;
}

// bionic's abort message, here where the host's C library has none: the library's
// weak reference binds to this executable's.
extern "C" __attribute__((visibility("default"))) void android_set_abort_message(
    const char* message) {
  if (velkor::testing::gFatalToStderr) std::fprintf(stderr, "abort message: %s\n", message);
}

namespace velkor::testing {
namespace {

// The two ways to register.
enum class Form { kWithoutMask, kWithMask };
constexpr Form kForms[] = {Form::kWithoutMask, Form::kWithMask};
const char* nameOf(Form form) { return form == Form::kWithMask ? "with mask" : "without mask"; }

template <typename T>
void add(Form form, typename ConfigRegistry<T>::ProviderFactory factory) {
  if (form == Form::kWithMask) {
    ConfigRegistry<T>::addProvider(factory, 0x2);
  } else {
    ConfigRegistry<T>::addProvider(factory);
  }
}

template <typename T>
std::shared_ptr<Provider<T>> parksInside(const std::string&) {
  park();
}

// A factory that first looks up on its own instance (key 1), then parks: the
// nested lookup has returned, the outer one is still inside.
template <typename T>
std::shared_ptr<Provider<T>> nestsThenParks(const std::string& name) {
  if (name == "outer") {
    Configuration<T>::getInstance(1)->findProvider(0x1, "inner");
    park();
  }
  return std::make_shared<NamedProvider<T>>("nested", name);
}

// Starts a lookup on instance 1 of kind T on another thread and returns once it is
// parked: in its registry read, or in a factory.
template <typename T>
void lookupHeldInRegistryRead() {
  std::thread([] {
    gParkInRegistryRead = std::this_thread::get_id();
    Configuration<T>::getInstance(1)->findProvider(0x1, "held");
  }).detach();
  waitUntilParked();
}
template <typename T>
void lookupHeldInFactory(typename ConfigRegistry<T>::ProviderFactory factory, const char* name) {
  ConfigRegistry<T>::addProvider(factory, 0x1);
  std::thread([name] { Configuration<T>::getInstance(1)->findProvider(0x1, name); }).detach();
  waitUntilParked();
}

// Starts a registration of kind T on another thread and returns once it is inside:
// the registry has no room, so the registration allocates, and the allocation parks.
void parkInAllocation() {
  if (std::this_thread::get_id() == gParkInAllocation.load()) park();
}
template <typename T>
void registrationHeld(Form form) {
  ConfigRegistry<T>::sProviderRegistry.shrink_to_fit();
  setAllocationHook(&parkInAllocation);
  std::thread([form] {
    gParkInAllocation = std::this_thread::get_id();
    add<T>(form, &labelled<T, 'A'>);
  }).detach();
  waitUntilParked();
}

// Starts a registration on another thread and returns once it is inside the module
// reader: it parks on the WARN line, which is written while the reader is held. Its
// factory lies in a module loaded here, which is named for kind W on that thread.
// A fresh copy of the unloadable module, loaded (its initialiser registers, and is
// named); the handle.
void* loadUnloadableCopy(const char* name) {
  const std::string copy =
      "/tmp/velkor-checked-test-" + std::string(name) + "-" + std::to_string(getpid()) + ".so";
  std::filesystem::copy_file(VELKOR_TEST_UNLOADABLE_MODULE, copy,
                             std::filesystem::copy_options::overwrite_existing);
  void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::filesystem::remove(copy);
  return module;
}
template <typename T>
typename ConfigRegistry<T>::ProviderFactory factoryOf(void* module) {
  const void* factory =
      reinterpret_cast<const void* (*)()>(dlsym(module, "velkor_test_factory_r"))();
  return reinterpret_cast<typename ConfigRegistry<T>::ProviderFactory>(const_cast<void*>(factory));
}

std::atomic<bool> gHeldRegistrationDone{false};

void moduleReaderHeld() {
  void* module = loadUnloadableCopy("reader");
  ASSERT_NE(module, nullptr) << dlerror();
  clearRegistries();  // what its initialiser registered
  std::thread([factory = factoryOf<W>(module)] {
    gParkInWarning = std::this_thread::get_id();
    ConfigRegistry<W>::addProvider(factory);
    gHeldRegistrationDone = true;
  }).detach();
  waitUntilParked();
}

// The call that breaks a rule, made on this (the main) thread or on a thread spawned
// for it: two spawned threads' stacks may lie close together, which the main
// thread's does not, so a thread identity taken from the stack would tell the one
// pair apart and not the other.
template <typename F>
void onThread(bool spawned, F call) {
  if (spawned) {
    std::thread(call).join();
  } else {
    call();
  }
}
const char* nameOf(bool spawned) { return spawned ? "from a spawned thread" : "from main"; }

template <typename T>
class CheckedDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    clearRegistries();
  }
  void TearDown() override { clearRegistries(); }

  static std::string kind() { return getName<T>(); }
  // Where every stop points.
  static std::string seeTheRules() { return " \\(see \"Keeping the rules\" in velkor's README\\)"; }
  // Instance 1: every lookup here that two threads enter is of key 1.
  static std::string twoThreads() {
    return "velkor: findProvider of kind " + kind() +
           " on instance 0x[0-9a-f]+ \\(key 1\\) entered by two threads at once: calls on one "
           "instance must be serialised by their callers" +
           seeTheRules();
  }
  static std::string registrationDuringLookup() {
    return "velkor: addProvider for kind " + kind() +
           " while a findProvider of that kind runs on another thread: registrations of a kind "
           "must not overlap its lookups" +
           seeTheRules();
  }
  static std::string lookupDuringRegistration() {
    return "velkor: findProvider of kind " + kind() +
           " started while an addProvider of that kind runs on another thread: registrations "
           "of a kind must not overlap its lookups" +
           seeTheRules();
  }
  static std::string twoRegistrations() {
    return "velkor: addProvider for kind " + kind() +
           " entered by two threads at once: registrations of a kind must be serialised by "
           "their callers" +
           seeTheRules();
  }
};
using Kinds = ::testing::Types<R, C, W>;
TYPED_TEST_SUITE(CheckedDeathTest, Kinds);

// A second thread enters an instance while the first is inside it: reading the
// registry, in its factory, or in its factory after a nested lookup on the same
// instance has returned.
TYPED_TEST(CheckedDeathTest, TwoThreadsInsideOneInstancesLookup) {
  using T = TypeParam;
  for (bool spawned : {false, true}) {
    SCOPED_TRACE(nameOf(spawned));
    EXPECT_DEATH(
        {
          lookupHeldInRegistryRead<T>();
          onThread(spawned, [] { Configuration<T>::getInstance(1)->findProvider(0x1, "second"); });
        },
        this->twoThreads());
    EXPECT_DEATH(
        {
          lookupHeldInFactory<T>(&parksInside<T>, "held");
          onThread(spawned, [] { Configuration<T>::getInstance(1)->findProvider(0x1, "second"); });
        },
        this->twoThreads());
    EXPECT_DEATH(
        {
          lookupHeldInFactory<T>(&nestsThenParks<T>, "outer");
          onThread(spawned, [] { Configuration<T>::getInstance(1)->findProvider(0x1, "second"); });
        },
        this->twoThreads());
    // Lookups of many other instances come and go meanwhile, some of them beside the
    // held one in the checks' tables: none may take its place there.
    EXPECT_DEATH(
        {
          ConfigRegistry<T>::addProvider(&labelled<T, 'O'>, 0x2);
          lookupHeldInFactory<T>(&parksInside<T>, "held");
          std::vector<std::shared_ptr<Configuration<T>>> others;
          for (int key = 100; key < 1100; ++key) {
            others.push_back(Configuration<T>::getInstance(key));
            others.back()->findProvider(0x2, "other");
          }
          onThread(spawned, [] { Configuration<T>::getInstance(1)->findProvider(0x1, "second"); });
        },
        this->twoThreads());
  }
}

// A registration, in either form, while another thread reads the registry; also
// when the registering thread has finished a lookup of its own before.
TYPED_TEST(CheckedDeathTest, RegistrationWhileALookupOfItsKindReadsTheRegistry) {
  using T = TypeParam;
  for (bool spawned : {false, true}) {
    for (Form form : kForms) {
      SCOPED_TRACE(std::string(nameOf(form)) + ", " + nameOf(spawned));
      EXPECT_DEATH(
          {
            lookupHeldInRegistryRead<T>();
            onThread(spawned, [form] { add<T>(form, &labelled<T, 'B'>); });
          },
          this->registrationDuringLookup());
      EXPECT_DEATH(
          {
            ConfigRegistry<T>::addProvider(&labelled<T, 'X'>, 0x1);
            Configuration<T>::getInstance(2)->findProvider(0x1, "mine");
            lookupHeldInRegistryRead<T>();
            onThread(spawned, [form] { add<T>(form, &labelled<T, 'B'>); });
          },
          this->registrationDuringLookup());
    }
  }
}

// A lookup that reads the registry while a registration, in either form, runs.
TYPED_TEST(CheckedDeathTest, LookupWhileARegistrationOfItsKindRuns) {
  using T = TypeParam;
  for (bool spawned : {false, true}) {
    for (Form form : kForms) {
      SCOPED_TRACE(std::string(nameOf(form)) + ", " + nameOf(spawned));
      EXPECT_DEATH(
          {
            registrationHeld<T>(form);
            onThread(spawned, [] { Configuration<T>::getInstance(1)->findProvider(0x2, "a"); });
          },
          this->lookupDuringRegistration());
    }
  }
}

// A stop is written to the platform log too, as a FATAL line with the library's tag,
// after its line on stderr, and becomes the crash report's abort message, where a
// device's developer finds it (standard error goes nowhere there).
TYPED_TEST(CheckedDeathTest, TheStopIsAFatalLineOfTheLogAndTheAbortMessage) {
  using T = TypeParam;
  EXPECT_DEATH(
      {
        gFatalToStderr = true;
        lookupHeldInRegistryRead<T>();
        Configuration<T>::getInstance(1)->findProvider(0x1, "second");
      },
      "^" + this->twoThreads() + "\nlog: FATAL Velkor/Config: " + this->twoThreads() +
          "\nabort message: " + this->twoThreads() + "\n");
}

// Two registrations at once, each in either form.
TYPED_TEST(CheckedDeathTest, TwoRegistrationsOfAKindAtOnce) {
  using T = TypeParam;
  for (bool spawned : {false, true}) {
    for (Form held : kForms) {
      for (Form second : kForms) {
        SCOPED_TRACE(std::string(nameOf(held)) + ", then " + nameOf(second) + ", " +
                     nameOf(spawned));
        EXPECT_DEATH(
            {
              registrationHeld<T>(held);
              onThread(spawned, [second] { add<T>(second, &labelled<T, 'B'>); });
            },
            this->twoRegistrations());
      }
    }
  }
}

// A registration of a kind entered again on its own thread, while it runs: here by
// the allocation that grows the registry, as a signal handler could.
template <typename T>
void registerAgainOnce() {
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) ConfigRegistry<T>::addProvider(&labelled<T, 'N'>);
}

TYPED_TEST(CheckedDeathTest, ARegistrationEnteredAgainOnItsThread) {
  using T = TypeParam;
  for (Form form : kForms) {
    SCOPED_TRACE(nameOf(form));
    EXPECT_DEATH(
        {
          ConfigRegistry<T>::sProviderRegistry.shrink_to_fit();
          setAllocationHook(&registerAgainOnce<T>);
          add<T>(form, &labelled<T, 'A'>);
        },
        "velkor: addProvider for kind " + this->kind() +
            " entered again on the thread that is registering for it \\(from a signal handler "
            "or an allocator\\): registrations of a kind must be serialised by their callers" +
            this->seeTheRules());
  }
}

// A lookup or a registration that interrupts one of its kind on the same thread, as a
// signal handler would: a lookup inside a registration (here from the allocation that
// grows the registry), a registration, in either form, inside a lookup's registry read
// (here from its first log line).
template <typename T>
void lookUpOnce() {
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) Configuration<T>::getInstance(3)->findProvider(0x1, "inner");
}
template <typename T, Form kForm>
void registerInside() {
  add<T>(kForm, &labelled<T, 'I'>);
}

TYPED_TEST(CheckedDeathTest, ALookupOrRegistrationInterruptingOneOfItsKindOnItsThread) {
  using T = TypeParam;
  for (Form form : kForms) {
    SCOPED_TRACE(nameOf(form));
    EXPECT_DEATH(
        {
          ConfigRegistry<T>::sProviderRegistry.shrink_to_fit();
          setAllocationHook(&lookUpOnce<T>);
          add<T>(form, &labelled<T, 'A'>);
        },
        "velkor: findProvider of kind " + this->kind() +
            " entered on the thread that is registering for it \\(from a signal handler or an "
            "allocator\\): registrations of a kind must not overlap its lookups" +
            this->seeTheRules());
    EXPECT_DEATH(
        {
          gInRegistryRead = (form == Form::kWithMask ? &registerInside<T, Form::kWithMask>
                                                     : &registerInside<T, Form::kWithoutMask>);
          Configuration<T>::getInstance(1)->findProvider(0x1, "outer");
        },
        "velkor: addProvider for kind " + this->kind() +
            " entered on a thread that is inside a findProvider of that kind \\(from a signal "
            "handler or an allocator\\): registrations of a kind must not overlap its lookups" +
            this->seeTheRules());
  }
}

// --- What the rules allow runs to its end: each program in a child that must exit
// with status 0 (an alarm ends one that hangs).

constexpr unsigned kHangLimitSeconds = 20;

template <typename T>
using CheckedAllowedDeathTest = CheckedDeathTest<T>;
TYPED_TEST_SUITE(CheckedAllowedDeathTest, Kinds);

// Nested lookups of one instance on one thread (a factory that looks up), a factory
// that registers, lookups of other instances and kinds while one is held,
// registrations of other kinds.
template <typename T>
std::shared_ptr<Provider<T>> looksUpAndRegisters(const std::string& name) {
  if (name == "outer") {
    Configuration<T>::getInstance(2)->findProvider(0x4, "inner");
    ConfigRegistry<T>::addProvider(&labelled<T, 'N'>, 0x8);
  }
  return std::make_shared<NamedProvider<T>>("nested", name);
}

TYPED_TEST(CheckedAllowedDeathTest, NestingAndOtherInstancesAndKinds) {
  using T = TypeParam;
  using Other = std::conditional_t<std::is_same_v<T, C>, W, C>;
  ConfigRegistry<T>::addProvider(&looksUpAndRegisters<T>, 0x4);
  auto config = Configuration<T>::getInstance(2);
  EXPECT_EQ(config->findProvider(0x4, "outer")->origin(), "nested:outer");
  EXPECT_EQ(ConfigRegistry<T>::ofProvider().size(), 2u);

  ConfigRegistry<Other>::addProvider(&labelled<Other, 'C'>, 0x1);
  auto held = Configuration<Other>::getInstance(1);
  std::atomic<bool> done{false};
  std::thread other([&] {
    auto mine = Configuration<Other>::getInstance(2);
    EXPECT_EQ(mine->findProvider(0x1, "x")->origin(), "C:x");
    ConfigRegistry<T>::addProvider(&labelled<T, 'W'>, 0x1);
    done = true;
  });
  EXPECT_EQ(held->findProvider(0x1, "y")->origin(), "C:y");
  other.join();
  EXPECT_TRUE(done);
}

// A factory that has a worker register, in either form, and waits for it: the
// lookup is done with the registry before it calls the factory.
template <typename T, Form kForm>
std::shared_ptr<Provider<T>> hasAWorkerRegister(const std::string& name) {
  std::thread([] { add<T>(kForm, &labelled<T, 'K'>); }).join();
  return std::make_shared<NamedProvider<T>>("worker", name);
}

// A lookup of one kind held in its registry read, or a registration of it held
// inside, leaves the other kinds alone: each is registered and looked up meanwhile.
template <typename T, typename K>
void registerAndLookUp() {
  if constexpr (!std::is_same_v<T, K>) {
    ConfigRegistry<K>::addProvider(&labelled<K, 'K'>, 0x1);
    ConfigRegistry<K>::addProvider(&labelled<K, 'L'>);
    EXPECT_EQ(Configuration<K>::getInstance(1)->findProvider(0x1, "k")->origin(), "K:k");
  }
}
template <typename T>
void useTheOtherKinds() {
  registerAndLookUp<T, R>();
  registerAndLookUp<T, C>();
  registerAndLookUp<T, W>();
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TYPED_TEST(CheckedAllowedDeathTest, OtherKindsWhileOneIsHeld) {
  using T = TypeParam;
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        lookupHeldInRegistryRead<T>();
        useTheOtherKinds<T>();
      },
      ::testing::ExitedWithCode(0), "");
  for (Form form : kForms) {
    SCOPED_TRACE(nameOf(form));
    EXPECT_EXIT(
        {
          alarm(kHangLimitSeconds);
          registrationHeld<T>(form);
          useTheOtherKinds<T>();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TYPED_TEST(CheckedAllowedDeathTest, AFactoryHasAWorkerRegister) {
  using T = TypeParam;
  ConfigRegistry<T>::addProvider(&hasAWorkerRegister<T, Form::kWithoutMask>, 0x1);
  ConfigRegistry<T>::addProvider(&hasAWorkerRegister<T, Form::kWithMask>, 0x2);
  auto config = Configuration<T>::getInstance(1);
  EXPECT_EQ(config->findProvider(0x1, "a")->origin(), "worker:a");
  EXPECT_EQ(config->findProvider(0x2, "b")->origin(), "worker:b");
  EXPECT_EQ(ConfigRegistry<T>::ofProvider().size(), 4u);
}

// The process forks while another thread is inside a lookup (reading the registry,
// or in its factory) or a registration; the child, on its own, registers and looks
// up, and exits.
template <typename T>
void registerAndLookUpInAForkedChild() {
  const pid_t child = fork();
  if (child == 0) {
    alarm(kHangLimitSeconds);
    ConfigRegistry<T>::addProvider(&labelled<T, 'F'>, 0x10);
    ConfigRegistry<T>::addProvider(&labelled<T, 'G'>);
    auto provider = Configuration<T>::getInstance(1)->findProvider(0x10, "child");
    _exit(provider != nullptr && provider->origin() == "F:child" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TYPED_TEST(CheckedAllowedDeathTest, AForkedChildStartsWithNothingUnderWay) {
  using T = TypeParam;
  auto inChild = [](void (*hold)()) {
    alarm(kHangLimitSeconds);
    hold();
    registerAndLookUpInAForkedChild<T>();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(inChild([] { lookupHeldInRegistryRead<T>(); }), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(inChild([] { lookupHeldInFactory<T>(&parksInside<T>, "held"); }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(inChild([] { registrationHeld<T>(Form::kWithMask); }), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(inChild(&moduleReaderHeld), ::testing::ExitedWithCode(0), "");
}

// Signal handlers on a thread that is looking up, one signal at a time so that each
// lands wherever the thread happens to be: a cached lookup on the instance the thread
// is looking up (re-entry on one thread is nesting), and a registration of another
// kind. The checks must never make either hang. The sender waits for each handler on
// a semaphore, so a round trip costs a wake-up, however loaded the machine.
template <typename T>
struct SignalledThread {
  using Other = std::conditional_t<std::is_same_v<T, C>, W, C>;
  static inline std::shared_ptr<Configuration<T>> sConfig;
  static inline sem_t sHandled;
  static inline std::atomic<long> sFound{0};
  static void lookUp(int) {
    if (sConfig->findProvider(0x1, "cached") != nullptr) ++sFound;
    sem_post(&sHandled);
  }
  static void registerOther(int) {
    ConfigRegistry<Other>::addProvider(&labelled<Other, 'S'>);
    ++sFound;
    sem_post(&sHandled);
  }

  [[noreturn]] static void run(void (*handler)(int)) {
    alarm(kHangLimitSeconds);
    ConfigRegistry<T>::addProvider(&labelled<T, 'S'>, 0x1);
    sConfig = Configuration<T>::getInstance(1);
    sConfig->findProvider(0x1, "cached");
    sem_init(&sHandled, 0, 0);
    struct sigaction action = {};
    action.sa_handler = handler;
    sigaction(SIGUSR1, &action, nullptr);
    // Each lands inside the check's spin-locked part with a fair chance, so a couple
    // of thousand are plenty.
    constexpr long kSignals = 2000;
    std::atomic<bool> stop{false};
    std::thread looker([&] {
      while (!stop) sConfig->findProvider(0x1, "cached");
    });
    for (long i = 0; i < kSignals; ++i) {
      pthread_kill(looker.native_handle(), SIGUSR1);
      while (sem_wait(&sHandled) != 0) {
      }
    }
    stop = true;
    looker.join();
    std::exit(sFound == kSignals ? 0 : 1);
  }
};

TYPED_TEST(CheckedAllowedDeathTest, ASignalHandlerLooksUpOnItsThreadsInstance) {
  using S = SignalledThread<TypeParam>;
  EXPECT_EXIT(S::run(&S::lookUp), ::testing::ExitedWithCode(0), "");
}
TYPED_TEST(CheckedAllowedDeathTest, ASignalHandlerRegistersAnotherKind) {
  using S = SignalledThread<TypeParam>;
  EXPECT_EXIT(S::run(&S::registerOther), ::testing::ExitedWithCode(0), "");
}

// A registration while another thread's registration writes its WARN line, where the
// log sink calls the loader (dladdr, as crash reporters' sinks do) and takes stderr's
// lock (as the host's log library does): the module reader is let go before the line
// is written, so a thread that registers under the loader's lock (a library's
// initialiser, loaded with dlopen) or under stderr's lock goes on, and so does the
// writer once released.
TEST(CheckedNoHangDeathTest, ARegistrationWhileAnotherWritesItsWarning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto registerWhileHeld = [](void (*registration)()) {
    alarm(kHangLimitSeconds);
    gWarningsCallOut = true;
    moduleReaderHeld();
    registration();
    release();
    while (!gHeldRegistrationDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(registerWhileHeld([] {
                // Its initialiser registers under the loader's lock, and is named.
                EXPECT_NE(loadUnloadableCopy("initialiser"), nullptr);
              }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(registerWhileHeld([] {
                flockfile(stderr);
                ConfigRegistry<R>::addProvider(&labelled<R, 'L'>);
                funlockfile(stderr);
              }),
              ::testing::ExitedWithCode(0), "");
}

// A registering thread cancelled inside its registration leaves no mark behind: a
// registration and a lookup of the kind on another thread afterwards run. Cancelled
// where the module reader runs (its open and read are cancellation points: the
// cancellation then waits until the reader is let go, and the registration is made),
// and where the WARN line is written (a write is one: the registration is undone).
TEST(CheckedNoHangDeathTest, ACancelledRegistrationLeavesNoMark) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool inWarning : {false, true}) {
    SCOPED_TRACE(inWarning ? "cancelled in its WARN line" : "cancelled in the module reader");
    EXPECT_EXIT(
        {
          alarm(kHangLimitSeconds);
          void* module = loadUnloadableCopy(inWarning ? "cancel-warning" : "cancel-reader");
          ASSERT_NE(module, nullptr) << dlerror();
          clearRegistries();
          gWarningCount = 0;
          static std::atomic<bool> go{false};
          static ConfigRegistry<W>::ProviderFactory factory = nullptr;
          factory = factoryOf<W>(module);
          pthread_t thread;
          ASSERT_EQ(pthread_create(
                        &thread, nullptr,
                        [](void*) -> void* {
                          while (!go) {  // no cancellation point before the registration
                          }
                          ConfigRegistry<W>::addProvider(factory, 0x1);
                          pthread_testcancel();
                          return nullptr;
                        },
                        nullptr),
                    0);
          if (inWarning) gCancelledInWarning = &thread;
          pthread_cancel(thread);
          go = true;
          void* result = nullptr;
          pthread_join(thread, &result);
          EXPECT_EQ(result, PTHREAD_CANCELED);
          // Cancelled in the reader, the registration is made and its line written.
          EXPECT_EQ(ConfigRegistry<W>::ofProvider().size(), inWarning ? 0u : 1u);
          EXPECT_EQ(gWarningCount, inWarning ? 0 : 1);
          ConfigRegistry<W>::addProvider(&labelled<W, 'Z'>, 0x2);
          const auto provider = Configuration<W>::getInstance(1)->findProvider(0x2, "after");
          EXPECT_TRUE(provider != nullptr && provider->origin() == "Z:after");
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// --- A registering module that can be unloaded is named, once per kind; a module
// linked with -z nodelete (velkor_add_provider_module) and the main program are not.

std::string unloadableWarning(const char* kind, const void* factory, const std::string& module) {
  char line[8192];
  std::snprintf(line, sizeof line,
                "[addProvider] %s: factory %p lies in %s, which can be unloaded: a later lookup "
                "or the release of a provider it made would run unmapped code; keep it loaded "
                "(in CMake, velkor_add_provider_module for a provider module, "
                "velkor_keep_loaded(<target>) for a SHARED library of your own; or link it with "
                "-Wl,-z,nodelete)",
                kind, factory, module.c_str());
  return line;
}

std::vector<std::string> warnings() {
  std::vector<std::string> lines;
  for (int i = 0; i < std::min(gWarningCount.load(), kMaxWarnings); ++i)
    lines.emplace_back(gWarnings[i]);
  return lines;
}

TEST(CheckedWarningTest, AnUnloadableRegisteringModuleIsNamedOncePerKind) {
  clearRegistries();
  gWarningCount = 0;
  ConfigRegistry<R>::addProvider(&labelled<R, 'M'>, 0x1);
  void* kept = dlopen(VELKOR_TEST_KEPT_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kept, nullptr) << dlerror();
  EXPECT_EQ(ConfigRegistry<W>::ofProvider().size(), 1u);
  EXPECT_EQ(warnings(), std::vector<std::string>{}) << "the main program or a kept module";

  void* module = dlopen(VELKOR_TEST_UNLOADABLE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  char path[PATH_MAX];
  ASSERT_NE(realpath(VELKOR_TEST_UNLOADABLE_MODULE, path), nullptr);
  auto factory = [&](const char* hook) {
    return reinterpret_cast<const void* (*)()>(dlsym(module, hook))();
  };
  const std::vector<std::string> expected = {
      unloadableWarning("R", factory("velkor_test_factory_r"), path),
      unloadableWarning("C", factory("velkor_test_factory_c"), path)};
  EXPECT_EQ(warnings(), expected);
  reinterpret_cast<void (*)()>(dlsym(module, "velkor_test_register_again"))();
  EXPECT_EQ(warnings(), expected) << "a second warning for a module and kind";
  EXPECT_EQ(ConfigRegistry<R>::ofProvider().size(), 4u);
  clearRegistries();  // the modules stay loaded: their factories were registered
}

// A copy of `module` at `path`, its folders made; its real path.
std::string copyOf(const char* module, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(module, path, std::filesystem::copy_options::overwrite_existing);
  return std::filesystem::canonical(path).string();
}

// A folder under `folder` whose path is as long as a module's path can be, but for a
// short file name.
std::filesystem::path nearlyPathMax(const std::filesystem::path& folder) {
  std::filesystem::path deepest = folder;
  while (deepest.string().size() < PATH_MAX - 250) deepest /= std::string(200, 'z');
  return deepest / std::string(PATH_MAX - 20 - deepest.string().size(), 'y');
}

// Each module is found and read wherever it lies: at a long path, linked to load at a
// high address (and loaded there, or elsewhere), or opened while standard input is
// closed, so that the search for its module gets descriptor 0.
TEST(CheckedWarningTest, EachModuleIsReadWhereverItLies) {
  clearRegistries();
  char scratch[] = "/tmp/velkor-checked-test-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::filesystem::path folder = scratch;
  struct Case {
    const char* what;
    std::string module;
    bool inputClosed;
    bool warns;
  } cases[] = {
      {"at a long path",
       copyOf(VELKOR_TEST_UNLOADABLE_MODULE,
              folder / std::string(200, 'd') / std::string(200, 'e') / "unloadable.so"),
       false, true},
      {"at a path of nearly PATH_MAX bytes",
       copyOf(VELKOR_TEST_UNLOADABLE_MODULE, nearlyPathMax(folder) / "unloadable.so"), false, true},
      {"linked high, loaded there", VELKOR_TEST_UNLOADABLE_HIGH_MODULE, false, true},
      {"kept, linked high, loaded elsewhere", VELKOR_TEST_KEPT_HIGH_MODULE, false, false},
      {"with standard input closed", copyOf(VELKOR_TEST_UNLOADABLE_MODULE, folder / "closed.so"),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gWarningCount = 0;
    const int input = dup(0);
    if (c.inputClosed) close(0);
    void* module = dlopen(c.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (c.inputClosed) {
      EXPECT_EQ(fcntl(0, F_GETFD), -1) << "the search for the module left descriptor 0 open";
    }
    dup2(input, 0);
    close(input);
    ASSERT_NE(module, nullptr) << dlerror();
    std::vector<std::string> expected;
    if (c.warns) {
      auto factory = [&](const char* hook) {
        return reinterpret_cast<const void* (*)()>(dlsym(module, hook))();
      };
      char path[PATH_MAX];
      ASSERT_NE(realpath(c.module.c_str(), path), nullptr);
      expected = {unloadableWarning("R", factory("velkor_test_factory_r"), path),
                  unloadableWarning("C", factory("velkor_test_factory_c"), path)};
    }
    EXPECT_EQ(warnings(), expected);
  }
  clearRegistries();  // the modules stay loaded: their factories were registered
  std::filesystem::remove_all(folder);
}

// Every module that can be unloaded is named, however many there are: here 70 loaded
// at once, each registering for R and C.
TEST(CheckedWarningTest, EveryUnloadableModuleIsNamed) {
  clearRegistries();
  char scratch[] = "/tmp/velkor-checked-test-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::filesystem::path folder = scratch;
  gWarningCount = 0;
  constexpr int kModules = 70;
  for (int i = 0; i < kModules; ++i) {
    const std::string path =
        copyOf(VELKOR_TEST_UNLOADABLE_MODULE, folder / ("copy" + std::to_string(i) + ".so"));
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    reinterpret_cast<void (*)()>(dlsym(module, "velkor_test_register_again"))();
  }
  // Once per module and kind: none is named twice, none is left out.
  EXPECT_EQ(gWarningCount, 2 * kModules);
  clearRegistries();  // the modules stay loaded: their factories were registered
  std::filesystem::remove_all(folder);
}

// Looking for a registering module leaves no file open.
TEST(CheckedWarningTest, RegistrationsLeaveNoFileOpen) {
  clearRegistries();
  auto openFiles = [] {
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
  };
  const auto before = openFiles();
  for (int i = 0; i < 20; ++i) ConfigRegistry<R>::addProvider(&labelled<R, 'F'>, 0x1);
  EXPECT_EQ(openFiles(), before);
  clearRegistries();
}

// Code that lies in no module (generated into anonymous memory), or in a mapped file
// that is no ELF module, draws no warning, and looking for its module ends.
TEST(CheckedWarningTest, CodeOutsideAnyModuleIsNotNamed) {
  clearRegistries();
  gWarningCount = 0;
  const long page = sysconf(_SC_PAGESIZE);
  void* anonymous = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anonymous, MAP_FAILED);
  char file[] = "/tmp/velkor-checked-test-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  const std::string text(static_cast<size_t>(page), 'x');
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  void* mapped = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  close(fd);
  for (void* code : {anonymous, mapped}) {
    ConfigRegistry<R>::addProvider(
        reinterpret_cast<ConfigRegistry<R>::ProviderFactory>(static_cast<char*>(code) + 16));
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{});
  clearRegistries();  // never looked up: neither is code
  munmap(mapped, page);
  munmap(anonymous, page);
  unlink(file);
}

// A lookup that finds its kind's registry empty (a provider library that --as-needed
// dropped, or one not loaded yet) is warned, once per kind; a lookup that matches
// nothing in a registry that holds entries is not.
std::string emptyRegistryWarning(const char* kind) {
  char line[1024];
  std::snprintf(line, sizeof line,
                "[findProvider] %s: the registry of kind %s is empty: no provider library has "
                "registered for it. One that nothing references is dropped by -Wl,--as-needed "
                "(the NDK's default): link it with velkor_link_providers(<target> "
                "<library>...) in CMake; or it is not loaded yet",
                kind, kind);
  return line;
}

TEST(CheckedWarningTest, ALookupInAnEmptyRegistryIsWarnedOncePerKind) {
  clearRegistries();
  gWarningCount = 0;
  EXPECT_EQ(Configuration<R>::getInstance(1)->findProvider(0x1, "a"), nullptr);
  EXPECT_EQ(Configuration<R>::getInstance(2)->findProvider(0x2, "b"), nullptr);
  EXPECT_EQ(warnings(), std::vector<std::string>{emptyRegistryWarning("R")});
  ConfigRegistry<C>::addProvider(&labelled<C, 'A'>, 0x1);
  EXPECT_EQ(Configuration<C>::getInstance(1)->findProvider(0x2, "unmatched"), nullptr);
  EXPECT_EQ(warnings(), std::vector<std::string>{emptyRegistryWarning("R")});
  clearRegistries();
  EXPECT_EQ(Configuration<W>::getInstance(1)->findProvider(0x1, "a"), nullptr);
  EXPECT_EQ(Configuration<C>::getInstance(1)->findProvider(0x1, "a"), nullptr);
  EXPECT_EQ(Configuration<C>::getInstance(1)->findProvider(0x1, "a"), nullptr);
  const std::vector<std::string> all = {emptyRegistryWarning("R"), emptyRegistryWarning("W"),
                                        emptyRegistryWarning("C")};
  EXPECT_EQ(warnings(), all);
}

}  // namespace
}  // namespace velkor::testing
