// SPDX-License-Identifier: Apache-2.0
// Prints how many factories kind C has when main starts, and what a lookup yields;
// exits with status 0 when that is what the arguments expect:
//   velkor_static_providers_... REGISTERED PROVIDER

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_provider.h"
#include "velkor/velkor.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s REGISTERED PROVIDER\n", argv[0]);
    return 2;
  }
  const size_t registered = velkor::ConfigRegistry<velkor::C>::ofProvider().size();
  auto provider = velkor::Configuration<velkor::C>::getInstance(1)->findProvider(0, "x");
  const std::string origin = provider ? provider->origin() : "none";
  std::printf("registered: %zu, provider: %s\n", registered, origin.c_str());
  return registered == std::strtoul(argv[1], nullptr, 10) && origin == argv[2] ? 0 : 1;
}
