// SPDX-License-Identifier: Apache-2.0
// The log library's own process-wide minimum priority filters the library's lines:
// with the real log library, the minimum set (INFO or VERBOSE, as the argument
// says), one instance made and one lookup; the log library writes what passes to
// stderr.
//   velkor_log_priority info|verbose

#include <android/log.h>

#include <cstring>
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

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  __android_log_set_minimum_priority(std::strcmp(argv[1], "verbose") == 0 ? ANDROID_LOG_VERBOSE
                                                                          : ANDROID_LOG_INFO);
  velkor::ConfigRegistry<velkor::R>::addProvider(&make, 0x1);
  velkor::Configuration<velkor::R>::getInstance(7)->findProvider(0x1, "alpha");
  return 0;
}
