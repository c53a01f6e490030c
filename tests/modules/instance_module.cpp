// SPDX-License-Identifier: Apache-2.0
// A module that uses the library on its own: loaded at run time with
// dlopen(RTLD_LOCAL), it must reach the same instance table and kind names as
// everyone else, from its static initialiser and destructor included.

#include <string>

#include "velkor/velkor.h"

#define HOOK extern "C" __attribute__((visibility("default")))

namespace {

using NameProbe = void (*)(const std::string* r, const std::string* c, const std::string* w);

struct NamesSeen {
  const std::string* r = nullptr;
  const std::string* c = nullptr;
  const std::string* w = nullptr;
  std::string values;
};

NamesSeen gAtLoad;
NameProbe gUnloadProbe = nullptr;

struct LoadAndUnload {
  LoadAndUnload() {
    gAtLoad.r = &velkor::getName<velkor::R>();
    gAtLoad.c = &velkor::getName<velkor::C>();
    gAtLoad.w = &velkor::getName<velkor::W>();
    gAtLoad.values = *gAtLoad.r + *gAtLoad.c + *gAtLoad.w;
  }
  ~LoadAndUnload() {
    if (gUnloadProbe) {
      gUnloadProbe(&velkor::getName<velkor::R>(), &velkor::getName<velkor::C>(),
                   &velkor::getName<velkor::W>());
    }
  }
} gLoadAndUnload;

}  // namespace

HOOK void velkor_test_names_at_load(const std::string** r, const std::string** c,
                                    const std::string** w, const char** values) {
  *r = gAtLoad.r;
  *c = gAtLoad.c;
  *w = gAtLoad.w;
  *values = gAtLoad.values.c_str();
}

HOOK void velkor_test_on_unload(NameProbe probe) { gUnloadProbe = probe; }

// The address of the live instance of kind R for `key`, taken and released here.
HOOK const void* velkor_test_instance_address(int key) {
  return velkor::Configuration<velkor::R>::getInstance(key).get();
}

HOOK unsigned long velkor_test_table_size() {
  std::lock_guard<std::mutex> lock(velkor::Configuration<velkor::R>::mInstancesMutex);
  return velkor::Configuration<velkor::R>::mInstances.size();
}

HOOK unsigned long velkor_test_registry_size() {
  return velkor::ConfigRegistry<velkor::R>::ofProvider().size();
}

HOOK const void* velkor_test_registry_storage() {
  return velkor::ConfigRegistry<velkor::R>::ofProvider().data();
}

HOOK void velkor_test_register(velkor::Configuration<velkor::R>::ProviderFactory factory) {
  velkor::ConfigRegistry<velkor::R>::addProvider(factory);
}

// Whether instance `key` of kind R yields a provider for `name`.
HOOK bool velkor_test_lookup(int key, const char* name) {
  return velkor::Configuration<velkor::R>::getInstance(key)->findProvider(1, name) != nullptr;
}
