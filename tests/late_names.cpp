// SPDX-License-Identifier: Apache-2.0
// The kind names read once the library that holds them has been finalised at exit:
// a module's destructor or a thread may still read them then. Each name must still
// be its kind's one character, and each string object exactly as it was in main
// (no byte of it rewritten by anything that ran at exit). The process ends with
// status 0 from there; main returns 3, so a process in which the check never ran
// fails.
//
//   velkor_late_names   (linked with the library whose names it reads)

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "after_finalise.h"
#include "velkor/velkor.h"

namespace {

struct Name {
  const std::string* name;
  char expected;
  unsigned char bytes[sizeof(std::string)];

  // The object as bytes, whatever its type.
  const unsigned char* objectBytes() const { return reinterpret_cast<const unsigned char*>(name); }
};
Name gNames[] = {{&velkor::getName<velkor::R>(), 'R', {}},
                 {&velkor::getName<velkor::C>(), 'C', {}},
                 {&velkor::getName<velkor::W>(), 'W', {}}};

void readLate() {
  bool ok = true;
  for (const Name& name : gNames) {
    const bool same = std::memcmp(name.objectBytes(), name.bytes, sizeof name.bytes) == 0;
    const bool readable = name.name->size() == 1 && name.name->c_str()[0] == name.expected &&
                          name.name->c_str()[1] == '\0';
    std::printf("kind %c once the library was finalised: %s, %s\n", name.expected,
                readable ? "its name" : "not its name",
                same ? "the object unchanged" : "the object rewritten");
    ok = ok && same && readable;
  }
  std::fflush(stdout);
  _exit(ok ? 0 : 1);
}

}  // namespace

int main() {
  for (Name& name : gNames) {
    std::memcpy(name.bytes, name.objectBytes(), sizeof name.bytes);
    if (*name.name != std::string(1, name.expected)) {
      std::printf("kind %c in main: not its name\n", name.expected);
      return 1;
    }
  }
  velkor::testing::runOnceFinalised(gNames[0].name, &readLate);
  return 3;
}
