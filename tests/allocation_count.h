// SPDX-License-Identifier: Apache-2.0
#ifndef VELKOR_TESTS_ALLOCATION_COUNT_H_
#define VELKOR_TESTS_ALLOCATION_COUNT_H_

// Global operator new calls so far in this process (allocation_count.cpp).
long allocationCount();
// Called by every global operator new from now on, before it allocates; null for none.
void setAllocationHook(void (*hook)());

#endif  // VELKOR_TESTS_ALLOCATION_COUNT_H_
