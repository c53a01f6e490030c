// SPDX-License-Identifier: Apache-2.0
// The offsets the debugger command's reader (tools/debugger/velkor_reader.py) reads,
// as this build's compiler and C++ runtime lay the objects out: one `name offset`
// line each, after a first line naming the runtime and the data model. The test
// compares them with the reader's own table, so a change of layout (the library's,
// or the runtime's) fails the suite instead of the command in a developer's hands.
//
// The library's own types give their offsets directly. The containers' headers are
// read from live objects: the offset is that of the one word holding what the
// public interface shows (the data pointer, the size, a node's address). The nodes'
// layouts come from the runtime's own node types.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "velkor/velkor.h"

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
};

namespace {

using Config = velkor::Configuration<velkor::R>;
using Entry = velkor::ConfigRegistry<velkor::R>::ConstructProviderEntry;
using Table = std::map<int, std::weak_ptr<Config>>;
using Group = Config::ProviderGroup;
using Groups = std::unordered_map<unsigned long long, Group>;

int gFailures = 0;

void print(const char* name, std::ptrdiff_t offset) { std::printf("%s %td\n", name, offset); }

// The offset of the one word of `size` bytes (at a multiple of `size`) in the object
// that holds `value`.
template <typename Object>
std::ptrdiff_t wordHolding(const Object& object, std::uintmax_t value,
                           std::size_t size = sizeof(void*), std::size_t extent = sizeof(Object)) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&object);
  std::ptrdiff_t found = -1;
  for (std::size_t offset = 0; offset + size <= extent; offset += size) {
    std::uintmax_t word = 0;
    std::memcpy(&word, bytes + offset, size);  // little-endian: the low bytes
    if (word != value) continue;
    if (found >= 0) {
      std::fprintf(stderr, "layout: two words hold %#jx, at %td and %zu\n", value, found, offset);
      ++gFailures;
    }
    found = static_cast<std::ptrdiff_t>(offset);
  }
  if (found < 0) {
    std::fprintf(stderr, "layout: no word holds %#jx\n", value);
    ++gFailures;
  }
  return found;
}

// An object made in zeroed storage, so that its padding reads as defined bytes (under
// valgrind).
template <typename T>
class Zeroed {
 public:
  Zeroed() : mObject(new (mBytes) T()) {}
  Zeroed(const Zeroed&) = delete;
  Zeroed& operator=(const Zeroed&) = delete;
  ~Zeroed() { mObject->~T(); }
  T& operator*() { return *mObject; }
  T* operator->() { return mObject; }

 private:
  alignas(T) unsigned char mBytes[sizeof(T)]{};
  T* mObject;
};

std::uintmax_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

template <typename Outer, typename Inner>
std::ptrdiff_t within(const Outer& outer, const Inner& inner) {
  return reinterpret_cast<const char*>(&inner) - reinterpret_cast<const char*>(&outer);
}

// The nodes, from the runtime's own types. offsetof on a derived node type: both
// compilers give the layout's offset for these single, non-virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#if defined(_LIBCPP_VERSION)
using TreeNode = std::__tree_node<std::__value_type<int, std::weak_ptr<Config>>, void*>;
using TreeNodeBase = std::__tree_node_base<void*>;
using NameNode =
    std::__hash_node<std::__hash_value_type<std::string, std::shared_ptr<Config::IProvider>>,
                     void*>;
using GroupNode = std::__hash_node<std::__hash_value_type<unsigned long long, Group>, void*>;
const std::ptrdiff_t kTreeLeft = offsetof(TreeNodeBase, __left_);
const std::ptrdiff_t kTreeRight = offsetof(TreeNodeBase, __right_);
const std::ptrdiff_t kTreeValue = offsetof(TreeNode, __value_);
const std::ptrdiff_t kNameNodeValue = offsetof(NameNode, __value_);
const std::ptrdiff_t kGroupNodeValue = offsetof(GroupNode, __value_);
#else
using TreeNode = std::_Rb_tree_node<std::pair<const int, std::weak_ptr<Config>>>;
// A string key's hash is cached in its node, an integer key's is not.
using NameNode =
    std::__detail::_Hash_node<std::pair<const std::string, std::shared_ptr<Config::IProvider>>,
                              true>;
using GroupNode = std::__detail::_Hash_node<std::pair<const unsigned long long, Group>, false>;
const std::ptrdiff_t kTreeLeft = offsetof(std::_Rb_tree_node_base, _M_left);
const std::ptrdiff_t kTreeRight = offsetof(std::_Rb_tree_node_base, _M_right);
const std::ptrdiff_t kTreeValue = offsetof(TreeNode, _M_storage);
const std::ptrdiff_t kNameNodeValue = offsetof(NameNode, _M_storage);
const std::ptrdiff_t kGroupNodeValue = offsetof(GroupNode, _M_storage);
#endif
#pragma GCC diagnostic pop

struct LongLongInside {
  char c;
  unsigned long long value;
};

void registryAndPointers() {
  const auto factory = reinterpret_cast<Config::ProviderFactory>(&registryAndPointers);
  // Room for more than it holds, so that its end and its storage's end differ.
  Zeroed<std::vector<Entry>> zeroedList;
  auto& list = *zeroedList;
  list.reserve(8);
  for (unsigned long long mask : {1, 2, 3}) list.emplace_back(factory, mask);
  print("vector.begin", wordHolding(list, address(list.data())));
  print("vector.end", wordHolding(list, address(list.data() + list.size())));
  print("entry.factory", offsetof(Entry, factory));
  print("entry.mask", offsetof(Entry, mask));
  print("entry.size", sizeof(Entry));

  // A control block apart from its object; 7 owners, and 11 weak references so that
  // the weak count is no owner count.
  Zeroed<std::shared_ptr<int>> zeroedOwner;
  auto& owner = *zeroedOwner;
  owner.reset(new int(0));
  std::vector<std::shared_ptr<int>> owners(6, owner);
  std::vector<std::weak_ptr<int>> weak(11, owner);
  const std::ptrdiff_t object = wordHolding(owner, address(owner.get()));
  print("shared_ptr.object", object);
  const std::ptrdiff_t control = object == 0 ? sizeof(void*) : 0;
  print("shared_ptr.control", control);
  const void* block = nullptr;
  std::memcpy(&block, reinterpret_cast<const char*>(&owner) + control, sizeof block);
  // The block's table pointer and its two counts, read no further.
  struct Counts {
    unsigned char bytes[3 * sizeof(void*)];
  };
  Counts counts{};
#if defined(_LIBCPP_VERSION)
  std::memcpy(&counts, block, 3 * sizeof(void*));
  // The owner count is one less than the owners.
  print("control.use_count", wordHolding(counts, 6, sizeof(long)));
  print("control.use_count_bias", 1);
#else
  std::memcpy(&counts, block, sizeof(void*) + 2 * sizeof(int));
  print("control.use_count", wordHolding(counts, 7, sizeof(int), sizeof(void*) + 2 * sizeof(int)));
  print("control.use_count_bias", 0);
#endif
}

void table() {
  Zeroed<Table> zeroedTable;
  auto& table = *zeroedTable;
  for (int key : {1, 2, 3}) table[key];
  const auto node = [&](int key) {
    return reinterpret_cast<const char*>(&*table.find(key)) - kTreeValue;
  };
  // Inserted in order, 2 is the root.
  print("map.root", wordHolding(table, address(node(2))));
  print("map.count", wordHolding(table, table.size()));
  print("tree_node.left", kTreeLeft);
  print("tree_node.right", kTreeRight);
  print("tree_node.value", kTreeValue);
  const auto& value = *table.begin();
  print("map_value.key", within(value, value.first));
  print("map_value.weak_ptr", within(value, value.second));
}

void groups() {
  Zeroed<Group> zeroedNames;
  auto& names = *zeroedNames;
  for (const char* name : {"a", "b", "c"}) names[name];
  const auto first = reinterpret_cast<const char*>(&*names.begin()) - kNameNodeValue;
  print("hash.first", wordHolding(names, address(first)));
  print("hash.count", wordHolding(names, names.size()));
  print("hash.size", sizeof(Group));
  print("hash_node.value", kNameNodeValue);
  print("hash_node.value_aligned_8", kGroupNodeValue);
  Groups groups;
  groups[1];
  const auto& group = *groups.begin();
  print("group_value.key", within(group, group.first));
  print("group_value.map", within(group, group.second));
  const auto& name = *names.begin();
  print("provider_value.key", within(name, name.first));
  print("provider_value.shared_ptr", within(name, name.second));

  // Its capacity is not its size.
  Zeroed<std::string> zeroedLonger;
  auto& longer = *zeroedLonger;
  longer.assign(40, 'x');
  longer.reserve(100);
#if defined(_LIBCPP_VERSION)
  print("string.long_length", wordHolding(longer, longer.size()));
  print("string.long_data", wordHolding(longer, address(longer.data())));
  const std::string shorter = "abc";
  print("string.short_data", shorter.data() - reinterpret_cast<const char*>(&shorter));
#else
  print("string.data", wordHolding(longer, address(longer.data())));
  print("string.length", wordHolding(longer, longer.size()));
#endif
  print("string.size", sizeof(std::string));

  const Config config(1);
  print("config.groups", within(config, config.mGroups));
  print("config.hash", within(config, config.mHash));
}

}  // namespace

int main() {
#if defined(_LIBCPP_VERSION)
  const char* runtime = "libc++";
#else
  const char* runtime = "libstdc++";
#endif
  std::printf("runtime %s %zu %zu\n", runtime, sizeof(void*), offsetof(LongLongInside, value));
  registryAndPointers();
  table();
  groups();
  return gFailures == 0 ? 0 : 1;
}
