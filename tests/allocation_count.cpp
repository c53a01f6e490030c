// SPDX-License-Identifier: Apache-2.0
// Counts every global operator new of the process, calls a hook first where one is
// set, and fails the one a test arms. In a file of its own, so that the compiler never sees a
// replaced operator paired with its caller.

#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> gAllocations{0};
std::atomic<void (*)()> gHook{nullptr};
// The calling thread's armed failure: allocations left until it (0: none armed), and
// whether it has happened. Constant-initialised, so that no thread-local
// initialiser runs inside operator new.
thread_local long tAllocationsToFailure = 0;
thread_local bool tFailed = false;
thread_local int tExemptions = 0;
}  // namespace

long allocationCount() { return gAllocations.load(std::memory_order_relaxed); }
void setAllocationHook(void (*hook)()) { gHook.store(hook); }

void failNthAllocation(long n) {
  tAllocationsToFailure = n > 0 ? n : 0;
  tFailed = false;
}
bool armedAllocationFailed() { return tFailed; }
AllocationFailureExemption::AllocationFailureExemption() { ++tExemptions; }
AllocationFailureExemption::~AllocationFailureExemption() { --tExemptions; }

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (auto hook = gHook.load()) hook();
  if (tAllocationsToFailure > 0 && tExemptions == 0 && --tAllocationsToFailure == 0) {
    tFailed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
