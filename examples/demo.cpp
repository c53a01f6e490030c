// SPDX-License-Identifier: Apache-2.0
// velkor-demo: the library's main job, end to end. Two provider modules are loaded
// at run time; they register their factories; the demo takes instances, looks
// providers up and releases everything. The library's own lines go to the
// platform log (stderr on a host, logcat on a device), the demo's narration to
// stdout.

#include <android/log.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "demo_provider.h"

namespace {

bool loadModule(const char* path) {
  if (dlopen(path, RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::fprintf(stderr, "velkor-demo: cannot load %s: %s\n", path, dlerror());
    return false;
  }
  std::printf("loaded %s\n", path);
  return true;
}

template <typename P>
void show(const char* request, const std::shared_ptr<P>& provider) {
  std::printf("  %s -> %s\n", request, provider ? provider->describe().c_str() : "(none)");
}

void showChoice(const char* request,
                const std::shared_ptr<velkor::Configuration<velkor::C>::IProvider>& choice) {
  show(request, choice);
  if (choice) std::printf("    weight %d\n", choice->weight());
}

}  // namespace

int main() {
  // Debian's host log library filters out DEBUG by default and reads no tag
  // settings from the environment; the lookup steps are DEBUG lines, so show all.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  // Line-buffered, so that the narration interleaves with the log on a terminal
  // or in a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  using velkor::C;
  using velkor::Configuration;
  using velkor::R;
  using velkor::W;

  // The modules stay loaded: the registry keeps their factories' addresses.
  std::printf("== kind R: a module registers a factory with mask 1\n");
  if (!loadModule(VELKOR_DEMO_ALPHA_MODULE)) return 1;
  {
    auto config = Configuration<R>::getInstance(7);
    auto first = config->findProvider(3, "alpha");  // 1 & 3 != 0: factory called
    show("instance 7, id 3, alpha", first);
    auto second = config->findProvider(3, "alpha");  // served from the cache
    show("instance 7, id 3, alpha again", second);
    std::printf("  same provider both times: %s\n", first == second ? "yes" : "no");
    show("instance 7, id 4, alpha", config->findProvider(4, "alpha"));  // no entry matches
    std::printf("  releasing instance 7\n");
  }

  std::printf("== kind C: a flagged entry (mask 4) and a catch-all entry (mask 0)\n");
  if (!loadModule(VELKOR_DEMO_CATCHALL_MODULE)) return 1;
  {
    auto config = Configuration<C>::getInstance(1);
    showChoice("instance 1, id 4, beta", config->findProvider(4, "beta"));
    showChoice("instance 1, id 0, beta", config->findProvider(0, "beta"));
    showChoice("instance 1, id 3, gamma", config->findProvider(3, "gamma"));
    std::printf("  releasing instance 1\n");
  }

  std::printf("== kind W: the same module serves writers, an interface of their own\n");
  {
    auto writer = Configuration<W>::getInstance(1)->findProvider(1, "logs");
    std::printf("  instance 1, id 1, logs -> accepts logs.today: %s, tmp.x: %s\n",
                writer && writer->accepts("logs.today") ? "yes" : "no",
                writer && writer->accepts("tmp.x") ? "yes" : "no");
  }
  return 0;
}
