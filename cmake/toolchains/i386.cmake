# SPDX-License-Identifier: Apache-2.0
# Cross build for i386 with Debian's i686-linux-gnu toolchain, against the
# multiarch packages of that architecture (dpkg --add-architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# find_library and find_package look in this architecture's multiarch
# directories (/usr/lib/<triplet>).
