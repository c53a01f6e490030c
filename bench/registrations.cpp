// SPDX-License-Identifier: Apache-2.0
// The checked build's registrations, with 500 modules (copies of one module, each a
// module of its own, none kept loaded) loaded one after the other: how long the one
// registration that each makes once it is loaded takes (each module new to the checks
// and named, with all those before it still loaded), and then how long 10,000
// registrations take from one of them, the module that /proc/self/maps lists last,
// which the checks find examined.
//   velkor_registrations MODULE

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "velkor/velkor.h"

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
};

namespace {

// Whether a time in milliseconds meets the goal of at most a second in all.
const char* verdict(double ms) { return ms <= 1000 ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  constexpr int kModules = 500;
  constexpr int kRegistrations = 10000;
  namespace fs = std::filesystem;
  char scratch[] = "/tmp/velkor-registrations-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  using Register = void (*)(int);
  using Clock = std::chrono::steady_clock;
  Clock::duration each{};
  Register last = nullptr;
  std::uintptr_t lastAddress = 0;
  for (int i = 0; i < kModules; ++i) {
    const fs::path copy = fs::path(scratch) / ("module" + std::to_string(i) + ".so");
    fs::copy_file(argv[1], copy);
    void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    auto hook = reinterpret_cast<Register>(dlsym(module, "velkor_bench_register"));
    const auto before = Clock::now();
    hook(1);
    each += Clock::now() - before;
    if (reinterpret_cast<std::uintptr_t>(hook) > lastAddress) {
      last = hook;
      lastAddress = reinterpret_cast<std::uintptr_t>(hook);
    }
  }
  const std::chrono::duration<double, std::milli> eachMs = each;
  std::printf(
      "one registration from each of %d modules as each is loaded: %.1f ms (%.1f us each; "
      "goal: at most 1000 ms in all, %s)\n",
      kModules, eachMs.count(), eachMs.count() * 1000 / kModules, verdict(eachMs.count()));
  velkor::ConfigRegistry<velkor::R>::ofProvider().clear();
  const auto start = std::chrono::steady_clock::now();
  last(kRegistrations);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf(
      "%d registrations from one of %d loaded modules: %.1f ms (%.1f us each; goal: "
      "at most 1000 ms in all, %s)\n",
      kRegistrations, kModules, took.count(), took.count() * 1000 / kRegistrations,
      verdict(took.count()));
  velkor::ConfigRegistry<velkor::R>::ofProvider().clear();
  fs::remove_all(scratch);
  return 0;
}
