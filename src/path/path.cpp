// path_get_absolute: textual resolution of a path against a base.

#include <cstring>
#include <string>
#include <vector>

#include "split_path.h"
#include "velkor/velkor.h"

namespace velkor {
namespace {

constexpr int kClimbsAboveBase = -3;

// Joins the components into `out`, NUL-terminated, and returns the length written.
// A '/' goes before each component unless the text so far is empty or exactly "/";
// only the root component can make it "/", since no other component holds a '/'.
int join(const std::vector<std::string>& components, char* out) {
  char* cursor = out;
  for (const std::string& component : components) {
    bool needsSeparator = cursor != out && !(cursor - out == 1 && out[0] == '/');
    if (needsSeparator) *cursor++ = '/';
    std::memcpy(cursor, component.data(), component.size());
    cursor += component.size();
  }
  *cursor = '\0';
  return static_cast<int>(cursor - out);
}

}  // namespace

int path_get_absolute(char* out, const char* path, const char* base) {
  // An absolute path is copied as it stands; the base is not even read.
  if (path[0] == '/') {
    std::strcpy(out, path);
    return static_cast<int>(std::strlen(out));
  }

  std::vector<std::string> pathComponents = splitPath(path);
  std::vector<std::string> working = splitPath(base);
  // Only one empty last component, the one a trailing '/' of the base leaves.
  if (!working.empty() && working.back().empty()) working.pop_back();
  working.reserve(working.size() + pathComponents.size());

  for (std::string& component : pathComponents) {
    if (component == ".") continue;
    if (component == "..") {
      // Nothing has been written to `out` yet, so it stays untouched.
      if (working.empty()) return kClimbsAboveBase;
      working.pop_back();
      continue;
    }
    working.push_back(std::move(component));
  }

  return join(working, out);
}

}  // namespace velkor
