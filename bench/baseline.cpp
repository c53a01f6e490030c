// SPDX-License-Identifier: Apache-2.0
// The yardsticks of a cached findProvider (baseline.h).

#include "baseline.h"

#include <android/log.h>

namespace velkor::bench {

// Repeats by hand the steps of a cached provider lookup, and two smaller parts of it, so that a
// benchmark can time them. The constructor binds to the live registry and to the configuration's
// group map, then resolves one group and one provider up front. find walks registry, group and
// name on every call, while logCallsOnly and logCallsAndCopy log from the pointers kept at
// construction, without searching. Nothing here fills the cache or owns the configuration, so the
// provider must be cached beforehand and the configuration must outlive this object.
Baseline::Baseline(Configuration<R>& config, unsigned long long id, const std::string& cachedName)
    : mKind(getName<R>().c_str()),
      mRegistry(ConfigRegistry<R>::sProviderRegistry),
      mGroups(config.mGroups),
      mGroup(nullptr),
      mCached(nullptr) {
  for (const auto& entry : mRegistry) {
    if (entry.mask == 0 || (entry.mask & id) != 0) {
      mGroup = &mGroups.at(entry.mask);
      break;
    }
  }
  // at throws std::out_of_range if the name is not cached yet. The stored address survives a
  // rehash, since unordered_map nodes do not move, but not the erasure of this entry.
  mCached = &mGroup->at(cachedName);
}

std::shared_ptr<Baseline::Provider> Baseline::find(unsigned long long id, const std::string& name) {
  __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config",
                      "[%s] %s, id: %llu, config count: %lu, instance count: %lu, ptr: %p",
                      "findProvider", mKind, id, static_cast<unsigned long>(mRegistry.size()),
                      static_cast<unsigned long>(mGroups.size()),
                      static_cast<const void*>(&mRegistry));
  unsigned long long mask = 0;
  for (const auto& entry : mRegistry) {
    // The first match in registry order wins, and mask 0 matches any id, so an entry placed after
    // it is never reached.
    if (entry.mask == 0 || (entry.mask & id) != 0) {
      mask = entry.mask;
      break;
    }
  }
  // The result is dereferenced without a check against end(), so the group and the name must
  // already exist.
  auto& group = mGroups.find(mask)->second;
  __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config", "[%s] %s, exists group %p, size %d",
                      "findProvider", mKind, static_cast<void*>(&group),
                      static_cast<int>(group.size()));
  auto& provider = group.find(name)->second;
  __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config", "[%s] %s, exists config %p",
                      "findProvider", mKind, static_cast<void*>(provider.get()));
  return provider;
}

namespace {

// The three lines of a cached lookup, with their arguments.
[[gnu::always_inline]] inline void logThreeLines(const char* kind, unsigned long long id,
                                                 size_t entries, size_t groups,
                                                 const void* registry, const void* group, int names,
                                                 const void* provider) {
  __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config",
                      "[%s] %s, id: %llu, config count: %lu, instance count: %lu, ptr: %p",
                      "findProvider", kind, id, static_cast<unsigned long>(entries),
                      static_cast<unsigned long>(groups), registry);
  __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config", "[%s] %s, exists group %p, size %d",
                      "findProvider", kind, group, names);
  __android_log_print(ANDROID_LOG_DEBUG, "Velkor/Config", "[%s] %s, exists config %p",
                      "findProvider", kind, provider);
}

}  // namespace

void Baseline::logCallsOnly(unsigned long long id) {
  logThreeLines(mKind, id, mRegistry.size(), mGroups.size(), &mRegistry, mGroup,
                static_cast<int>(mGroup->size()), mCached->get());
}

std::shared_ptr<Baseline::Provider> Baseline::logCallsAndCopy(unsigned long long id) {
  logThreeLines(mKind, id, mRegistry.size(), mGroups.size(), &mRegistry, mGroup,
                static_cast<int>(mGroup->size()), mCached->get());
  return *mCached;
}

}  // namespace velkor::bench
