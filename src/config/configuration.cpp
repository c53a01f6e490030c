// SPDX-License-Identifier: Apache-2.0
// Configuration<T>: the per-kind instance table and the provider lookup, explicitly
// instantiated for R, C and W.
//
// The instantiations exist only here, and the statics (mInstances, mInstancesMutex)
// only in statics.cpp. All modules of a process must reach this one copy: a module
// that instantiated its own would get its own table and mutex, and hand out a
// second instance for a key that already has one. The header therefore declares
// the instantiations extern and defines no static data member.

#include <android/log.h>

#include <cstring>

#include "kind_names.h"
#include "velkor/velkor.h"
#if VELKOR_CHECKED
#include "checks.h"
#endif

namespace velkor {
namespace {

constexpr const char* kLogTag = "Velkor/Config";

}  // namespace

template <typename T>
std::shared_ptr<Configuration<T>> Configuration<T>::getInstance(int uniqueKey) {
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s: uniqueKey:%d", "getInstance",
                      internal::kindName<T>().c_str(), uniqueKey);
  std::lock_guard<std::mutex> lock(mInstancesMutex);
  const auto [entry, inserted] = mInstances.try_emplace(uniqueKey);
  // A live result goes to the caller, so it is never the last reference released
  // under the mutex; an empty one holds nothing.
  if (!inserted) {
    if (std::shared_ptr<Configuration> live = entry->second.lock()) return live;
  }

  // The entry first, then the instance: should making the instance fail, the entry
  // this call added goes again and the table is as it was. (The other order would
  // destroy the new instance here when the entry cannot be made, and its destructor
  // takes this mutex.)
  std::shared_ptr<Configuration> instance;
  try {
    instance = std::make_shared<Configuration>(uniqueKey);
  } catch (...) {
    if (inserted) mInstances.erase(entry);
    throw;
  }
  entry->second = instance;
  __android_log_print(ANDROID_LOG_INFO, kLogTag,
                      "[%s] %s: create config(%p), hash:%d, uniqueKey:%d, mInstances size:%zu",
                      "getInstance", internal::kindName<T>().c_str(),
                      static_cast<void*>(instance.get()), uniqueKey, uniqueKey, mInstances.size());
  return instance;
}

template <typename T>
Configuration<T>::Configuration(int hash) : mGroups(), mHash(hash) {
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "[%s] %s: ctor(%p), hash:%d", "Configuration",
                      internal::kindName<T>().c_str(), static_cast<void*>(this), mHash);
}

template <typename T>
Configuration<T>::~Configuration() {
  // Providers are released before the mutex is taken: a provider's destructor may
  // call getInstance.
  for (auto& maskAndGroup : mGroups) maskAndGroup.second.clear();
  mGroups.clear();
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "[%s] %s: dtor(%p)", "~Configuration",
                      internal::kindName<T>().c_str(), static_cast<void*>(this));

  // Declared before the lock so that, should it hold the last reference to another
  // instance, that instance's destructor runs after the unlock: it takes the same
  // mutex.
  std::shared_ptr<Configuration> stillYielded;
  std::lock_guard<std::mutex> lock(mInstancesMutex);
  auto entry = mInstances.find(mHash);
  if (entry == mInstances.end()) return;
  stillYielded = entry->second.lock();
  // The entry yields a live instance when getInstance made a new one for this key
  // after our last reference went (from another thread, or from a provider's
  // destructor above), or when this instance was made outside getInstance. That
  // entry is the live instance's: erasing it would let getInstance hand out a
  // second live instance for the key.
  if (stillYielded) return;
  mInstances.erase(entry);
  __android_log_print(ANDROID_LOG_INFO, kLogTag,
                      "[%s] remove plugin(%p), hash:%d, mInstances size:%zu", "~Configuration",
                      static_cast<void*>(stillYielded.get()), mHash, mInstances.size());
}

namespace {

bool sameKey(unsigned long long a, unsigned long long b) { return a == b; }

// Provider names are short: equal sizes, then at most two overlapping word
// compares, which the compiler does inline, instead of a call to memcmp. Forced
// inline, since clang would otherwise make it a call per candidate name.
[[gnu::always_inline]] inline bool sameKey(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (b.size() != n) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto two = [&](size_t word) {
    return std::memcmp(x, y, word) == 0 && std::memcmp(x + n - word, y + n - word, word) == 0;
  };
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) return two(8);
  if (n >= 4) return two(4);
  if (n >= 2) return two(2);
  return n == 0 || *x == *y;
}

// Groups and caches hold a handful of entries. Walking that few nodes beats a
// bucket lookup, which first reduces the key to a bucket index: a 64-bit division
// for libstdc++'s integer keys, a string hash and a division for libc++'s. Larger
// maps go through find. Either way the match is by key equality, as find's.
constexpr size_t kScanLimit = 8;

template <typename Map, typename Key>
typename Map::iterator findInSmall(Map& map, const Key& key) {
  if (map.size() > kScanLimit) return map.find(key);
  auto it = map.begin();
  for (const auto end = map.end(); it != end; ++it) {
    if (sameKey(it->first, key)) break;
  }
  return it;
}

// The rare steps of a lookup, out of line so that a cached lookup runs through
// straight code: an id that no entry matches, and a name the group lacks (after
// creating the group, or in an existing one).
template <typename T>
[[gnu::noinline, gnu::cold]] std::shared_ptr<typename Configuration<T>::IProvider> notFound(
    const char* kind, unsigned long long id, const std::string& name) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "[%s] %s: not found config at %s %llu %s",
                      "findProvider", kind, kind, id, name.c_str());
  return nullptr;
}

template <typename T>
[[gnu::noinline]] std::shared_ptr<typename Configuration<T>::IProvider> createProvider(
    const char* kind, typename Configuration<T>::ProviderGroup& group,
    typename Configuration<T>::ProviderFactory factory, const std::string& name) {
  // An entry registered without a factory yields an empty provider, cached like
  // any other result, rather than a call through a null pointer.
  std::shared_ptr<typename Configuration<T>::IProvider> provider =
      factory ? factory(name) : nullptr;
  // Insert-if-absent: a nested lookup from inside the factory may have stored a
  // result for this name already, and that one stays.
  bool stored = group.try_emplace(name, provider).second;
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, create config %p, ret %d",
                      "findProvider", kind, static_cast<void*>(provider.get()), stored ? 1 : 0);
  return provider;
}

template <typename T>
[[gnu::noinline]] std::shared_ptr<typename Configuration<T>::IProvider> createGroupAndProvider(
    const char* kind, Configuration<T>& config, typename Configuration<T>::ProviderFactory factory,
    unsigned long long mask, const std::string& name) {
  auto [created, inserted] = config.mGroups.try_emplace(mask);
  auto& group = created->second;
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, create group %p, ret %d",
                      "findProvider", kind, static_cast<void*>(&group), inserted ? 1 : 0);
  return createProvider<T>(kind, group, factory, name);
}

}  // namespace

template <typename T>
std::shared_ptr<typename Configuration<T>::IProvider> Configuration<T>::findProvider(
    unsigned long long id, const std::string& name) {
  const char* kind = internal::kindName<T>().c_str();
#if VELKOR_CHECKED
  // From before the first line, which reads the registry's size, to the entry's
  // selection.
  internal::checked::LookupScope checkedScope(this, &mHash, internal::checked::kKind<T>, kind);
#endif
  const auto& registry = ConfigRegistry<T>::sProviderRegistry;
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag,
                      "[%s] %s, id: %llu, config count: %lu, instance count: %lu, ptr: %p",
                      "findProvider", kind, id, static_cast<unsigned long>(registry.size()),
                      static_cast<unsigned long>(mGroups.size()),
                      static_cast<const void*>(&registry));

  const typename ConfigRegistry<T>::ConstructProviderEntry* match = nullptr;
  for (const auto& entry : registry) {
    if (entry.mask == 0 || (entry.mask & id) != 0) {
      match = &entry;
      break;
    }
  }
#if VELKOR_CHECKED
  const bool emptyRegistry = match == nullptr && registry.empty();
  checkedScope.doneWithRegistry();
#endif
  if (match == nullptr) [[unlikely]] {
#if VELKOR_CHECKED
    if (emptyRegistry) {
      auto result = notFound<T>(kind, id, name);
      internal::checked::warnEmptyRegistry(internal::checked::kKind<T>, kind);
      return result;
    }
#endif
    return notFound<T>(kind, id, name);
  }
  // Copied out: a factory may register further entries, which may move the list.
  const auto [factory, mask] = *match;

  // The group's address stays valid across the factory call: the maps are
  // node-based, and a nested lookup only adds to them.
  auto existing = findInSmall(mGroups, mask);
  if (existing == mGroups.end()) [[unlikely]] {
    return createGroupAndProvider<T>(kind, *this, factory, mask, name);
  }
  ProviderGroup& group = existing->second;
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, exists group %p, size %d",
                      "findProvider", kind, static_cast<void*>(&group),
                      static_cast<int>(group.size()));

  auto cached = findInSmall(group, name);
  if (cached == group.end()) [[unlikely]] {
    return createProvider<T>(kind, group, factory, name);
  }
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, exists config %p", "findProvider", kind,
                      static_cast<void*>(cached->second.get()));
  return cached->second;
}

template class Configuration<R>;
template class Configuration<C>;
template class Configuration<W>;

}  // namespace velkor
