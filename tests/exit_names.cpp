// Reads the kind names from a destructor that runs at process exit, and prints
// them; the test expects "names at exit: RCW".

#include <cstdio>
#include <string>

#include "velkor/velkor.h"

namespace {

struct ReadAtExit {
  ~ReadAtExit() {
    const std::string names =
        velkor::getName<velkor::R>() + velkor::getName<velkor::C>() + velkor::getName<velkor::W>();
    std::printf("names at exit: %s\n", names.c_str());
  }
} gReadAtExit;

}  // namespace

int main() { return 0; }
