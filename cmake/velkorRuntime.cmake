# SPDX-License-Identifier: Apache-2.0
# Which C++ standard library the current C++ compiler and flags build against:
# "libc++", "libstdc++" or "unknown". Part of the installed package, which uses it
# to refuse a consumer on another runtime than the library's: std::string and
# std::shared_ptr cross the library's interface, so every module of a process must
# use the same one.

include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

function(velkor_detect_cxx_runtime out)
  set(CMAKE_REQUIRED_QUIET ON)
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
