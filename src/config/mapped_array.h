// SPDX-License-Identifier: Apache-2.0
// Internal to the library: an array of trivially copyable items in memory of its own,
// taken from mmap in whole pages, for the checked build's module reader, which may not
// allocate (it runs where the program's allocator may be the caller). It grows by
// doubling, moving its items to a new mapping and returning the old one; where no
// memory can be had it says so and stays as it was. Not thread-safe; never freed
// (its user lives as long as the process).
#ifndef VELKOR_SRC_CONFIG_MAPPED_ARRAY_H_
#define VELKOR_SRC_CONFIG_MAPPED_ARRAY_H_

#include <sys/auxv.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace velkor::internal::checked {

template <typename Item>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<Item>);

 public:
  Item* data() { return mItems; }
  Item& operator[](std::size_t i) { return mItems[i]; }
  std::size_t size() const { return mSize; }
  // How many bytes of memory it holds.
  std::size_t bytes() const { return mBytes; }
  void clear() { mSize = 0; }

  // False where no memory could be had; the array is then as it was.
  bool push(const Item& item) { return append(&item, 1); }
  bool append(const Item* items, std::size_t count) {
    if (count > mBytes / sizeof(Item) - mSize && !grow(mSize + count)) return false;
    std::memcpy(mItems + mSize, items, count * sizeof(Item));
    mSize += count;
    return true;
  }
  // Makes room for `count` items in all, so that appending up to that many succeeds;
  // false where no memory could be had.
  bool reserve(std::size_t count) { return count <= mBytes / sizeof(Item) || grow(count); }
  // Drops the items from `size` on.
  void truncate(std::size_t size) { mSize = std::min(mSize, size); }

  void swap(MappedArray& other) {
    std::swap(mItems, other.mItems);
    std::swap(mSize, other.mSize);
    std::swap(mBytes, other.mBytes);
  }

 private:
  bool grow(std::size_t needed) {
    std::size_t bytes = std::max<std::size_t>(mBytes * 2, getauxval(AT_PAGESZ));
    while (bytes < needed * sizeof(Item)) bytes *= 2;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    if (mItems != nullptr) {
      std::memcpy(memory, mItems, mSize * sizeof(Item));
      munmap(mItems, mBytes);
    }
    mItems = static_cast<Item*>(memory);
    mBytes = bytes;
    return true;
  }

  Item* mItems = nullptr;
  std::size_t mSize = 0;
  std::size_t mBytes = 0;
};

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_MAPPED_ARRAY_H_
