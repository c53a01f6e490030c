// SPDX-License-Identifier: Apache-2.0
// Loads an app's native library as System.loadLibrary does (dlopen, its dependencies
// found by the loader) and prints what its velkor_app_describe says.
//   android_app_loader LIBRARY

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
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
  return 0;
}
