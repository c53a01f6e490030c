// SPDX-License-Identifier: Apache-2.0
// The checked build's checks (checks.h).

#include "checks.h"

#include <android/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace velkor::internal::checked {
namespace {

// This thread, as the address of something each live thread has its own of.
constinit thread_local char tThisThread = 0;
const void* thisThread() { return &tThisThread; }

// The lookups of each kind that run now, on all threads and on this one, and the
// thread that registers for the kind, if any.
constinit std::atomic<int> gLookups[3] = {};
constinit thread_local int tLookups[3] = {};
constinit std::atomic<const void*> gRegistering[3] = {};

// The instances whose findProvider runs now, with the thread that runs it, kept in a
// fixed table of stripes: an instance always goes to the same stripe, so two threads
// entering one instance meet there. An instance that finds its stripe full goes
// unchecked rather than allocate.
struct Active {
  const void* instance;
  const void* thread;
  unsigned depth;
};
struct Stripe {
  std::atomic_flag locked = ATOMIC_FLAG_INIT;
  Active active[8] = {};

  void lock() {
    while (locked.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { locked.clear(std::memory_order_release); }
};
constinit Stripe gStripes[64];

Stripe& stripeOf(const void* instance) {
  const auto bits = reinterpret_cast<std::uintptr_t>(instance);
  return gStripes[(bits >> 4 ^ bits >> 10) % std::size(gStripes)];
}

}  // namespace

void fail(const char* format, ...) {
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "%s\n", message);
  __android_log_print(ANDROID_LOG_ERROR, "Velkor/Config", "%s", message);
  std::abort();
}

LookupScope::LookupScope(const void* instance, int kind, const char* kindName)
    : mInstance(instance), mKind(kind), mTracked(false) {
  const void* self = thisThread();
  Stripe& stripe = stripeOf(instance);
  stripe.lock();
  Active* free = nullptr;
  for (Active& active : stripe.active) {
    if (active.instance == instance) {
      if (active.thread != self) {
        stripe.unlock();
        fail(
            "velkor: findProvider on instance %p entered by two threads at once: calls on "
            "one instance must be serialised by their callers",
            instance);
      }
      ++active.depth;  // a lookup from inside a factory, on the same thread
      free = nullptr;
      mTracked = true;
      break;
    }
    if (active.instance == nullptr && free == nullptr) free = &active;
  }
  if (free != nullptr) {
    *free = Active{instance, self, 1};
    mTracked = true;
  }
  stripe.unlock();

  // Announce the lookup, then look for a registration: a registration announces
  // itself, then looks for lookups, so one of the two sees the other.
  gLookups[kind].fetch_add(1);
  ++tLookups[kind];
  const void* registering = gRegistering[kind].load();
  if (registering != nullptr && registering != self) {
    fail(
        "velkor: findProvider of kind %s started while an addProvider of that kind runs on "
        "another thread: registrations of a kind must not overlap its lookups",
        kindName);
  }
}

LookupScope::~LookupScope() {
  --tLookups[mKind];
  gLookups[mKind].fetch_sub(1);
  if (!mTracked) return;
  Stripe& stripe = stripeOf(mInstance);
  stripe.lock();
  for (Active& active : stripe.active) {
    if (active.instance == mInstance) {
      if (--active.depth == 0) active = Active{};
      break;
    }
  }
  stripe.unlock();
}

RegistrationScope::RegistrationScope(int kind, const char* kindName) : mKind(kind) {
  const void* registering = nullptr;
  if (!gRegistering[kind].compare_exchange_strong(registering, thisThread())) {
    fail(
        "velkor: addProvider for kind %s entered by two threads at once: registrations of a "
        "kind must be serialised by their callers",
        kindName);
  }
  if (gLookups[kind].load() - tLookups[kind] > 0) {
    fail(
        "velkor: addProvider for kind %s while a findProvider of that kind runs on another "
        "thread: registrations of a kind must not overlap its lookups",
        kindName);
  }
}

RegistrationScope::~RegistrationScope() { gRegistering[mKind].store(nullptr); }

}  // namespace velkor::internal::checked
