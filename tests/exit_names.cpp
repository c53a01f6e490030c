// SPDX-License-Identifier: Apache-2.0
// Reads the kind names before any initialiser of the process has run (from this
// executable's .preinit_array, which the loader calls before the initialisers of
// every library) and from a destructor that runs at process exit, and prints both;
// the test expects "names before initialisers: RCW" where the names are constant
// data, and "names at exit: RCW" everywhere.

#include <cstdio>
#include <string>

#include "velkor/velkor.h"

namespace {

// Filled before the C++ runtime or any library is initialised: no allocation, no
// library call but getName.
char gEarlyNames[4] = "???";

void readBeforeInitialisers(int, char**, char**) {
  const std::string* names[] = {&velkor::getName<velkor::R>(), &velkor::getName<velkor::C>(),
                                &velkor::getName<velkor::W>()};
  for (int i = 0; i < 3; ++i) {
    if (names[i]->size() == 1) gEarlyNames[i] = names[i]->c_str()[0];
  }
}
__attribute__((section(".preinit_array"),
               used)) void (*const gPreinit)(int, char**, char**) = &readBeforeInitialisers;

struct ReadAtExit {
  ~ReadAtExit() {
    const std::string names =
        velkor::getName<velkor::R>() + velkor::getName<velkor::C>() + velkor::getName<velkor::W>();
    std::printf("names at exit: %s\n", names.c_str());
  }
} gReadAtExit;

}  // namespace

int main() {
  std::printf("names before initialisers: %s\n", gEarlyNames);
  return 0;
}
