#include "split_path.h"

#include <cstring>

namespace velkor {

std::vector<std::string> splitPath(const char* text) {
  std::vector<std::string> components;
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
