# SPDX-License-Identifier: Apache-2.0
# Cross build for arm64 with Debian's aarch64-linux-gnu toolchain, against the
# multiarch packages of that architecture (dpkg --add-architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# find_library and find_package look in this architecture's multiarch
# directories (/usr/lib/<triplet>).
# No binfmt here: tests run under qemu, called explicitly.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
