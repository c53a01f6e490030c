# SPDX-License-Identifier: Apache-2.0
# Which C++ standard library the current C++ compiler and flags build against:
# "libc++", "libstdc++" or "unknown"; and, on Android, whether the NDK's shared one
# is chosen. Part of the installed package, which uses it
# to refuse a consumer on another runtime than the library's: std::string and
# std::shared_ptr cross the library's interface, so every module of a process must
# use the same one.

include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

function(velkor_detect_cxx_runtime out)
  set(CMAKE_REQUIRED_QUIET ON)
  # Asked afresh at every configure (flags change in an existing build folder), with
  # the flags of the configuration being built.
  unset(VELKOR_CXX_RUNTIME_IS_LIBCXX CACHE)
  unset(VELKOR_CXX_RUNTIME_IS_LIBSTDCXX CACHE)
  if(CMAKE_BUILD_TYPE)
    set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
  endif()
  check_cxx_source_compiles([[
#include <version>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
int main() { return 0; }
]] VELKOR_CXX_RUNTIME_IS_LIBCXX)
  check_cxx_source_compiles([[
#include <version>
#ifndef __GLIBCXX__
#error not libstdc++
#endif
int main() { return 0; }
]] VELKOR_CXX_RUNTIME_IS_LIBSTDCXX)
  if(VELKOR_CXX_RUNTIME_IS_LIBCXX)
    set(${out} "libc++" PARENT_SCOPE)
  elseif(VELKOR_CXX_RUNTIME_IS_LIBSTDCXX)
    set(${out} "libstdc++" PARENT_SCOPE)
  else()
    set(${out} "unknown" PARENT_SCOPE)
  endif()
endfunction()

# The Android NDK's choice of C++ runtime, as its toolchain file leaves it in
# ANDROID_STL (c++_static unless set), or CMake's own Android support in
# CMAKE_ANDROID_STL_TYPE. velkor needs the shared one: with a static runtime every
# module carries a copy of its own, while std::string and std::shared_ptr cross the
# library's interface. Sets <out> to the refusal, or to "" where the choice is right
# or no Android runtime is chosen.
function(velkor_android_stl_refusal out)
  set(${out} "" PARENT_SCOPE)
  if(DEFINED ANDROID_STL AND NOT ANDROID_STL STREQUAL "")
    set(variable ANDROID_STL)
  elseif(DEFINED CMAKE_ANDROID_STL_TYPE AND NOT CMAKE_ANDROID_STL_TYPE STREQUAL "")
    set(variable CMAKE_ANDROID_STL_TYPE)
  else()
    return()
  endif()
  if(${variable} STREQUAL "c++_shared")
    return()
  endif()
  string(CONCAT message
      "velkor: ${variable} is ${${variable}}, but velkor needs the NDK's shared C++ runtime: "
      "every module of the process must use one copy of it, since std::string and "
      "std::shared_ptr cross velkor's interface. Configure with -D${variable}=c++_shared "
      "(with Gradle, in the module's build.gradle.kts: externalNativeBuild { cmake { "
      "arguments += listOf(\"-D${variable}=c++_shared\") } }; in a Groovy build.gradle: "
      "arguments \"-D${variable}=c++_shared\"), "
      "and package libc++_shared.so with the app.")
  set(${out} "${message}" PARENT_SCOPE)
endfunction()
