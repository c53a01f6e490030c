// SPDX-License-Identifier: Apache-2.0
// Replaces the log library's entry point in this executable, so that only the
// library's own cost is measured.
#include <android/log.h>

extern "C" int __android_log_print(int, const char*, const char*, ...) { return 1; }
