// SPDX-License-Identifier: Apache-2.0
// libFuzzer target for path_get_absolute. An input is "BASE\0PATH" (bytes after a
// second NUL are ignored). Every input checks the result contract:
//   - the output buffer is exactly strlen(base) + strlen(path) + 2 bytes, so the
//     sanitizers catch any write past it, and nothing is written past the result;
//   - a result is its own strlen and at most strlen(base) + strlen(path) + 1;
//   - on -3 the buffer is untouched;
//   - an absolute path is copied unchanged without reading the base (null here);
// and compares the result with a plain model of the resolution rules.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velkor/velkor.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The rules, written as directly as possible: split, apply, join.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> result;
  size_t position = 0;
  if (!text.empty() && text[0] == '/') {
    result.push_back("/");
    position = 1;
  }
  for (size_t slash; (slash = text.find('/', position)) != std::string::npos;
       position = slash + 1) {
    result.push_back(text.substr(position, slash - position));
  }
  if (position < text.size()) result.push_back(text.substr(position));
  return result;
}

bool model(const std::string& base, const std::string& path, std::string& result) {
  std::vector<std::string> working = components(base);
  if (!working.empty() && working.back().empty()) working.pop_back();
  for (const std::string& component : components(path)) {
    if (component == ".") continue;
    if (component == "..") {
      if (working.empty()) return false;
      working.pop_back();
    } else {
      working.push_back(component);
    }
  }
  result.clear();
  for (const std::string& component : working) {
    if (!result.empty() && result != "/") result += '/';
    result += component;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* separator = static_cast<const char*>(std::memchr(text, '\0', size));
  if (separator == nullptr) return 0;
  const std::string base(text, separator);
  const char* rest = separator + 1;
  const std::string path(rest, strnlen(rest, size - (rest - text)));

  const size_t capacity = base.size() + path.size() + 2;
  const char kUnwritten = '\x5a';
  auto out = std::make_unique<char[]>(capacity);
  std::memset(out.get(), kUnwritten, capacity);

  const bool absolute = !path.empty() && path[0] == '/';
  // An exactly sized copy of each input, so that reading past one is caught too.
  auto pathCopy = std::make_unique<char[]>(path.size() + 1);
  std::memcpy(pathCopy.get(), path.c_str(), path.size() + 1);
  auto baseCopy = std::make_unique<char[]>(base.size() + 1);
  std::memcpy(baseCopy.get(), base.c_str(), base.size() + 1);

  int result =
      velkor::path_get_absolute(out.get(), pathCopy.get(), absolute ? nullptr : baseCopy.get());

  std::string expected;
  const bool resolves = absolute ? (expected = path, true) : model(base, path, expected);
  if (!resolves) {
    check(result == -3);
    for (size_t i = 0; i < capacity; ++i) check(out[i] == kUnwritten);
    return 0;
  }
  check(result >= 0);
  const size_t length = static_cast<size_t>(result);
  check(length <= base.size() + path.size() + 1);
  check(std::strlen(out.get()) == length);
  check(expected == out.get());
  for (size_t i = length + 1; i < capacity; ++i) check(out[i] == kUnwritten);
  return 0;
}
