// SPDX-License-Identifier: Apache-2.0
// A module of the registration benchmark, loaded hundreds of times from copies: it
// registers only when asked, a factory that lies in it.

#include <memory>
#include <string>

#include "velkor/velkor.h"

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
};

namespace {

std::shared_ptr<velkor::Configuration<velkor::R>::IProvider> make(const std::string&) {
  return nullptr;
}

}  // namespace

// Registers the module's factory `count` times.
extern "C" __attribute__((visibility("default"))) void velkor_bench_register(int count) {
  for (int i = 0; i < count; ++i) velkor::ConfigRegistry<velkor::R>::addProvider(&make, 0x1);
}
