# SPDX-License-Identifier: Apache-2.0
# Finds the Android log library and defines the imported target velkor::android_log.
# On Android it is the NDK's liblog; on a Debian host, the package android-liblog-dev,
# whose header and library sit in an `android` subfolder of the usual directories.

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
  if(ANDROID)
    message(FATAL_ERROR "velkor: the NDK's log library (liblog, <android/log.h>) was not found; "
                        "check the NDK toolchain file.")
  else()
    message(FATAL_ERROR "velkor: the Android log library was not found "
                        "(library: ${VELKOR_ANDROID_LOG_LIBRARY}, header: ${VELKOR_ANDROID_LOG_INCLUDE_DIR}). "
                        "Install the Debian package android-liblog-dev: apt-get install -y android-liblog-dev")
  endif()
endif()

add_library(velkor::android_log UNKNOWN IMPORTED)
set_target_properties(velkor::android_log PROPERTIES
  IMPORTED_LOCATION "${VELKOR_ANDROID_LOG_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${VELKOR_ANDROID_LOG_INCLUDE_DIR}")
get_filename_component(VELKOR_ANDROID_LOG_DIR "${VELKOR_ANDROID_LOG_LIBRARY}" DIRECTORY)
