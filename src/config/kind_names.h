// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the kind name objects themselves, which the library's
// own log lines read directly rather than through the exported getName<T>() call.
// Other modules reach them only through getName<T>().
#ifndef VELKOR_SRC_CONFIG_KIND_NAMES_H_
#define VELKOR_SRC_CONFIG_KIND_NAMES_H_

#include <string>

#include "velkor/velkor.h"

namespace velkor::internal {

extern const std::string kNameR;
extern const std::string kNameC;
extern const std::string kNameW;

template <typename T>
const std::string& kindName();
template <>
inline const std::string& kindName<R>() {
  return kNameR;
}
template <>
inline const std::string& kindName<C>() {
  return kNameC;
}
template <>
inline const std::string& kindName<W>() {
  return kNameW;
}

}  // namespace velkor::internal

#endif  // VELKOR_SRC_CONFIG_KIND_NAMES_H_
