// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the checked build's checks of the rules the interface
// leaves to its callers (VELKOR_CHECKED). Each broken rule that the library can see
// ends the process with abort(), after one line on stderr and one ERROR line under
// the library's tag that name the operation and the rule. Nothing here is compiled
// into other builds. The state lives outside the instances, whose layout is part of
// the ABI, and is constant data, usable at any time while the library is mapped;
// nothing here allocates, so a cached lookup still makes no allocation.
#ifndef VELKOR_SRC_CONFIG_CHECKS_H_
#define VELKOR_SRC_CONFIG_CHECKS_H_

#include "velkor/velkor.h"

namespace velkor::internal::checked {

template <typename T>
constexpr int kKind = 0;
template <>
inline constexpr int kKind<C> = 1;
template <>
inline constexpr int kKind<W> = 2;

// Prints the message (a printf format) on stderr and as an ERROR log line, then aborts.
[[noreturn, gnu::format(printf, 1, 2)]] void fail(const char* format, ...);

// While a findProvider runs. One thread at a time on an instance (the same thread may
// nest, from inside a factory), and no registration of the kind on another thread.
class LookupScope {
 public:
  LookupScope(const void* instance, int kind, const char* kindName);
  ~LookupScope();
  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;

 private:
  const void* mInstance;
  int mKind;
  bool mTracked;
};

// While an addProvider runs: no other registration of the kind, and no lookup of the
// kind on another thread.
class RegistrationScope {
 public:
  RegistrationScope(int kind, const char* kindName);
  ~RegistrationScope();
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;

 private:
  int mKind;
};

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_CHECKS_H_
