// Configuration<T>: the per-kind instance table and the provider lookup, explicitly
// instantiated for R, C and W.
//
// The instantiations, and with them every static (mInstances, mInstancesMutex),
// exist only here. All modules of a process must reach this one copy: a module
// that instantiated its own would get its own table and mutex, and hand out a
// second instance for a key that already has one. The header therefore declares
// the instantiations extern and defines no static data member.

#include <android/log.h>

#include "velkor/velkor.h"

namespace velkor {
namespace {

constexpr const char* kLogTag = "Velkor/Config";

template <typename T>
const char* kindName() {
  return getName<T>().c_str();
}

}  // namespace

template <typename T>
std::map<int, std::weak_ptr<Configuration<T>>> Configuration<T>::mInstances;
template <typename T>
std::mutex Configuration<T>::mInstancesMutex;

template <typename T>
std::shared_ptr<Configuration<T>> Configuration<T>::getInstance(int uniqueKey) {
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s: uniqueKey:%d", "getInstance",
                      kindName<T>(), uniqueKey);
  std::lock_guard<std::mutex> lock(mInstancesMutex);
  std::weak_ptr<Configuration>& entry = mInstances[uniqueKey];
  // A live result goes to the caller, so it is never the last reference released
  // under the mutex; an empty one holds nothing.
  if (std::shared_ptr<Configuration> live = entry.lock()) return live;

  auto instance = std::make_shared<Configuration>(uniqueKey);
  entry = instance;
  __android_log_print(ANDROID_LOG_INFO, kLogTag,
                      "[%s] %s: create config(%p), hash:%d, uniqueKey:%d, mInstances size:%zu",
                      "getInstance", kindName<T>(), static_cast<void*>(instance.get()), uniqueKey,
                      uniqueKey, mInstances.size());
  return instance;
}

template <typename T>
Configuration<T>::Configuration(int hash) : mGroups(), mHash(hash) {
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "[%s] %s: ctor(%p), hash:%d", "Configuration",
                      kindName<T>(), static_cast<void*>(this), mHash);
}

template <typename T>
Configuration<T>::~Configuration() {
  // Providers are released before the mutex is taken: a provider's destructor may
  // call getInstance.
  for (auto& maskAndGroup : mGroups) maskAndGroup.second.clear();
  mGroups.clear();
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "[%s] %s: dtor(%p)", "~Configuration",
                      kindName<T>(), static_cast<void*>(this));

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

template <typename T>
std::shared_ptr<typename Configuration<T>::IProvider> Configuration<T>::findProvider(
    unsigned long long id, const std::string& name) {
  const char* kind = kindName<T>();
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
  if (match == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "[%s] %s: not found config at %s %llu %s",
                        "findProvider", kind, kind, id, name.c_str());
    return nullptr;
  }
  // Copied out: a factory may register further entries, which may move the list.
  const auto [factory, mask] = *match;

  // The group's address stays valid across the factory call below: the maps are
  // node-based, and a nested lookup only adds to them.
  ProviderGroup* group;
  if (auto existing = mGroups.find(mask); existing != mGroups.end()) {
    group = &existing->second;
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, exists group %p, size %d",
                        "findProvider", kind, static_cast<void*>(group),
                        static_cast<int>(group->size()));
  } else {
    auto [created, inserted] = mGroups.try_emplace(mask);
    group = &created->second;
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, create group %p, ret %d",
                        "findProvider", kind, static_cast<void*>(group), inserted ? 1 : 0);
  }

  if (auto cached = group->find(name); cached != group->end()) {
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, exists config %p", "findProvider",
                        kind, static_cast<void*>(cached->second.get()));
    return cached->second;
  }

  // An entry registered without a factory yields an empty provider, cached like
  // any other result, rather than a call through a null pointer.
  std::shared_ptr<IProvider> provider = factory ? factory(name) : nullptr;
  // Insert-if-absent: a nested lookup from inside the factory may have stored a
  // result for this name already, and that one stays.
  bool stored = group->try_emplace(name, provider).second;
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "[%s] %s, create config %p, ret %d",
                      "findProvider", kind, static_cast<void*>(provider.get()), stored ? 1 : 0);
  return provider;
}

template class Configuration<R>;
template class Configuration<C>;
template class Configuration<W>;

}  // namespace velkor
