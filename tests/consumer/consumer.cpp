// SPDX-License-Identifier: Apache-2.0
// Uses the installed library as a client module would: registers a factory, looks
// a provider up twice, resolves a path; through the CMake package it also reaches
// the log library. Exits 0 when all of it behaved.

#include <velkor/velkor.h>  // brings velkor/version.h too

#ifdef CONSUMER_USES_LOG_LIBRARY
#include <android/log.h>
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "provider.h"

#ifdef CONSUMER_MODULE
#include <dlfcn.h>
#endif

// Compiled as the standard its project asks for, not as the one velkor's own sources
// use: in C++17, u8"" is an array of char (of char8_t from C++20 on).
#if CONSUMER_CXX_STANDARD == 17
static_assert(__cplusplus == 201703L, "the consumer is compiled as C++17");
[[maybe_unused]] static const char* const kNarrow = u8"x";
#endif

namespace {

using Provider = velkor::Configuration<velkor::C>::IProvider;

struct Named : Provider {
  explicit Named(std::string name) : mName(std::move(name)) {}
  std::string name() const override { return mName; }
  std::string mName;
};

std::shared_ptr<Provider> make(const std::string& name) { return std::make_shared<Named>(name); }

}  // namespace

// The version as a consumer tests it after including velkor.h alone.
#if !defined(VELKOR_VERSION_MINOR) || !(VELKOR_VERSION_MAJOR > 0 || VELKOR_VERSION_MINOR >= 3)
#error "velkor.h gives no version of 0.3 or later"
#endif

int main() {
#ifdef CONSUMER_USES_LOG_LIBRARY
  // The log library the package offers: every line shown, DEBUG included.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
#endif
  velkor::ConfigRegistry<velkor::C>::addProvider(&make, 0x2);
  auto config = velkor::Configuration<velkor::C>::getInstance(3);
  auto first = config->findProvider(0x6, "beta");
  auto second = config->findProvider(0x2, "beta");
  char out[64];
  int length = velkor::path_get_absolute(out, "../lib64/x.so", "/data/app/lib");
  bool ok = first && first == second && first->name() == "beta" && length == 20 &&
            std::strcmp(out, "/data/app/lib64/x.so") == 0 && velkor::getName<velkor::C>() == "C";
#ifdef CONSUMER_MODULE
  // A module built with velkor_add_provider_module serves id 0x10.
  ok = ok && dlopen(CONSUMER_MODULE, RTLD_NOW | RTLD_LOCAL) != nullptr;
  auto fromModule = config->findProvider(0x10, "gamma");
  ok = ok && fromModule && fromModule->name() == "module";
#endif
  std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
