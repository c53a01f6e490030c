// SPDX-License-Identifier: Apache-2.0
// The library's static data: per kind, the registry, the instance table and its
// mutex. Every module of the process must reach this one copy of each (see
// configuration.cpp).
//
// None of it is ever destroyed: the library links with the exit-time registration
// routed to a function that registers nothing (no_exit_destructors.cpp), so no
// destructor of the library's runs at exit or unload. A thread may still release
// an instance, take one or look a provider up while the process exits, and a forked
// child exits without touching a lock that a thread of its parent held. What the
// objects own stays reachable from here until the process ends.
//
// The registries and the mutexes are constant-initialised: they are usable before
// any initialiser runs (a registration from an executable's .preinit_array), and no
// code constructs anything over them later. libstdc++'s debug containers
// (_GLIBCXX_DEBUG) have no constant initialiser: built with them, the registries are
// made by the library's initialiser, before any module that links the library runs
// its own, and only a registration from .preinit_array comes too early.

#include "velkor/velkor.h"

#if defined(_GLIBCXX_DEBUG)
#define VELKOR_REGISTRY_CONSTINIT
#else
#define VELKOR_REGISTRY_CONSTINIT constinit
#endif

namespace velkor {

template <>
VELKOR_REGISTRY_CONSTINIT std::vector<ConfigRegistry<R>::ConstructProviderEntry>
    ConfigRegistry<R>::sProviderRegistry{};
template <>
VELKOR_REGISTRY_CONSTINIT std::vector<ConfigRegistry<C>::ConstructProviderEntry>
    ConfigRegistry<C>::sProviderRegistry{};
template <>
VELKOR_REGISTRY_CONSTINIT std::vector<ConfigRegistry<W>::ConstructProviderEntry>
    ConfigRegistry<W>::sProviderRegistry{};

template <>
constinit std::mutex Configuration<R>::mInstancesMutex{};
template <>
constinit std::mutex Configuration<C>::mInstancesMutex{};
template <>
constinit std::mutex Configuration<W>::mInstancesMutex{};

template <>
std::map<int, std::weak_ptr<Configuration<R>>> Configuration<R>::mInstances{};
template <>
std::map<int, std::weak_ptr<Configuration<C>>> Configuration<C>::mInstances{};
template <>
std::map<int, std::weak_ptr<Configuration<W>>> Configuration<W>::mInstances{};

}  // namespace velkor
