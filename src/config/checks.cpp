// SPDX-License-Identifier: Apache-2.0
// The checked build's checks (checks.h).

#include "checks.h"

#include "module_reader.h"

#include <android/log.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// bionic's: the text that the crash report (the tombstone's "Abort message" line)
// shows. Weak, so that it is bound by the loader when the library is loaded, never
// looked up on the way down, and null where the C library has none.
extern "C" [[gnu::weak]] void android_set_abort_message(const char* message);

// Where every stop points: the end of each stop's text.
#define VELKOR_SEE_THE_RULES " (see \"Keeping the rules\" in velkor's README)"

namespace velkor::internal::checked {

constinit Stripe gStripes[kStripes] = {};
constinit std::atomic<const void*> gRegistering[kKinds] = {};

void fail(const char* format, ...) {
  char message[640];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  // On a device, standard error goes nowhere: the log and the crash report are where
  // a developer looks.
  std::fprintf(stderr, "%s\n", message);
  __android_log_print(ANDROID_LOG_FATAL, "Velkor/Config", "%s", message);
  if (&android_set_abort_message != nullptr) android_set_abort_message(message);
  std::abort();
}

void failTwoThreads(const void* instance, const int* key, const char* kindName) {
  fail(
      "velkor: findProvider of kind %s on instance %p (key %d) entered by two threads at "
      "once: calls on one instance must be serialised by their callers" VELKOR_SEE_THE_RULES,
      kindName, instance, *key);
}

void failRegistrationRuns(const char* kindName, bool sameThread) {
  if (sameThread) {
    fail(
        "velkor: findProvider of kind %s entered on the thread that is registering for it "
        "(from a signal handler or an allocator): registrations of a kind must not overlap "
        "its lookups" VELKOR_SEE_THE_RULES,
        kindName);
  }
  fail(
      "velkor: findProvider of kind %s started while an addProvider of that kind runs on "
      "another thread: registrations of a kind must not overlap its lookups" VELKOR_SEE_THE_RULES,
      kindName);
}

void lockContended(Stripe& stripe, const void* self) {
  for (;;) {
    const void* free = nullptr;
    if (stripe.owner.compare_exchange_weak(free, self, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
      return;
    }
    sched_yield();
  }
}

RegistrationScope::Mark::Mark(int kind, const char* kindName) : mKind(kind) {
  const void* self = thisThread();
  const void* registering = nullptr;
  if (!gRegistering[kind].compare_exchange_strong(registering, self)) {
    if (registering == self) {
      // Only a signal handler (or an allocator) can register while this thread's own
      // registration of the kind runs, and it changes the list under that one.
      fail(
          "velkor: addProvider for kind %s entered again on the thread that is registering "
          "for it (from a signal handler or an allocator): registrations of a kind must be "
          "serialised by their callers" VELKOR_SEE_THE_RULES,
          kindName);
    }
    fail(
        "velkor: addProvider for kind %s entered by two threads at once: registrations of a "
        "kind must be serialised by their callers" VELKOR_SEE_THE_RULES,
        kindName);
  }
}

RegistrationScope::Mark::~Mark() { gRegistering[mKind].store(nullptr, std::memory_order_release); }

RegistrationScope::RegistrationScope(const void* factory, int kind, const char* kindName)
    : mMark(kind, kindName) {
  const void* self = thisThread();
  for (Stripe& stripe : gStripes) {
    const void* free = nullptr;
    if (!stripe.owner.compare_exchange_strong(free, self, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
      if (free == self) continue;  // this thread is inside a lookup's check: unchecked
      lockContended(stripe, self);
    }
    const void* reader = nullptr;  // a thread reading the kind's registry
    for (int i = 0; i < kSlots && reader == nullptr; ++i) {
      const std::uintptr_t in = stripe.instance[i].load(std::memory_order_acquire);
      if ((in & kTagBits) == static_cast<std::uintptr_t>(kind) + 1) {
        reader = stripe.thread[i].load(std::memory_order_relaxed);
      }
    }
    stripe.owner.store(nullptr, std::memory_order_release);
    if (reader == self) {
      // A lookup reads the registry only before it calls a factory, so only a signal
      // handler (or an allocator) can register inside that read on its thread.
      fail(
          "velkor: addProvider for kind %s entered on a thread that is inside a findProvider "
          "of that kind (from a signal handler or an allocator): registrations of a kind must "
          "not overlap its lookups" VELKOR_SEE_THE_RULES,
          kindName);
    }
    if (reader != nullptr) {
      fail(
          "velkor: addProvider for kind %s while a findProvider of that kind runs on another "
          "thread: registrations of a kind must not overlap its lookups" VELKOR_SEE_THE_RULES,
          kindName);
    }
  }
  warnIfUnloadable(factory, kind, kindName);
}

RegistrationScope::~RegistrationScope() = default;

void warnIfUnloadable(const void* factory, int kind, const char* kindName) {
  if (factory == nullptr) return;
  char module[PATH_MAX + 256];
  {
    ModuleReader reader;
    if (!reader.firstNaming(reinterpret_cast<std::uintptr_t>(factory), kind, module,
                            sizeof module)) {
      return;
    }
  }
  __android_log_print(ANDROID_LOG_WARN, "Velkor/Config",
                      "[%s] %s: factory %p lies in %s, which can be unloaded: a later lookup or "
                      "the release of a provider it made would run unmapped code; keep it "
                      "loaded (in CMake, velkor_add_provider_module for a provider module, "
                      "velkor_keep_loaded(<target>) for a SHARED library of your own; or link "
                      "it with -Wl,-z,nodelete)",
                      "addProvider", kindName, factory, module);
}

namespace {
constinit std::atomic<bool> gEmptyWarned[kKinds] = {};
}  // namespace

void warnEmptyRegistry(int kind, const char* kindName) {
  if (gEmptyWarned[kind].exchange(true, std::memory_order_relaxed)) return;
  __android_log_print(ANDROID_LOG_WARN, "Velkor/Config",
                      "[%s] %s: the registry of kind %s is empty: no provider library has "
                      "registered for it. One that nothing references is dropped by "
                      "-Wl,--as-needed (the NDK's default): link it with "
                      "velkor_link_providers(<target> <library>...) in CMake; or it is not "
                      "loaded yet",
                      "findProvider", kindName, kindName);
}

namespace {

// A forked child has only the thread that forked: what the parent's other threads
// had under way (a lookup, a registration, a stripe's lock) never ends there.
void forgetOtherThreads() {
  const void* self = thisThread();
  ModuleReader::forgetOtherThreads(self);
  for (std::atomic<const void*>& registering : gRegistering) {
    if (registering.load(std::memory_order_relaxed) != self) registering.store(nullptr);
  }
  for (Stripe& stripe : gStripes) {
    if (stripe.owner.load(std::memory_order_relaxed) != self) stripe.owner.store(nullptr);
    for (int i = 0; i < kSlots; ++i) {
      if (stripe.thread[i].load(std::memory_order_relaxed) != self) stripe.instance[i].store(0);
    }
  }
}

[[gnu::constructor]] void forgetOtherThreadsInForkedChildren() {
  pthread_atfork(nullptr, nullptr, &forgetOtherThreads);
}

}  // namespace

}  // namespace velkor::internal::checked
