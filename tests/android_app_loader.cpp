// SPDX-License-Identifier: Apache-2.0
// Loads an app's native library as System.loadLibrary does (dlopen, its dependencies
// found by the loader) and prints what its velkor_app_describe says. Given a number of
// threads and calls, it calls it that often from each thread at once, as JNI threads
// would, and prints what the library's log said: how many WARN lines, instances made
// and providers made. This executable's own __android_log_print takes the library's
// lines, which it counts and does not print.
//   android_app_loader LIBRARY [THREADS CALLS]

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gWarnings{0};
std::atomic<int> gInstances{0};
std::atomic<int> gProviders{0};

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __android_log_print(int priority, const char*, const char* format, ...) {
  if (priority == 5) ++gWarnings;  // ANDROID_LOG_WARN
  if (std::strstr(format, "ctor(") != nullptr) ++gInstances;
  if (std::strstr(format, "create config %p") != nullptr) ++gProviders;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto describe = reinterpret_cast<int (*)(char*, int)>(dlsym(library, "velkor_app_describe"));
  if (describe == nullptr) return 1;
  char text[256];
  describe(text, sizeof text);
  std::printf("%s\n", text);
  if (argc == 2) return 0;

  const int threads = std::atoi(argv[2]);
  const int calls = std::atoi(argv[3]);
  std::atomic<int> different{0};
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      char mine[256];
      for (int i = 0; i < calls; ++i) {
        describe(mine, sizeof mine);
        if (std::strcmp(mine, text) != 0) ++different;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("calls: %d, different: %d, warnings: %d, instances: %d, providers: %d\n",
              threads * calls, different.load(), gWarnings.load(), gInstances.load(),
              gProviders.load());
  return different == 0 ? 0 : 1;
}
