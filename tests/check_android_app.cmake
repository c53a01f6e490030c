# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# The Android example's native part (examples/android/app/src/main/cpp), built on this
# host as Gradle would configure it, with the variables the NDK's toolchain file sets
# for each ABI, and loaded as System.loadLibrary loads it. What this cannot show: the
# Gradle build, the APK's packaging, a device.
#   cmake -DPROJECT_DIR=... -DWORK_DIR=... -DCXX=... -DCXX_FLAGS=... -DREADELF=...
#         -DLOADER=... -P check_android_app.cmake
foreach(var PROJECT_DIR WORK_DIR CXX READELF LOADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_android_app: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "check_android_app: failed (${status}): ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

foreach(abi arm64-v8a x86_64)
  set(build ${WORK_DIR}/${abi})
  run(${CMAKE_COMMAND} -S ${PROJECT_DIR}/examples/android/app/src/main/cpp -B ${build}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_BUILD_TYPE=Release
      -DANDROID_ABI=${abi} -DANDROID_PLATFORM=android-24 -DANDROID_STL=c++_shared
      -DVELKOR_SOURCE_DIR=${PROJECT_DIR})
  run(${CMAKE_COMMAND} --build ${build} --parallel 4)
  # What the APK's lib/<ABI>/ holds besides libc++_shared.so: the app's library and
  # velkor's, which it needs.
  foreach(library libapp.so velkor/libvelkor.so)
    if(NOT EXISTS ${build}/${library})
      message(FATAL_ERROR "check_android_app: ${abi}: ${library} was not built")
    endif()
  endforeach()
  run(${READELF} -d ${build}/libapp.so)
  if(NOT output MATCHES "NEEDED[^\n]*\\[libvelkor\\.so\\]")
    message(FATAL_ERROR "check_android_app: ${abi}: libapp.so does not need libvelkor.so:\n${output}")
  endif()
  run(${LOADER} ${build}/libapp.so)
  if(NOT output MATCHES "hello from the app's provider, /data/app/lib\n")
    message(FATAL_ERROR "check_android_app: ${abi}: the loaded library said:\n${output}")
  endif()
endforeach()
message(STATUS "check_android_app: the app's native part builds, needs libvelkor.so and works "
               "when loaded, for each ABI's settings")
