# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Each configuration of scripts/test.sh asks for every Debian package that its
# preset's settings need: the compiler of its preset or toolchain file, libc++ and
# lld where it links them, GoogleTest (built from its sources, or the prebuilt one of
# its architecture), the log library of its architecture, the emulator it runs the
# tests under, libabigail for the ABI check, LLVM's archiver for clang's link-time
# optimisation, pkg-config for the installed-package test, and Python, gdb and LLDB
# for the debugger command's. A list that loses one
# fails here even on a machine that has the package.
#   cmake -DSOURCE_DIR=... -P check_package_lists.cmake
include(${CMAKE_CURRENT_LIST_DIR}/presets.cmake)

foreach(configuration default checked asan tsan libcxx lto lto-libcxx i386 arm64 arm64-libcxx
                      armhf valgrind own-log fuzz)
  execute_process(COMMAND bash ${SOURCE_DIR}/scripts/test.sh --packages ${configuration}
                  RESULT_VARIABLE status OUTPUT_VARIABLE listed)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_package_lists: --packages ${configuration} failed")
  endif()
  string(REPLACE "\n" ";" listed "${listed}")

  foreach(key CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS CMAKE_SHARED_LINKER_FLAGS VELKOR_GTEST_FROM_SOURCE
              VELKOR_ABI_CHECK CMAKE_CROSSCOMPILING_EMULATOR CMAKE_INTERPROCEDURAL_OPTIMIZATION
              VELKOR_BUILD_TESTS toolchainFile)
    velkor_preset_setting(${configuration} ${key} ${key})
  endforeach()
  # A toolchain file's own settings count as the preset's.
  set(toolchain "")
  set(architecture "")
  if(toolchainFile)
    string(REPLACE "\${sourceDir}" "${SOURCE_DIR}" toolchainFile "${toolchainFile}")
    file(READ "${toolchainFile}" toolchain)
    string(REGEX MATCH "set\\(CMAKE_CXX_COMPILER ([^)]+)\\)" ignored "${toolchain}")
    set(CMAKE_CXX_COMPILER "${CMAKE_MATCH_1}")
    string(REGEX MATCH "CMAKE_LIBRARY_ARCHITECTURE ([a-z0-9_]+)-linux" ignored "${toolchain}")
    set(architecture "${CMAKE_MATCH_1}")
    if(toolchain MATCHES "CMAKE_CXX_COMPILER_TARGET aarch64")
      set(architecture aarch64)
    endif()
  endif()
  set(everything "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${toolchain}")

  set(needed android-liblog-dev)
  set(suffix "")
  if(CMAKE_CXX_COMPILER MATCHES "^(aarch64|arm|i686)-linux-gnu(eabihf)?-g\\+\\+$")
    list(APPEND needed g++-${CMAKE_MATCH_1}-linux-gnu${CMAKE_MATCH_2})
  endif()
  if(toolchainFile)
    if(CMAKE_CXX_COMPILER MATCHES "^aarch64")
      set(suffix :arm64)
    elseif(CMAKE_CXX_COMPILER MATCHES "^arm-")
      set(suffix :armhf)
    elseif(CMAKE_CXX_COMPILER MATCHES "^i686")
      set(suffix :i386)
    elseif(architecture STREQUAL "aarch64")
      set(suffix :arm64)
      # clang links the arm64 glibc and start files of g++'s cross packages.
      list(APPEND needed g++-aarch64-linux-gnu)
    endif()
    set(needed android-liblog-dev${suffix})
    if(CMAKE_CXX_COMPILER MATCHES "^(aarch64|arm|i686)-linux-gnu(eabihf)?-g\\+\\+$")
      list(APPEND needed g++-${CMAKE_MATCH_1}-linux-gnu${CMAKE_MATCH_2})
    elseif(architecture STREQUAL "aarch64")
      list(APPEND needed g++-aarch64-linux-gnu)
    endif()
  endif()
  if(CMAKE_CXX_COMPILER MATCHES "clang\\+\\+-16")
    list(APPEND needed clang-16)
  elseif(CMAKE_CXX_COMPILER STREQUAL "clang++")
    list(APPEND needed clang)
  endif()
  if(everything MATCHES "-stdlib=libc\\+\\+" AND NOT toolchainFile)
    list(APPEND needed libc++-16-dev libc++abi-16-dev)
  endif()
  if(everything MATCHES "lld-16")
    list(APPEND needed lld-16)
  endif()
  if(everything MATCHES "fuzzer")
    list(APPEND needed libclang-rt-14-dev)
  endif()
  if(NOT VELKOR_BUILD_TESTS STREQUAL "OFF")
    if(VELKOR_GTEST_FROM_SOURCE)
      list(APPEND needed googletest)
    else()
      list(APPEND needed libgtest-dev${suffix})
    endif()
  endif()
  if(VELKOR_ABI_CHECK)
    list(APPEND needed abigail-tools)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "^valgrind" OR toolchain MATCHES "EMULATOR valgrind")
    list(APPEND needed valgrind)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "^qemu" OR toolchain MATCHES "EMULATOR qemu")
    list(APPEND needed qemu-user)
  endif()
  if(CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER MATCHES "clang")
    list(APPEND needed llvm-16)
  endif()
  # The installed-package test runs in native builds without a sanitizer.
  if(NOT toolchainFile AND NOT everything MATCHES "-fsanitize" AND NOT CMAKE_CROSSCOMPILING_EMULATOR
     AND NOT VELKOR_BUILD_TESTS STREQUAL "OFF")
    list(APPEND needed pkg-config)
  endif()
  # The debugger tests, wherever tests are built: Python, LLDB with its Python module,
  # and gdb, gdb-multiarch for a foreign processor under qemu.
  if(NOT VELKOR_BUILD_TESTS STREQUAL "OFF")
    list(APPEND needed python3 lldb-16 python3-lldb-16)
    if(toolchain MATCHES "EMULATOR qemu")
      list(APPEND needed gdb-multiarch)
    else()
      list(APPEND needed gdb)
    endif()
  endif()
  foreach(package IN LISTS needed)
    if(NOT package IN_LIST listed)
      message(FATAL_ERROR "check_package_lists: ${configuration} needs ${package} (its preset's "
                          "settings use it), which scripts/test.sh --packages ${configuration} "
                          "does not list:\n${listed}")
    endif()
  endforeach()
endforeach()
message(STATUS "check_package_lists: each configuration lists what its settings need")
