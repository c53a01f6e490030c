// SPDX-License-Identifier: Apache-2.0
// A module that serves kind R: it registers its factories from its static
// initialiser, as a real provider module does. Built twice, as module a and
// module b, with VELKOR_TEST_MODULE naming which.

#include "test_provider.h"
#include "velkor/velkor.h"

namespace {

using velkor::R;
using velkor::testing::NamedProvider;
using velkor::testing::Provider;

std::shared_ptr<Provider<R>> make(const std::string& name) {
  return std::make_shared<NamedProvider<R>>(VELKOR_TEST_MODULE, name);
}

std::shared_ptr<Provider<R>> makeAny(const std::string& name) {
  return std::make_shared<NamedProvider<R>>(VELKOR_TEST_MODULE "-any", name);
}

struct Registration {
  Registration() {
    velkor::ConfigRegistry<R>::addProvider(&make, VELKOR_TEST_MASK);
    velkor::ConfigRegistry<R>::addProvider(&makeAny);
  }
} gRegistration;

}  // namespace
