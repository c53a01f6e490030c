// SPDX-License-Identifier: Apache-2.0
// The log library's own process-wide minimum priority filters the library's lines:
// with the real log library, the minimum set (INFO or VERBOSE, as the argument
// says), one instance made and one lookup; the log library writes what passes to
// stderr.
//   velkor_log_priority info|verbose

#include <android/log.h>

#include <cstring>

#include "test_provider.h"
#include "velkor/velkor.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  __android_log_set_minimum_priority(std::strcmp(argv[1], "verbose") == 0 ? ANDROID_LOG_VERBOSE
                                                                          : ANDROID_LOG_INFO);
  velkor::ConfigRegistry<velkor::R>::addProvider(&velkor::testing::nothing<velkor::R>, 0x1);
  velkor::Configuration<velkor::R>::getInstance(7)->findProvider(0x1, "alpha");
  return 0;
}
