// ConfigRegistry<T>: the per-kind list of provider factories, explicitly
// instantiated for R, C and W. As with Configuration<T>, the one copy of each
// kind's sProviderRegistry lives in this library (statics.cpp), so that every
// module registers into, and every lookup scans, the same list.

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

#include "velkor/velkor.h"

namespace velkor {
namespace {

// Whether `address` lies in the main program, which is never unloaded. The loader
// reports the main program first.
bool inMainProgram(const void* address) {
  struct Search {
    uintptr_t address;
    bool found = false;
  } search{reinterpret_cast<uintptr_t>(address)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && search->address - start < segment.p_memsz) {
            search->found = true;
          }
        }
        return 1;  // the main program only
      },
      &search);
  return search.found;
}

// The registry keeps a factory's address for the life of the library, and a
// lookup may call it, or release a provider it made, at any later time. So the
// loaded object holding the factory's code is marked never to be unloaded: a later
// dlclose of it would leave the registry pointing into unmapped code. Nothing is
// done for the main program or this library, which the registry cannot outlive.
// Where the loader refuses (an object in a linker namespace that hides it, say),
// the entry is still registered: registration never fails.
void pinCodeOf(const void* factory) {
  Dl_info object;
  if (factory == nullptr || dladdr(factory, &object) == 0 || object.dli_fname == nullptr) return;
  Dl_info self;
  if (dladdr(reinterpret_cast<const void*>(&pinCodeOf), &self) != 0 &&
      self.dli_fbase == object.dli_fbase) {
    return;
  }
  if (inMainProgram(factory)) return;
  // The handle is never closed: it holds the object for as long as the process runs.
  dlopen(object.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

template <typename T>
ConfigRegistry<T>::ConstructProviderEntry::ConstructProviderEntry(ProviderFactory factory)
    : factory(factory), mask(0) {}

template <typename T>
ConfigRegistry<T>::ConstructProviderEntry::ConstructProviderEntry(ProviderFactory factory,
                                                                  unsigned long long mask)
    : factory(factory), mask(mask) {}

template <typename T>
void ConfigRegistry<T>::addProvider(ProviderFactory factory) {
  pinCodeOf(reinterpret_cast<const void*>(factory));
  sProviderRegistry.emplace_back(factory);
}

template <typename T>
void ConfigRegistry<T>::addProvider(ProviderFactory factory, unsigned long long mask) {
  pinCodeOf(reinterpret_cast<const void*>(factory));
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
