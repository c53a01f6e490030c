# SPDX-License-Identifier: Apache-2.0
# Finds the Android log library and defines the imported target velkor::android_log:
# its header and library. On Android it is the NDK's liblog; on a Debian host, the
# package android-liblog-dev, whose header and library sit in an `android` subfolder
# of the usual directories. Part of the installed package too, so that a consumer
# finds the log library of its own toolchain when it configures, wherever velkor
# was built.
#
# Where VELKOR_ANDROID_LOG_OPTIONAL is set (velkor's own build, which then writes the
# lines itself), a host without the library defines no target instead of stopping.
#
# Sets VELKOR_ANDROID_LOG_DIR, the library's folder, and VELKOR_ANDROID_LOG_RPATH, that
# folder where the loader would not search it by itself (else empty). The target is
# global, so that a project that adds velkor as a subdirectory sees it too. In a build
# tree CMake gives whatever links the target a run path to the library's folder; an
# installed program needs that folder in its INSTALL_RPATH (VELKOR_ANDROID_LOG_RPATH).

if(TARGET velkor::android_log)
  return()
endif()

if(ANDROID)
  find_library(VELKOR_ANDROID_LOG_LIBRARY NAMES log)
  find_path(VELKOR_ANDROID_LOG_INCLUDE_DIR android/log.h)
else()
  find_library(VELKOR_ANDROID_LOG_LIBRARY NAMES log PATH_SUFFIXES android)
  find_path(VELKOR_ANDROID_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
endif()

if(NOT VELKOR_ANDROID_LOG_LIBRARY OR NOT VELKOR_ANDROID_LOG_INCLUDE_DIR)
  if(VELKOR_ANDROID_LOG_OPTIONAL AND NOT ANDROID)
    # velkor's own build, which writes the lines itself instead.
    return()
  elseif(ANDROID)
    message(FATAL_ERROR "velkor: the NDK's log library (liblog, <android/log.h>) was not found; "
                        "check the NDK toolchain file.")
  else()
    message(FATAL_ERROR "velkor: the Android log library was not found "
                        "(library: ${VELKOR_ANDROID_LOG_LIBRARY}, header: ${VELKOR_ANDROID_LOG_INCLUDE_DIR}). "
                        "Install the Debian package android-liblog-dev: apt-get install -y android-liblog-dev")
  endif()
endif()

add_library(velkor::android_log UNKNOWN IMPORTED GLOBAL)
set_target_properties(velkor::android_log PROPERTIES
  IMPORTED_LOCATION "${VELKOR_ANDROID_LOG_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${VELKOR_ANDROID_LOG_INCLUDE_DIR}")
get_filename_component(VELKOR_ANDROID_LOG_DIR "${VELKOR_ANDROID_LOG_LIBRARY}" DIRECTORY)
set(VELKOR_ANDROID_LOG_RPATH "")
if(NOT ANDROID AND NOT VELKOR_ANDROID_LOG_DIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES
   AND NOT VELKOR_ANDROID_LOG_DIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
  set(VELKOR_ANDROID_LOG_RPATH "${VELKOR_ANDROID_LOG_DIR}")
endif()
