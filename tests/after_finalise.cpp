// SPDX-License-Identifier: Apache-2.0
#include "after_finalise.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Finalize = void (*)(void*);
Finalize gRealFinalize = nullptr;
// The module's base address, which tells its __cxa_finalize from the other modules'.
const void* gModuleBase = nullptr;
void (*gOnceFinalised)() = nullptr;

}  // namespace

namespace velkor::testing {

void runOnceFinalised(const void* inModule, void (*what)()) {
  // Resolved now rather than while the process exits.
  if (gRealFinalize == nullptr) {
    gRealFinalize = reinterpret_cast<Finalize>(dlsym(RTLD_NEXT, "__cxa_finalize"));
  }
  Dl_info info;
  if (dladdr(inModule, &info) == 0) {
    std::fprintf(stderr, "FAILED: dladdr of the module to be finalised\n");
    std::_Exit(1);
  }
  gModuleBase = info.dli_fbase;
  gOnceFinalised = what;
}

}  // namespace velkor::testing

// The runtime's own name, on purpose: this definition interposes on it.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("default"))) void __cxa_finalize(void* dso) {
  if (gRealFinalize == nullptr) {
    gRealFinalize = reinterpret_cast<Finalize>(dlsym(RTLD_NEXT, "__cxa_finalize"));
  }
  gRealFinalize(dso);
  Dl_info info;
  if (gOnceFinalised != nullptr && dso != nullptr && dladdr(dso, &info) != 0 &&
      info.dli_fbase == gModuleBase) {
    void (*once)() = gOnceFinalised;
    gOnceFinalised = nullptr;
    once();
  }
}
// NOLINTEND(bugprone-reserved-identifier)
