# SPDX-License-Identifier: Apache-2.0
# The variables the NDK's toolchain file sets that velkor reads (ANDROID, ANDROID_ABI,
# ANDROID_PLATFORM, ANDROID_STL, and a sysroot that the find commands are rooted
# in), for a build with this host's compiler, so that velkor's Android branches run
# here. The sysroot, VELKOR_TEST_SYSROOT, holds what the NDK's does for velkor: the
# log library and its header, under usr/lib and usr/include.
set(ANDROID TRUE)
if(NOT DEFINED ANDROID_ABI)
  set(ANDROID_ABI x86_64)
endif()
if(NOT DEFINED ANDROID_PLATFORM)
  set(ANDROID_PLATFORM android-24)
endif()
if(NOT DEFINED ANDROID_STL)
  set(ANDROID_STL c++_static)  # the NDK's default
endif()
set(CMAKE_FIND_ROOT_PATH "${VELKOR_TEST_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
