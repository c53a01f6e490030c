// SPDX-License-Identifier: Apache-2.0
// A provider in a static library: it registers from its static initialiser, and
// nothing refers to this object file.

#include "test_provider.h"
#include "velkor/velkor.h"

namespace {

using velkor::C;
using velkor::testing::NamedProvider;
using velkor::testing::Provider;

std::shared_ptr<Provider<C>> make(const std::string& name) {
  return std::make_shared<NamedProvider<C>>("static", name);
}

struct Registration {
  Registration() { velkor::ConfigRegistry<C>::addProvider(&make); }
} gRegistration;

}  // namespace
