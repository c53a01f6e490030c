// ConfigRegistry<T>: the per-kind list of provider factories, explicitly
// instantiated for R, C and W. As with Configuration<T>, the one copy of each
// kind's sProviderRegistry lives here, so that every module registers into, and
// every lookup scans, the same list.

#include "velkor/velkor.h"

namespace velkor {

template <typename T>
std::vector<typename ConfigRegistry<T>::ConstructProviderEntry>
    ConfigRegistry<T>::sProviderRegistry;

template <typename T>
ConfigRegistry<T>::ConstructProviderEntry::ConstructProviderEntry(ProviderFactory factory)
    : factory(factory), mask(0) {}

template <typename T>
ConfigRegistry<T>::ConstructProviderEntry::ConstructProviderEntry(ProviderFactory factory,
                                                                  unsigned long long mask)
    : factory(factory), mask(mask) {}

template <typename T>
void ConfigRegistry<T>::addProvider(ProviderFactory factory) {
  sProviderRegistry.emplace_back(factory);
}

template <typename T>
void ConfigRegistry<T>::addProvider(ProviderFactory factory, unsigned long long mask) {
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
