// SPDX-License-Identifier: Apache-2.0
// The library registers nothing to run at exit or unload: its static data is never
// destroyed. This executable interposes on __cxa_atexit, through which the C++
// runtime registers every static object's destructor, and records each registration.
// The library is loaded (through a module) after main has started, so that every
// registration made while it loads is seen.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Plain data, so that it needs no initialisation of its own.
struct Registration {
  void (*destructor)(void*);
  void* object;
  void* dso;
};
constexpr int kMaxRegistrations = 256;
Registration gRegistered[kMaxRegistrations];
int gRegistrations = 0;

}  // namespace

// The runtime's own name, on purpose: this definition interposes on it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*destructor)(void*),
                                                                   void* object, void* dso) {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  if (gRegistrations < kMaxRegistrations) gRegistered[gRegistrations++] = {destructor, object, dso};
  return next(destructor, object, dso);
}

namespace {

// The file of the module that `address` lies in, or "" for none.
std::string moduleOf(const void* address) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

TEST(ExitRegistrationsTest, TheLibraryRegistersNothingForExit) {
  const int before = gRegistrations;
  void* module = dlopen(VELKOR_TEST_INSTANCE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const std::string library = moduleOf(dlsym(module, "_ZN6velkor17path_get_absoluteEPcPKcS2_"));
  ASSERT_NE(library.find("libvelkor.so"), std::string::npos) << library;

  // The module's own static object with a destructor registers as usual: the
  // interposition sees what a module registers.
  bool moduleRegistered = false;
  for (int r = before; r < gRegistrations; ++r) {
    const Registration& registration = gRegistered[r];
    const std::string from = moduleOf(registration.dso);
    moduleRegistered = moduleRegistered || from == VELKOR_TEST_INSTANCE_MODULE;
    EXPECT_NE(from, library) << "the library registered a destructor";
    EXPECT_NE(moduleOf(reinterpret_cast<const void*>(registration.destructor)), library)
        << "a destructor of the library's was registered";
    EXPECT_NE(moduleOf(registration.object), library)
        << "an object of the library's was registered for destruction";
  }
  EXPECT_TRUE(moduleRegistered) << "the module's own registration was not seen";
  ASSERT_EQ(dlclose(module), 0);
}

}  // namespace
