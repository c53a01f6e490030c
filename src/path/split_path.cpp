// SPDX-License-Identifier: Apache-2.0
#include "split_path.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velkor {
namespace {

// Calls found(i) for each i in [0, length) where text[i] is '/', in order. On
// little-endian machines eight bytes are tested at a time: a byte of x is zero
// exactly where the text holds a '/', and the mask marks exactly those bytes.
template <typename Found>
void forEachSlash(const char* text, size_t length, Found found) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kSlashes = 0x2f2f2f2f2f2f2f2fULL;
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, text + i, 8);
      const uint64_t x = word ^ kSlashes;
      uint64_t mask = ~(((x & kLow7) + kLow7) | x | kLow7);
      while (mask != 0) {
        found(i + static_cast<size_t>(std::countr_zero(mask)) / 8);
        mask &= mask - 1;
      }
    }
  }
  for (; i < length; ++i) {
    if (text[i] == '/') found(i);
  }
}

}  // namespace

std::vector<std::string> splitPath(const char* text) {
  // One pass over the text finds the slashes; a path of ordinary depth keeps their
  // places on the stack, so the list is made with its final size and the text is
  // not searched again. Deeper ones are searched a second time.
  const size_t length = std::strlen(text);
  const char* const end = text + length;
  constexpr size_t kKeptSlashes = 64;
  size_t slashes[kKeptSlashes];
  size_t count = 0;
  forEachSlash(text, length, [&](size_t at) {
    if (count < kKeptSlashes) slashes[count] = at;
    ++count;
  });

  std::vector<std::string> components;
  // One component per '/' at most, plus the rest: one allocation for the list.
  components.reserve(count + 1);
  const char* start = text;
  size_t next = 0;
  if (count > 0 && slashes[0] == 0) {  // the root component
    components.emplace_back(1, '/');
    start = text + 1;
    next = 1;
  }
  // A component that fits a string's own buffer, with that many bytes of the text
  // left to read, is made by copying a fixed kShortCopy bytes (inline, no call)
  // and cutting the string to length: a call to memcpy costs more than a short
  // component itself. The guard folds to a constant; it is false where strings
  // hold fewer bytes without allocating (libc++ on 32-bit targets).
  constexpr size_t kShortCopy = 15;
  const bool shortCopyFits = std::string().capacity() >= kShortCopy;
  for (; next < count; ++next) {
    const char* slash =
        next < kKeptSlashes
            ? text + slashes[next]
            : static_cast<const char*>(std::memchr(start, '/', static_cast<size_t>(end - start)));
    const auto length = static_cast<size_t>(slash - start);
    if (shortCopyFits && length <= kShortCopy && static_cast<size_t>(end - start) >= kShortCopy) {
      components.emplace_back(start, kShortCopy).resize(length);
    } else {
      components.emplace_back(start, slash);
    }
    start = slash + 1;
  }
  if (start != end) components.emplace_back(start, end);
  return components;
}

}  // namespace velkor
