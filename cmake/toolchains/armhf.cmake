# SPDX-License-Identifier: Apache-2.0
# Cross build for armhf with Debian's arm-linux-gnueabihf toolchain, against the
# multiarch packages of that architecture (dpkg --add-architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# find_library and find_package look in this architecture's multiarch
# directories (/usr/lib/<triplet>).
# No binfmt here: tests run under qemu, called explicitly.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
