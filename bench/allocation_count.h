#ifndef VELKOR_BENCH_ALLOCATION_COUNT_H_
#define VELKOR_BENCH_ALLOCATION_COUNT_H_

// Global operator new calls so far in this process (allocation_count.cpp).
long allocationCount();

#endif  // VELKOR_BENCH_ALLOCATION_COUNT_H_
