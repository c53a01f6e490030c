# SPDX-License-Identifier: Apache-2.0
# Cross build for arm64 with the Android toolchain pair as Debian 12 has it: clang 16,
# libc++ 16 and lld 16. The arm64 libc++ comes unpacked from Debian's packages
# (scripts/test.sh arm64-libcxx fetches it into build/sysroots/arm64-libcxx), glibc
# and the log library from the arm64 multiarch packages. Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

get_filename_component(velkor_libcxx
  "${CMAKE_CURRENT_LIST_DIR}/../../build/sysroots/arm64-libcxx/usr/lib/llvm-16" ABSOLUTE)
if(NOT EXISTS "${velkor_libcxx}/include/c++/v1/string")
  message(FATAL_ERROR "velkor: libc++ 16 for arm64 is missing under ${velkor_libcxx}; "
                      "scripts/test.sh arm64-libcxx fetches it")
endif()
# Headers and libraries both from the unpacked packages; -stdlib=libc++ only where it
# is used, at the link.
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${velkor_libcxx}/include/c++/v1 -Wno-unused-command-line-argument")
set(velkor_link "-stdlib=libc++ -fuse-ld=lld --ld-path=ld.lld-16 -L${velkor_libcxx}/lib")
string(APPEND velkor_link " -Wl,-rpath,${velkor_libcxx}/lib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${velkor_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${velkor_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${velkor_link}")
# No binfmt here: tests run under qemu, called explicitly.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
