// SPDX-License-Identifier: Apache-2.0
// Prints how many factories kind C has when main starts, and what a lookup yields.

#include <cstdio>

#include "test_provider.h"
#include "velkor/velkor.h"

int main() {
  auto provider = velkor::Configuration<velkor::C>::getInstance(1)->findProvider(0, "x");
  std::printf("registered: %zu, provider: %s\n",
              velkor::ConfigRegistry<velkor::C>::ofProvider().size(),
              provider ? provider->origin().c_str() : "none");
  return 0;
}
