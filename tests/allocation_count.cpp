// SPDX-License-Identifier: Apache-2.0
// Counts every global operator new of the process, and calls a hook first where one
// is set. In a file of its own, so that the compiler never sees a replaced operator
// paired with its caller.

#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> gAllocations{0};
std::atomic<void (*)()> gHook{nullptr};
}  // namespace

long allocationCount() { return gAllocations.load(std::memory_order_relaxed); }
void setAllocationHook(void (*hook)()) { gHook.store(hook); }

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (auto hook = gHook.load()) hook();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
