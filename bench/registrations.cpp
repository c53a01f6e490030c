// SPDX-License-Identifier: Apache-2.0
// The checked build's registrations: how long 10,000 registrations take from one of
// 500 loaded modules (copies of one module, each a module of its own), the module
// that /proc/self/maps lists last. Each registration asks which module holds its
// factory; the first one examines it, the others find it examined.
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
    if (reinterpret_cast<std::uintptr_t>(hook) > lastAddress) {
      last = hook;
      lastAddress = reinterpret_cast<std::uintptr_t>(hook);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  last(kRegistrations);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf(
      "%d registrations from one of %d loaded modules: %.1f ms (%.1f us each; goal: "
      "at most 1000 ms in all)\n",
      kRegistrations, kModules, took.count(), took.count() * 1000 / kRegistrations);
  velkor::ConfigRegistry<velkor::R>::ofProvider().clear();
  fs::remove_all(scratch);
  return 0;
}
