// SPDX-License-Identifier: Apache-2.0
// Internal to the library: whether each kind's instance table exists. An instance
// released while the process exits, after the library's static data has been
// destroyed (a thread still running, say), must not search the destroyed table, and
// a checked build stops a getInstance made then. The flag itself is constant data
// with no destructor, so it can be read at any time while the library is mapped.
#ifndef VELKOR_SRC_CONFIG_TABLE_LIFE_H_
#define VELKOR_SRC_CONFIG_TABLE_LIFE_H_

#include <atomic>
#include <mutex>

#include "velkor/velkor.h"

namespace velkor::internal {

template <typename T>
struct InstanceTable {
  // True from the table's construction until just before its destruction.
  static std::atomic<bool> alive;
};
template <>
std::atomic<bool> InstanceTable<R>::alive;
template <>
std::atomic<bool> InstanceTable<C>::alive;
template <>
std::atomic<bool> InstanceTable<W>::alive;

// Defined right after the table of its kind (statics.cpp): constructed after it,
// hence destroyed before it, so its destructor marks the table gone while the table
// and its mutex still exist. It takes the mutex, so that a release which checked
// the flag under the mutex either finished with the table first or sees it gone.
template <typename T>
struct TableLifetime {
  TableLifetime() { InstanceTable<T>::alive.store(true, std::memory_order_release); }
  ~TableLifetime() {
    std::lock_guard<std::mutex> lock(Configuration<T>::mInstancesMutex);
    InstanceTable<T>::alive.store(false, std::memory_order_release);
  }
  TableLifetime(const TableLifetime&) = delete;
  TableLifetime& operator=(const TableLifetime&) = delete;
};

}  // namespace velkor::internal

#endif  // VELKOR_SRC_CONFIG_TABLE_LIFE_H_
