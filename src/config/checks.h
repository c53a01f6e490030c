// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the checked build's checks of the rules the interface
// leaves to its callers (VELKOR_CHECKED). Each broken rule that the library can see
// ends the process with abort(), after one line on stderr and one ERROR line under
// the library's tag that name the operation and the rule. Nothing here is compiled
// into other builds.
//
// The state lives outside the instances, whose layout is part of the ABI, and is
// constant data, usable at any time while the library is mapped. Nothing here
// allocates (a cached lookup still makes no allocation), uses thread-local storage
// (which, in a dlopen'ed library, takes the loader's lock on a thread's first use)
// or calls into the loader. Threads are told apart by their thread pointer.
//
// A lookup claims a slot for its instance in a small spin-locked stripe: one atomic
// exchange on the way in, one store on the way out. While it reads the registry the
// slot says so, and a registration, the cold side, scans every stripe for a lookup
// of its kind reading on another thread. A lookup that finds the stripe's lock held
// by its own thread (a signal handler that interrupted the check) or the stripe full
// goes unchecked rather than wait or allocate.
#ifndef VELKOR_SRC_CONFIG_CHECKS_H_
#define VELKOR_SRC_CONFIG_CHECKS_H_

#include <atomic>
#include <cstdint>

#include "velkor/velkor.h"

namespace velkor::internal::checked {

template <typename T>
constexpr int kKind = 0;
template <>
inline constexpr int kKind<C> = 1;
template <>
inline constexpr int kKind<W> = 2;
constexpr int kKinds = 3;

// This thread: its thread pointer, which the compilers read from a register (or, on
// 32-bit ARM, through a libc helper that takes no lock).
inline const void* thisThread() { return __builtin_thread_pointer(); }

// Prints the message (a printf format) on stderr and as an ERROR log line, then aborts.
[[noreturn, gnu::cold, gnu::format(printf, 1, 2)]] void fail(const char* format, ...);

// The lookups that run now, per instance. `reading` is the lookup's kind + 1 while it
// reads the registry, 0 otherwise. `thread` and a claim are written under `owner`,
// the stripe's lock (the thread that holds it, or null); the lookup's own thread
// releases its slot and its reading without the lock.
constexpr int kSlots = 7;
struct alignas(64) Stripe {
  std::atomic<const void*> owner;
  std::atomic<const void*> instance[kSlots];
  std::atomic<const void*> thread[kSlots];
  std::atomic<int> reading[kSlots];
  unsigned depth[kSlots];  // nested lookups of the owning thread, from a factory
};
constexpr int kStripes = 64;
extern constinit Stripe gStripes[kStripes];
// The thread that registers for each kind, if any.
extern constinit std::atomic<const void*> gRegistering[kKinds];

inline Stripe& stripeOf(const void* instance) {
  const auto bits = reinterpret_cast<std::uintptr_t>(instance);
  return gStripes[(bits >> 4 ^ bits >> 10) % kStripes];
}

// Waits for a stripe's lock held by another thread, which holds it for a few
// instructions.
void lockContended(Stripe& stripe, const void* self);

// The rule broken by a lookup: out of line, with the stripe's lock released.
[[noreturn, gnu::cold]] void failTwoThreads(const void* instance);
[[noreturn, gnu::cold]] void failRegistrationRuns(const char* kindName);

// While a findProvider runs: one thread at a time on an instance (the same thread may
// nest, from inside a factory or a signal handler), and, until doneWithRegistry(), no
// registration of the kind on another thread.
class LookupScope {
 public:
  [[gnu::always_inline]] LookupScope(const void* instance, int kind, const char* kindName)
      : mStripe(&stripeOf(instance)), mSlot(-1), mWasReading(0) {
    const void* self = thisThread();
    const void* free = nullptr;
    if (!mStripe->owner.compare_exchange_strong(free, self, std::memory_order_acquire,
                                                std::memory_order_relaxed)) [[unlikely]] {
      if (free == self) return;  // this thread is inside its own check: unchecked
      lockContended(*mStripe, self);
    }
    int slot = -1;
    for (int i = 0; i < kSlots; ++i) {
      const void* in = mStripe->instance[i].load(std::memory_order_relaxed);
      if (in == instance) {
        if (mStripe->thread[i].load(std::memory_order_relaxed) != self) [[unlikely]] {
          mStripe->owner.store(nullptr, std::memory_order_release);
          failTwoThreads(instance);
        }
        ++mStripe->depth[i];
        mWasReading = mStripe->reading[i].load(std::memory_order_relaxed);
        slot = i;
        break;
      }
      if (in == nullptr && slot < 0) slot = i;
    }
    if (slot >= 0 && mStripe->instance[slot].load(std::memory_order_relaxed) == nullptr) {
      // After the release of the slot's last lookup, whose thread wrote its depth.
      std::atomic_thread_fence(std::memory_order_acquire);
      mStripe->thread[slot].store(self, std::memory_order_relaxed);
      mStripe->depth[slot] = 1;
      mStripe->instance[slot].store(instance, std::memory_order_relaxed);
    }
    if (slot >= 0) mStripe->reading[slot].store(kind + 1, std::memory_order_relaxed);
    // Read under the lock: a registration marks itself before it takes each stripe's
    // lock to look for lookups, so one of the two sees the other.
    const void* registering = gRegistering[kind].load(std::memory_order_relaxed);
    mStripe->owner.store(nullptr, std::memory_order_release);
    mSlot = slot;
    if (registering != nullptr && registering != self) [[unlikely]] {
      failRegistrationRuns(kindName);
    }
  }

  // The lookup has selected its entry: registrations no longer disturb it.
  [[gnu::always_inline]] void doneWithRegistry() {
    if (mSlot >= 0) mStripe->reading[mSlot].store(mWasReading, std::memory_order_release);
  }

  [[gnu::always_inline]] ~LookupScope() {
    if (mSlot < 0) return;
    mStripe->reading[mSlot].store(mWasReading, std::memory_order_release);
    if (--mStripe->depth[mSlot] == 0) {
      mStripe->instance[mSlot].store(nullptr, std::memory_order_release);
    }
  }

  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;

 private:
  Stripe* mStripe;
  int mSlot;  // -1: unchecked
  int mWasReading;
};

// While an addProvider runs: no other registration of the kind, and no lookup of the
// kind reading the registry on another thread.
class RegistrationScope {
 public:
  RegistrationScope(int kind, const char* kindName);
  ~RegistrationScope();
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;

 private:
  int mKind;
  bool mMarked;
};

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_CHECKS_H_
