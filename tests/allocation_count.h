// SPDX-License-Identifier: Apache-2.0
#ifndef VELKOR_TESTS_ALLOCATION_COUNT_H_
#define VELKOR_TESTS_ALLOCATION_COUNT_H_

// Global operator new calls so far in this process (allocation_count.cpp).
long allocationCount();
// Called by every global operator new from now on, before it allocates; null for none.
void setAllocationHook(void (*hook)());

// Makes the nth global operator new of the calling thread from now on (1: the next)
// throw std::bad_alloc, once; 0 disarms. Other threads allocate as usual, and so does
// this one inside an AllocationFailureExemption.
void failNthAllocation(long n);
// Whether the armed allocation has failed since failNthAllocation armed it.
bool armedAllocationFailed();
// While one lives, the calling thread's allocations neither count towards the armed
// one nor fail (for a test's own bookkeeping, a log capture's say).
class AllocationFailureExemption {
 public:
  AllocationFailureExemption();
  ~AllocationFailureExemption();
  AllocationFailureExemption(const AllocationFailureExemption&) = delete;
  AllocationFailureExemption& operator=(const AllocationFailureExemption&) = delete;
};

#endif  // VELKOR_TESTS_ALLOCATION_COUNT_H_
