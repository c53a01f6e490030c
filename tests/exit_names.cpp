// SPDX-License-Identifier: Apache-2.0
// What works before any initialiser of the process has run (from this executable's
// .preinit_array, which the loader calls before the initialisers of every library)
// and at exit:
//   - a registration for each kind, which no initialiser may wipe later: main finds
//     each registry holding exactly that entry, and a lookup through it works;
//   - the kind names, which are constant data where the build can make them so
//     (`velkor_exit_names constant`), and readable from a destructor at exit in
//     every form.
// The process exits with status 0 when all of it holds, and prints what it saw.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "test_provider.h"
#include "velkor/velkor.h"

namespace {

using velkor::testing::NamedProvider;
using velkor::testing::Provider;

template <typename T>
std::shared_ptr<Provider<T>> makeEarly(const std::string& name) {
  return std::make_shared<NamedProvider<T>>("early", name);
}

// Filled before the C++ runtime or any library is initialised: plain data, and no
// library call but getName and addProvider.
char gEarlyNames[4] = "???";

void beforeInitialisers(int, char**, char**) {
  const std::string* names[] = {&velkor::getName<velkor::R>(), &velkor::getName<velkor::C>(),
                                &velkor::getName<velkor::W>()};
  for (int i = 0; i < 3; ++i) {
    if (names[i]->size() == 1) gEarlyNames[i] = names[i]->c_str()[0];
  }
  velkor::ConfigRegistry<velkor::R>::addProvider(&makeEarly<velkor::R>);
  velkor::ConfigRegistry<velkor::C>::addProvider(&makeEarly<velkor::C>, 0x1);
  velkor::ConfigRegistry<velkor::W>::addProvider(&makeEarly<velkor::W>);
}
__attribute__((section(".preinit_array"),
               used)) void (*const gPreinit)(int, char**, char**) = &beforeInitialisers;

struct ReadAtExit {
  ~ReadAtExit() {
    const std::string names =
        velkor::getName<velkor::R>() + velkor::getName<velkor::C>() + velkor::getName<velkor::W>();
    std::printf("names at exit: %s\n", names.c_str());
    std::fflush(stdout);
    if (names != "RCW") _exit(1);
  }
} gReadAtExit;

// The early entry of kind T is the only one, and a lookup through it works.
template <typename T>
bool earlyRegistrationKept() {
  const auto& registry = velkor::ConfigRegistry<T>::ofProvider();
  auto provider = velkor::Configuration<T>::getInstance(1)->findProvider(1, "x");
  const bool kept = registry.size() == 1 && registry[0].factory == &makeEarly<T> &&
                    provider != nullptr && provider->origin() == "early:x";
  std::printf("registered before initialisers, kind %s: %s\n", velkor::getName<T>().c_str(),
              kept ? "kept" : "lost");
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  const bool constantNames = argc > 1 && std::strcmp(argv[1], "constant") == 0;
  std::printf("names before initialisers: %s\n", gEarlyNames);
  bool ok = earlyRegistrationKept<velkor::R>();
  ok = earlyRegistrationKept<velkor::C>() && ok;
  ok = earlyRegistrationKept<velkor::W>() && ok;
  if (constantNames && std::strcmp(gEarlyNames, "RCW") != 0) ok = false;
  return ok ? 0 : 1;
}
