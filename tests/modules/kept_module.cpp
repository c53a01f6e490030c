// SPDX-License-Identifier: Apache-2.0
// A provider module of kind W, built twice. With VELKOR_TEST_REGISTERS it registers
// a factory from its static initialiser and is built as users build theirs
// (velkor_add_provider_module, so -z nodelete): it must stay mapped after dlclose.
// Without, it is a plain module that registers nothing and must unload like any
// other (no -z nodelete, no GNU-unique symbols).

#include "test_provider.h"
#include "velkor/velkor.h"

#define HOOK extern "C" __attribute__((visibility("default")))

namespace {

using velkor::W;
using velkor::testing::NamedProvider;
using velkor::testing::Provider;

// Providers whose code (the destructor included) lives in this module.
std::shared_ptr<Provider<W>> make(const std::string& name) {
  return std::make_shared<NamedProvider<W>>("kept", name);
}

#if VELKOR_TEST_REGISTERS
struct Registration {
  Registration() { velkor::ConfigRegistry<W>::addProvider(&make, 0x1); }
} gRegistration;
#endif

}  // namespace

// An address inside this module, to ask the loader whether it is still mapped.
HOOK const void* velkor_test_code_address() { return reinterpret_cast<const void*>(&make); }
