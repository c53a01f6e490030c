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
// exchange on the way in, one store when it is done with the registry, one on the way
// out. While it reads the registry the slot says so, and a registration, the cold
// side, scans every stripe for a lookup of its kind reading on another thread. A
// lookup that finds the stripe's lock held by its own thread (a signal handler that
// interrupted the check) or the stripe full goes unchecked rather than wait or
// allocate. On one thread, a lookup or a registration inside a registration of its
// kind, and a registration inside a lookup's registry read, can only come from a
// signal handler (or an allocator) and stop; a lookup nested in a lookup of its
// instance cannot be told from the factory's own and runs.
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

// Prints the message (a printf format), with where the rules are explained, on stderr,
// as a FATAL log line and, where the C library keeps one (bionic), as the abort
// message of the crash report; then aborts.
[[noreturn, gnu::cold, gnu::format(printf, 1, 2)]] void fail(const char* format, ...);

// The lookups that run now, one slot per instance: the instance, tagged in its low
// bits with the lookup's kind + 1 while it reads the registry, and the thread that
// runs the lookup. A slot is claimed under `owner`, the stripe's lock (the thread
// that holds it, or null); the lookup's own thread untags and frees it without the
// lock. Lookups nested on the same thread (from a factory or a signal handler) end
// before the one that claimed the slot, which frees it.
constexpr int kSlots = 3;
constexpr std::uintptr_t kTagBits = 3;
struct alignas(64) Stripe {
  std::atomic<const void*> owner;
  std::atomic<std::uintptr_t> instance[kSlots];
  std::atomic<const void*> thread[kSlots];
};
constexpr int kStripes = 128;
extern constinit Stripe gStripes[kStripes];
// The thread that registers for each kind, if any.
extern constinit std::atomic<const void*> gRegistering[kKinds];

inline Stripe& stripeOf(const void* instance) {
  const auto bits = reinterpret_cast<std::uintptr_t>(instance);
  return gStripes[(bits >> 4 ^ bits >> 11) % kStripes];
}

// Waits for a stripe's lock held by another thread, which holds it for a few
// instructions.
void lockContended(Stripe& stripe, const void* self);

// The rule broken by a lookup: out of line, with the stripe's lock released.
// `key`: the instance's, read only here, off the lookup's path.
[[noreturn, gnu::cold]] void failTwoThreads(const void* instance, const int* key,
                                            const char* kindName);
// sameThread: the lookup interrupted a registration on its own thread.
[[noreturn, gnu::cold]] void failRegistrationRuns(const char* kindName, bool sameThread);

// While a findProvider runs: one thread at a time on an instance (the same thread may
// nest, from inside a factory or a signal handler), and, until doneWithRegistry(), no
// registration of the kind on another thread.
class LookupScope {
 public:
  [[gnu::always_inline]] LookupScope(const void* instance, const int* instanceKey, int kind,
                                     const char* kindName)
      : mStripe(&stripeOf(instance)), mSlot(nullptr), mUntagged(0), mClaimed(false) {
    const void* self = thisThread();
    const void* holder = nullptr;
    if (!mStripe->owner.compare_exchange_strong(holder, self, std::memory_order_acquire,
                                                std::memory_order_relaxed)) [[unlikely]] {
      if (holder == self) return;  // this thread is inside its own check: unchecked
      lockContended(*mStripe, self);
    }
    const auto key = reinterpret_cast<std::uintptr_t>(instance);
    int free = -1;
    int mine = -1;
#pragma GCC unroll 4
    for (int i = 0; i < kSlots; ++i) {
      const std::uintptr_t in = mStripe->instance[i].load(std::memory_order_relaxed);
      if ((in & ~kTagBits) == key) {
        mine = i;
        mUntagged = in;  // nested: back to the outer lookup's state when done
        break;
      }
      if (in == 0 && free < 0) free = i;
    }
    if (mine >= 0) {
      if (mStripe->thread[mine].load(std::memory_order_relaxed) != self) [[unlikely]] {
        mStripe->owner.store(nullptr, std::memory_order_release);
        failTwoThreads(instance, instanceKey, kindName);
      }
    } else if (free >= 0) {
      mine = free;
      // Most often the slot's last lookup ran on this thread too.
      if (mStripe->thread[mine].load(std::memory_order_relaxed) != self) {
        mStripe->thread[mine].store(self, std::memory_order_relaxed);
      }
      mUntagged = key;
      mClaimed = true;
    }
    if (mine >= 0) {
      mSlot = &mStripe->instance[mine];
      mSlot->store(key | (static_cast<std::uintptr_t>(kind) + 1), std::memory_order_relaxed);
    }
    // Read under the lock: a registration marks itself before it takes each stripe's
    // lock to look for lookups, so one of the two sees the other.
    const void* registering = gRegistering[kind].load(std::memory_order_relaxed);
    mStripe->owner.store(nullptr, std::memory_order_release);
    if (registering != nullptr) [[unlikely]] {
      failRegistrationRuns(kindName, registering == self);
    }
  }

  // The lookup has selected its entry: registrations no longer disturb it.
  [[gnu::always_inline]] void doneWithRegistry() {
    if (mSlot != nullptr) mSlot->store(mUntagged, std::memory_order_release);
  }

  [[gnu::always_inline]] ~LookupScope() {
    if (mClaimed) mSlot->store(0, std::memory_order_release);
  }

  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;

 private:
  Stripe* mStripe;
  std::atomic<std::uintptr_t>* mSlot;  // null: unchecked
  std::uintptr_t mUntagged;            // the slot's value once the registry is read
  bool mClaimed;                       // this lookup claimed the slot, and frees it
};

// A registration of a factory in a module that can be unloaded (neither the main
// program nor linked with -z nodelete) writes one WARN line, once per module and
// kind, naming the module and how to keep it loaded. The line is written once the
// module reader is let go: a log sink may call the loader or take stderr's lock,
// while another thread that registers waits for the reader under those.
void warnIfUnloadable(const void* factory, int kind, const char* kindName);

// A lookup that found its kind's registry empty writes one WARN line, the first time
// for its kind, naming the likely causes.
[[gnu::cold]] void warnEmptyRegistry(int kind, const char* kindName);

// While an addProvider runs: no other registration of the kind (on another thread, or
// on this one from a signal handler), and no lookup of the kind reading the registry
// on another thread. A factory in a module that can be unloaded is named once
// (warnIfUnloadable).
class RegistrationScope {
 public:
  RegistrationScope(const void* factory, int kind, const char* kindName);
  ~RegistrationScope();
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;

 private:
  // The kind's registration mark, set while the registration runs. A member, so that
  // it is cleared however the registration ends: a thread cancelled inside (the WARN
  // line's write is a cancellation point) unwinds out of the constructor.
  class Mark {
   public:
    Mark(int kind, const char* kindName);
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    int mKind;
  };
  Mark mMark;
};

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_CHECKS_H_
