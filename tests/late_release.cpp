// SPDX-License-Identifier: Apache-2.0
// An instance used after its kind's instance table is gone, as a thread still holding
// one while the process exits would. This executable interposes on __cxa_atexit and
// so learns when the library registers the destruction of kind R's table; right after
// that destructor has run, at exit, it
//   release  drops an instance taken in main: every build writes the destructor's
//            line and leaves the destroyed table alone; a checked build stops there;
//   take     asks for an instance: a checked build stops there.
// Log lines are printed on stderr as they come, and "late release: done" once the
// release has returned.

#include <android/log.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "velkor/velkor.h"

namespace {

using Instance = velkor::Configuration<velkor::R>;

// Never destroyed: it must outlive the executable's own static destructors.
std::shared_ptr<Instance>& gHeld = *new std::shared_ptr<Instance>;
bool gTake = false;
void (*gDestroyTable)(void*) = nullptr;

void destroyTableThenUseIt(void* table) {
  gDestroyTable(table);
  if (gTake) {
    Instance::getInstance(8);
    std::fprintf(stderr, "late take: done\n");
    return;
  }
  gHeld.reset();
  std::fprintf(stderr, "late release: done\n");
}

}  // namespace

// The runtime's own name, on purpose: this definition interposes on it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*destructor)(void*),
                                                                   void* object, void* module) {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  if (object == &Instance::mInstances) {
    gDestroyTable = destructor;
    destructor = &destroyTableThenUseIt;
  }
  return next(destructor, object, module);
}

// Replaces the log library's entry point in this executable, as the tests' log capture does.
extern "C" int __android_log_print(int, const char*, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("log: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  return 1;
}

int main(int argc, char** argv) {
  if (gDestroyTable == nullptr) {
    std::fprintf(stderr, "the table's destruction was not seen\n");
    return 1;
  }
  gTake = argc > 1 && std::strcmp(argv[1], "take") == 0;
  gHeld = Instance::getInstance(7);
  std::fprintf(stderr, "holding %p past the end of main\n", static_cast<void*>(gHeld.get()));
  return 0;
}
