// SPDX-License-Identifier: Apache-2.0
// A module that registers but is built as a plain module (no -z nodelete), so that
// dlclose could unload it while the registry keeps its factories: the checked build
// warns about it. It registers two factories of kind R and one of kind C from its
// static initialiser.

#include "test_provider.h"
#include "velkor/velkor.h"

#define HOOK extern "C" __attribute__((visibility("default")))

namespace {

using velkor::testing::NamedProvider;
using velkor::testing::Provider;

template <typename T>
std::shared_ptr<Provider<T>> make(const std::string& name) {
  return std::make_shared<NamedProvider<T>>("unloadable", name);
}
std::shared_ptr<Provider<velkor::R>> makeOther(const std::string& name) {
  return std::make_shared<NamedProvider<velkor::R>>("unloadable-other", name);
}

struct Registration {
  Registration() {
    velkor::ConfigRegistry<velkor::R>::addProvider(&make<velkor::R>, 0x1);
    velkor::ConfigRegistry<velkor::R>::addProvider(&makeOther);
    velkor::ConfigRegistry<velkor::C>::addProvider(&make<velkor::C>, 0x1);
  }
} gRegistration;

}  // namespace

// The first factory of each kind that the initialiser registered.
HOOK const void* velkor_test_factory_r() { return reinterpret_cast<const void*>(&make<velkor::R>); }
HOOK const void* velkor_test_factory_c() { return reinterpret_cast<const void*>(&make<velkor::C>); }

// Registers once more, later, for kind R.
HOOK void velkor_test_register_again() {
  velkor::ConfigRegistry<velkor::R>::addProvider(&make<velkor::R>, 0x2);
}
