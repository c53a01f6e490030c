// SPDX-License-Identifier: Apache-2.0
// Internal to the path module: not part of the library's interface.
#ifndef VELKOR_SRC_PATH_SPLIT_PATH_H_
#define VELKOR_SRC_PATH_SPLIT_PATH_H_

#include <string>
#include <vector>

namespace velkor {

// The components of a NUL-terminated path. A leading '/' gives the root component
// "/" (one character only: "//x" gives "/", "", "x"); every other '/' ends a
// component, possibly an empty one; a non-empty rest is the last component. So
// one trailing '/' adds nothing and each further one adds an empty component.
// "." and ".." are plain text here.
std::vector<std::string> splitPath(const char* text);

}  // namespace velkor

#endif  // VELKOR_SRC_PATH_SPLIT_PATH_H_
