// SPDX-License-Identifier: Apache-2.0
// ConfigRegistry<T>: the per-kind list of provider factories, explicitly
// instantiated for R, C and W. As with Configuration<T>, the one copy of each
// kind's sProviderRegistry lives in this library (statics.cpp), so that every
// module registers into, and every lookup scans, the same list.

#include "velkor/velkor.h"
#if VELKOR_CHECKED
#include "checks.h"
#include "kind_names.h"
#endif

namespace velkor {

template <typename T>
ConfigRegistry<T>::ConstructProviderEntry::ConstructProviderEntry(ProviderFactory factory)
    : factory(factory), mask(0) {}

template <typename T>
ConfigRegistry<T>::ConstructProviderEntry::ConstructProviderEntry(ProviderFactory factory,
                                                                  unsigned long long mask)
    : factory(factory), mask(mask) {}

// Registration only appends: no lock, no atomic, and above all no call into the
// dynamic loader (dladdr, dlopen, dl_iterate_phdr). Modules register from their
// static initialisers, which the loader runs under its own lock, and callers
// serialise registrations under locks of their own; a loader call here would wait
// for the loader's lock while holding theirs, and a thread that is loading a
// module would wait for theirs while holding the loader's. So keeping a registering
// module mapped is left to how the module is built (-z nodelete).
template <typename T>
void ConfigRegistry<T>::addProvider(ProviderFactory factory) {
#if VELKOR_CHECKED
  const internal::checked::RegistrationScope checkedScope(reinterpret_cast<const void*>(factory),
                                                          internal::checked::kKind<T>,
                                                          internal::kindName<T>().c_str());
#endif
  sProviderRegistry.emplace_back(factory);
}

template <typename T>
void ConfigRegistry<T>::addProvider(ProviderFactory factory, unsigned long long mask) {
#if VELKOR_CHECKED
  const internal::checked::RegistrationScope checkedScope(reinterpret_cast<const void*>(factory),
                                                          internal::checked::kKind<T>,
                                                          internal::kindName<T>().c_str());
#endif
  sProviderRegistry.emplace_back(factory, mask);
}

template <typename T>
std::vector<typename ConfigRegistry<T>::ConstructProviderEntry>& ConfigRegistry<T>::ofProvider() {
  return sProviderRegistry;
}

template class ConfigRegistry<R>;
template class ConfigRegistry<C>;
template class ConfigRegistry<W>;

}  // namespace velkor
