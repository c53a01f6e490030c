// SPDX-License-Identifier: Apache-2.0
// The second module of the debugger scenario: hidden factories (no dynamic symbol),
// one for kind C and one for R whose provider's release never ends.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "scenario_modules.h"

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
bool gReleasing = false;

class Beta : public velkor::Configuration<velkor::C>::IProvider {};

// Its release blocks for good: the instance that cached it stays in its kind's table,
// expired, while its destructor runs.
class Blocker : public velkor::Configuration<velkor::R>::IProvider {
 public:
  ~Blocker() override {
    std::unique_lock<std::mutex> lock(gMutex);
    gReleasing = true;
    gChanged.notify_all();
    gChanged.wait(lock, [] { return false; });
  }
};

}  // namespace

__attribute__((visibility("hidden"))) std::shared_ptr<velkor::Configuration<velkor::C>::IProvider>
makeBeta(const std::string&) {
  return std::make_shared<Beta>();
}

__attribute__((visibility("hidden"))) std::shared_ptr<velkor::Configuration<velkor::R>::IProvider>
makeBlocker(const std::string&) {
  return std::make_shared<Blocker>();
}

extern "C" const HiddenFactory* scenarioBetaHiddenFactories() {
  static const HiddenFactory factories[] = {
      {reinterpret_cast<const void*>(&makeBeta), "makeBeta(std::string const&)"},
      {reinterpret_cast<const void*>(&makeBlocker), "makeBlocker(std::string const&)"},
      {nullptr, nullptr},
  };
  return factories;
}

extern "C" void scenarioBetaWaitForBlockedRelease() {
  std::unique_lock<std::mutex> lock(gMutex);
  gChanged.wait(lock, [] { return gReleasing; });
}

namespace {

const bool registered = [] {
  velkor::ConfigRegistry<velkor::C>::addProvider(&makeBeta);
  velkor::ConfigRegistry<velkor::R>::addProvider(&makeBlocker, 0x4);
  return true;
}();

}  // namespace
