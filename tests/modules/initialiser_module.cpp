// SPDX-License-Identifier: Apache-2.0
// A provider module whose static initialiser hands its factory to the loading
// executable (velkor_test_module_initialiser, defined by the test), which registers
// it the way the test at hand needs. The initialiser runs inside dlopen, under the
// dynamic loader's lock.

#include "test_provider.h"
#include "velkor/velkor.h"

using ModuleFactory = velkor::ConfigRegistry<velkor::R>::ProviderFactory;
extern "C" void velkor_test_module_initialiser(ModuleFactory factory);

namespace {

std::shared_ptr<velkor::testing::Provider<velkor::R>> make(const std::string& name) {
  return std::make_shared<velkor::testing::NamedProvider<velkor::R>>("initialiser", name);
}

struct Initialiser {
  Initialiser() { velkor_test_module_initialiser(&make); }
} gInitialiser;

}  // namespace
