// SPDX-License-Identifier: Apache-2.0
// The library's static data: per kind, the registry, the instance table and its
// mutex. Every module of the process must reach this one copy of each (see
// configuration.cpp).
//
// Their order at unload is fixed here, by construction. Objects are destroyed in
// the reverse order of their construction, and these explicit specialisations,
// unlike instantiated template statics, are constructed in the order in which
// they are defined. So: the registries first (destroyed last, after every table),
// then for each kind its mutex before its table (the table, which only drops weak
// references, is destroyed while its mutex still exists; where the mutex's
// destructor does real work, as bionic's does, that matters), and after the table
// the object that marks it gone just before it is destroyed. Keep this order when
// refactoring.

#include "table_life.h"
#include "velkor/velkor.h"

namespace velkor {

template <>
std::vector<ConfigRegistry<R>::ConstructProviderEntry> ConfigRegistry<R>::sProviderRegistry{};
template <>
std::vector<ConfigRegistry<C>::ConstructProviderEntry> ConfigRegistry<C>::sProviderRegistry{};
template <>
std::vector<ConfigRegistry<W>::ConstructProviderEntry> ConfigRegistry<W>::sProviderRegistry{};

template <>
std::mutex Configuration<R>::mInstancesMutex{};
template <>
std::map<int, std::weak_ptr<Configuration<R>>> Configuration<R>::mInstances{};
template <>
constinit std::atomic<bool> internal::InstanceTable<R>::alive{false};
internal::TableLifetime<R> gTableLifetimeR;

template <>
std::mutex Configuration<C>::mInstancesMutex{};
template <>
std::map<int, std::weak_ptr<Configuration<C>>> Configuration<C>::mInstances{};
template <>
constinit std::atomic<bool> internal::InstanceTable<C>::alive{false};
internal::TableLifetime<C> gTableLifetimeC;

template <>
std::mutex Configuration<W>::mInstancesMutex{};
template <>
std::map<int, std::weak_ptr<Configuration<W>>> Configuration<W>::mInstances{};
template <>
constinit std::atomic<bool> internal::InstanceTable<W>::alive{false};
internal::TableLifetime<W> gTableLifetimeW;

}  // namespace velkor
