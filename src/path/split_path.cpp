#include "split_path.h"

#include <cstring>

namespace velkor {

std::vector<std::string> splitPath(const char* text) {
  std::vector<std::string> components;
  // One component per '/' at most, plus the rest: one allocation for the list.
  size_t slashes = 0;
  for (const char* c = text; *c != '\0'; ++c) slashes += *c == '/';
  components.reserve(slashes + 1);
  const char* position = text;
  if (*position == '/') {
    components.emplace_back("/");
    ++position;
  }
  while (const char* slash = std::strchr(position, '/')) {
    components.emplace_back(position, slash);
    position = slash + 1;
  }
  if (*position != '\0') components.emplace_back(position);
  return components;
}

}  // namespace velkor
