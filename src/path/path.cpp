// SPDX-License-Identifier: Apache-2.0
// path_get_absolute: textual resolution of a path against a base.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "split_path.h"
#include "velkor/velkor.h"

namespace velkor {
namespace {

constexpr int kClimbsAboveBase = -3;

// Copies n bytes. Most components are short: below 16 bytes they are moved with two
// overlapping fixed-size copies, which compile to plain loads and stores, instead of
// a call for each component. Neither side is touched outside its n bytes.
char* copyBytes(char* to, const char* from, size_t n) {
  auto two = [&](auto word) {
    constexpr size_t kSize = sizeof word;
    decltype(word) head, tail;
    std::memcpy(&head, from, kSize);
    std::memcpy(&tail, from + n - kSize, kSize);
    std::memcpy(to, &head, kSize);
    std::memcpy(to + n - kSize, &tail, kSize);
  };
  if (n >= 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    two(uint64_t{});
  } else if (n >= 4) {
    two(uint32_t{});
  } else if (n >= 2) {
    two(uint16_t{});
  } else if (n == 1) {
    *to = *from;
  }
  return to + n;
}

// Appends `component` to the text out..cursor and returns the new end. A '/' goes
// first unless the text so far is empty or exactly "/"; only the root component can
// make it "/", since no other component holds a '/'.
char* append(const char* out, char* cursor, const std::string& component) {
  if (cursor != out && !(cursor - out == 1 && out[0] == '/')) *cursor++ = '/';
  return copyBytes(cursor, component.data(), component.size());
}

}  // namespace

int path_get_absolute(char* out, const char* path, const char* base) {
  // An absolute path is copied as it stands; the base is not even read.
  if (path[0] == '/') {
    std::strcpy(out, path);
    return static_cast<int>(std::strlen(out));
  }

  const std::vector<std::string> pathComponents = splitPath(path);
  const std::vector<std::string> baseComponents = splitPath(base);

  // The working list is the first `keptBase` components of the base (less one empty
  // last component, the one a trailing '/' leaves) followed by the path's
  // components on `appended`. Applying the path only moves these two ends; no
  // component is copied until the result is written.
  size_t keptBase = baseComponents.size();
  if (keptBase > 0 && baseComponents.back().empty()) --keptBase;
  constexpr size_t kInlineDepth = 64;
  const std::string* inlineAppended[kInlineDepth];
  std::unique_ptr<const std::string*[]> heapAppended;
  const std::string** appended = inlineAppended;
  if (pathComponents.size() > kInlineDepth) {
    heapAppended = std::make_unique<const std::string*[]>(pathComponents.size());
    appended = heapAppended.get();
  }
  size_t keptPath = 0;
  for (const std::string& component : pathComponents) {
    const bool dots = !component.empty() && component.size() <= 2 && component[0] == '.' &&
                      component.back() == '.';
    if (!dots) {
      appended[keptPath++] = &component;
    } else if (component.size() == 1) {
      // "." changes nothing
    } else if (keptPath > 0) {  // ".." removes the last component, whichever list
      --keptPath;
    } else if (keptBase > 0) {
      --keptBase;
    } else {
      return kClimbsAboveBase;  // nothing has been written to `out`
    }
  }

  char* end = out;
  for (size_t i = 0; i < keptBase; ++i) end = append(out, end, baseComponents[i]);
  for (size_t i = 0; i < keptPath; ++i) end = append(out, end, *appended[i]);
  *end = '\0';
  return static_cast<int>(end - out);
}

}  // namespace velkor
