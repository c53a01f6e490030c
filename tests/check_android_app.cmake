# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# The Android example's native part (examples/android/app/src/main/cpp), built on this
# host as Gradle would configure it, with the variables the NDK's toolchain file sets
# for each ABI, and loaded as System.loadLibrary loads it. What this cannot show: the
# Gradle build, the APK's packaging, a device.
# The builds use the whole toolchain of the build that runs this: its toolchain file
# (TOOLCHAIN_FILE), compiler, flags and linker flags (LINKER_FLAGS), and run the
# loader through its emulator (EMULATOR). One more build runs velkor's Android
# branches with the variables the NDK's toolchain file sets (android_like_toolchain.cmake).
# BUILT_ABI is the Android ABI of the processor the toolchain builds for: the one
# ABI this run really builds and runs.
#   cmake -DPROJECT_DIR=... -DWORK_DIR=... -DCXX=... -DCXX_FLAGS=... -DREADELF=...
#         [-DTOOLCHAIN_FILE=...] [-DLINKER_FLAGS=...] [-DEMULATOR=...]
#         -DNM=... -DLOADER=... -DBUILT_ABI=... -P check_android_app.cmake
foreach(var PROJECT_DIR WORK_DIR CXX READELF NM LOADER BUILT_ABI)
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

set(app ${PROJECT_DIR}/examples/android/app)

# The Kotlin side reaches the native function by its JNI name: Java_, the package
# and class of the declaration ('.' as '_', '_' as "_1"), and the method's name.
file(READ ${app}/src/main/java/com/example/velkor/MainActivity.kt kotlin)
file(READ ${app}/src/main/cpp/app.cpp native)
string(REGEX MATCH "\npackage ([A-Za-z0-9_.]+)" ignored "${kotlin}")
set(package "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nclass ([A-Za-z0-9_]+)" ignored "${kotlin}")
set(class "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "external fun [A-Za-z0-9_]+" methods "${kotlin}")
if(package STREQUAL "" OR class STREQUAL "" OR NOT methods)
  message(FATAL_ERROR "check_android_app: no package, class or external fun in MainActivity.kt")
endif()
foreach(method IN LISTS methods)
  string(REPLACE "external fun " "" method "${method}")
  set(jni "${package}.${class}.${method}")
  string(REPLACE "_" "_1" jni "${jni}")
  string(REPLACE "." "_" jni "Java_${jni}")
  if(NOT native MATCHES "JNIEXPORT [a-z]+ JNICALL ${jni}\\(")
    message(FATAL_ERROR "check_android_app: app.cpp defines no ${jni} for ${package}.${class}.${method}")
  endif()
endforeach()

# The versions the sample names. An NDK of r27 or later, whose libc++_shared.so is
# aligned for 16 KB pages, with the app's own libraries aligned too (asked for in
# r27, unasked from r28 on); a Gradle that the plugin's version accepts.
file(READ ${app}/build.gradle.kts gradle)
if(NOT gradle MATCHES "\n    ndkVersion = \"([0-9]+)\\.[0-9]+\\.[0-9]+\"\n")
  message(FATAL_ERROR "check_android_app: app/build.gradle.kts names no ndkVersion")
endif()
set(ndk_major ${CMAKE_MATCH_1})
if(ndk_major LESS 27)
  message(FATAL_ERROR "check_android_app: NDK r${ndk_major}'s libc++_shared.so is aligned for "
                      "4 KB pages only; name r27 or later")
endif()
if(ndk_major EQUAL 27 AND NOT gradle MATCHES "\"-DANDROID_SUPPORT_FLEXIBLE_PAGE_SIZES=ON\"")
  message(FATAL_ERROR "check_android_app: with NDK r27, the app's libraries need "
                      "-DANDROID_SUPPORT_FLEXIBLE_PAGE_SIZES=ON")
endif()
file(READ ${PROJECT_DIR}/examples/android/build.gradle.kts root_gradle)
file(READ ${PROJECT_DIR}/examples/android/gradle/wrapper/gradle-wrapper.properties wrapper)
if(NOT root_gradle MATCHES "id\\(\"com.android.application\"\\) version \"([0-9]+\\.[0-9]+)\\.[0-9]+\""
   )
  message(FATAL_ERROR "check_android_app: build.gradle.kts names no version of the plugin")
endif()
set(plugin ${CMAKE_MATCH_1})
if(NOT wrapper MATCHES "distributions/gradle-([0-9]+\\.[0-9]+)(\\.[0-9]+)?-bin\\.zip")
  message(FATAL_ERROR "check_android_app: gradle-wrapper.properties names no Gradle")
endif()
set(gradle_version ${CMAKE_MATCH_1})
# The least Gradle each version of the plugin takes, from the plugin's release notes.
set(least_gradle 8.0=8.0 8.1=8.0 8.2=8.2 8.3=8.4 8.4=8.6 8.5=8.7 8.6=8.7 8.7=8.9)
list(FILTER least_gradle INCLUDE REGEX "^${plugin}=")
if(NOT least_gradle)
  message(FATAL_ERROR "check_android_app: the plugin's version ${plugin} is new to this test: "
                      "add the least Gradle it takes")
endif()
string(REGEX REPLACE "^.*=" "" least_gradle "${least_gradle}")
if(gradle_version VERSION_LESS least_gradle)
  message(FATAL_ERROR "check_android_app: the plugin ${plugin} needs Gradle ${least_gradle}, the "
                      "wrapper names ${gradle_version}")
endif()
if(NOT root_gradle MATCHES "plugin ${plugin} needs Gradle ${least_gradle} or later")
  message(FATAL_ERROR "check_android_app: build.gradle.kts does not say which Gradle the "
                      "plugin ${plugin} needs")
endif()

# The ABIs the app is built for, as its Gradle file lists them: each is built here.
string(REGEX MATCH "abiFilters \\+= listOf\\(([^)]*)\\)" ignored "${gradle}")
string(REGEX MATCHALL "[a-z0-9_-]+" abis "${CMAKE_MATCH_1}")
if(NOT abis)
  message(FATAL_ERROR "check_android_app: no abiFilters in app/build.gradle.kts")
endif()
# Every ABI built below has this toolchain's processor, whatever its name: the app
# lists this one (the test runs only where it does), and each one it lists must be
# some configuration's. Those of scripts/test.sh that can run this test (all but a
# sanitizer's or a memory checker's), each with its preset's processor (its
# toolchain file's, or this host's).
if(NOT BUILT_ABI IN_LIST abis)
  message(FATAL_ERROR "check_android_app: this configuration builds and runs ${BUILT_ABI}, "
                      "which abiFilters (${abis}) does not list")
endif()
set(SOURCE_DIR ${PROJECT_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/presets.cmake)
file(READ ${PROJECT_DIR}/scripts/test.sh test_script)
string(REGEX MATCH "all_configurations=\\(([^)]*)\\)" ignored "${test_script}")
string(REGEX MATCHALL "[a-z0-9-]+" configurations "${CMAKE_MATCH_1}")
set(run_abis "")
cmake_host_system_information(RESULT host_processor QUERY OS_PLATFORM)
foreach(configuration IN LISTS configurations)
  if(configuration STREQUAL "lint" OR configuration STREQUAL "benchmarks")
    continue()  # no preset of their own: they build other presets, and no app
  endif()
  velkor_preset_setting(${configuration} VELKOR_BUILD_TESTS tests)
  velkor_preset_setting(${configuration} CMAKE_CXX_FLAGS flags)
  velkor_preset_setting(${configuration} CMAKE_CROSSCOMPILING_EMULATOR emulator)
  velkor_preset_setting(${configuration} toolchainFile toolchain_file)
  if(tests STREQUAL "OFF" OR flags MATCHES "-fsanitize" OR (emulator AND NOT toolchain_file))
    continue()
  endif()
  set(processor ${host_processor})
  if(toolchain_file)
    string(REPLACE "\${sourceDir}" "${PROJECT_DIR}" toolchain_file "${toolchain_file}")
    file(READ ${toolchain_file} toolchain)
    string(REGEX MATCH "set\\(CMAKE_SYSTEM_PROCESSOR ([^)]+)\\)" ignored "${toolchain}")
    set(processor ${CMAKE_MATCH_1})
  endif()
  if(processor MATCHES "^(x86_64|AMD64|amd64)$")
    list(APPEND run_abis x86_64)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    list(APPEND run_abis arm64-v8a)
  elseif(processor MATCHES "^arm")
    list(APPEND run_abis armeabi-v7a)
  elseif(processor MATCHES "^(i[3-6]86|x86)$")
    list(APPEND run_abis x86)
  endif()
endforeach()
foreach(abi IN LISTS abis)
  if(NOT abi IN_LIST run_abis)
    message(FATAL_ERROR "check_android_app: abiFilters lists ${abi}, which no configuration of "
                        "scripts/test.sh builds and runs (they run: ${run_abis})")
  endif()
endforeach()

set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

# Each build: the ABI's settings, Gradle's build type, any further option; whether
# velkor is the checked library there (a Debug build is, unless the app says no).
set(builds "")
foreach(abi IN LISTS abis)
  list(APPEND builds "${abi}|Release||unchecked")
endforeach()
list(APPEND builds "x86_64|Debug||checked" "x86_64|Debug|-DVELKOR_CHECKED=OFF|unchecked")
foreach(settings IN LISTS builds)
  string(REPLACE "|" ";" settings "${settings}")
  list(GET settings 0 abi)
  list(GET settings 1 type)
  list(GET settings 2 option)
  list(GET settings 3 checked)
  set(build ${WORK_DIR}/${abi}-${type}${option})
  run(${CMAKE_COMMAND} -S ${app}/src/main/cpp -B ${build} ${toolchain}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_BUILD_TYPE=${type}
      "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}" "-DCMAKE_MODULE_LINKER_FLAGS=${LINKER_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
      -DANDROID_ABI=${abi} -DANDROID_PLATFORM=android-24 -DANDROID_STL=c++_shared
      -DVELKOR_SOURCE_DIR=${PROJECT_DIR} ${option})
  if(checked STREQUAL "checked" AND NOT output MATCHES "velkor: the checked library[^\n]*a Debug build")
    message(FATAL_ERROR "check_android_app: ${abi} ${type}: configuring does not say the library "
                        "is checked:\n${output}")
  endif()
  if(checked STREQUAL "unchecked" AND output MATCHES "velkor: the checked library")
    message(FATAL_ERROR "check_android_app: ${abi} ${type} ${option}: configuring says the "
                        "library is checked:\n${output}")
  endif()
  run(${CMAKE_COMMAND} --build ${build} --parallel 4)
  run(${NM} ${build}/velkor/libvelkor.so)
  if(checked STREQUAL "checked" AND NOT output MATCHES "velkor8internal7checked")
    message(FATAL_ERROR "check_android_app: ${abi} ${type}: the library has no checks")
  elseif(checked STREQUAL "unchecked" AND output MATCHES "velkor8internal7checked")
    message(FATAL_ERROR "check_android_app: ${abi} ${type} ${option}: the library has the checks")
  endif()
  # What the APK's lib/<ABI>/ holds besides libc++_shared.so: the app's library and
  # velkor's, which it needs.
  foreach(library libapp.so velkor/libvelkor.so)
    if(NOT EXISTS ${build}/${library})
      message(FATAL_ERROR "check_android_app: ${abi}: ${library} was not built")
    endif()
  endforeach()
  # Aligned for 16 KB pages where the processor is 64-bit (the ABI's setting only
  # names the folder here).
  if(BUILT_ABI MATCHES "64")
    set(aligned ON)
  else()
    set(aligned OFF)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DREADELF=${READELF} -DALIGNED=${aligned}
                          -DLIBRARIES=${build}/libapp.so -P ${CMAKE_CURRENT_LIST_DIR}/check_page_alignment.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_android_app: ${abi}: ${output}")
  endif()
  run(${READELF} -d ${build}/libapp.so)
  # A Linux build here, so the soname has its version (an Android build's has none,
  # below).
  if(NOT output MATCHES "NEEDED[^\n]*\\[libvelkor\\.so\\.[0-9.]+\\]")
    message(FATAL_ERROR "check_android_app: ${abi}: libapp.so does not need libvelkor.so:\n${output}")
  endif()
  run(${EMULATOR} ${LOADER} ${build}/libapp.so)
  if(NOT output MATCHES "hello from the app's provider, /data/app/lib\n")
    message(FATAL_ERROR "check_android_app: ${abi}: the loaded library said:\n${output}")
  endif()
  # JNI calls from two threads at once, on the checked library: the example keeps the
  # rules (nothing stops), its library is kept loaded (no warning), and it holds its
  # instance and provider.
  if(checked STREQUAL "checked")
    run(${EMULATOR} ${LOADER} ${build}/libapp.so 2 10000)
    if(NOT output MATCHES "calls: 20000, different: 0, warnings: 0, instances: [12], providers: [12]\n")
      message(FATAL_ERROR "check_android_app: ${abi} ${type}: two threads' calls:\n${output}")
    endif()
  endif()
endforeach()
# velkor's Android branches, on this host's compiler: the NDK's variables set, the
# log library found in the sysroot alone (no host folder), named by -llog alone in the
# pkg-config file, and the library loaded as on a device, where liblog is the
# system's. A sysroot without the log library stops the configure, naming the NDK.
# It needs the host's log library (LOG_LIBRARY_DIR, LOG_INCLUDE_DIR) to lay down as
# the sysroot's.
if(NOT TOOLCHAIN_FILE AND (LOG_LIBRARY_DIR STREQUAL "" OR LOG_INCLUDE_DIR STREQUAL ""))
  message(STATUS "check_android_app: no host log library to lay down as the NDK's: the build "
                 "with the NDK's variables is not run")
elseif(NOT TOOLCHAIN_FILE)
  set(sysroot ${WORK_DIR}/sysroot)
  file(MAKE_DIRECTORY ${sysroot}/usr/lib ${sysroot}/usr/include)
  file(COPY ${LOG_INCLUDE_DIR}/android DESTINATION ${sysroot}/usr/include)
  file(GLOB log_files ${LOG_LIBRARY_DIR}/liblog.so*)
  file(COPY ${log_files} DESTINATION ${sysroot}/usr/lib)
  set(build ${WORK_DIR}/android-variables)
  run(${CMAKE_COMMAND} -S ${app}/src/main/cpp -B ${build}
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/android_like_toolchain.cmake
      -DVELKOR_TEST_SYSROOT=${sysroot} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=Release
      # The NDK's linker finds the sysroot's libraries by itself; this host's needs
      # telling, for what links libvelkor.so (velkor-path).
      "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS} -Wl,-rpath-link,${sysroot}/usr/lib"
      -DANDROID_STL=c++_shared -DVELKOR_SOURCE_DIR=${PROJECT_DIR})
  file(READ ${build}/CMakeCache.txt cache)
  if(NOT cache MATCHES "VELKOR_ANDROID_LOG_LIBRARY:FILEPATH=${sysroot}/usr/lib/liblog.so\n")
    message(FATAL_ERROR "check_android_app: with the NDK's variables, the log library is not "
                        "the sysroot's:\n${cache}")
  endif()
  file(READ ${build}/velkor/velkor-android-log.pc pc)
  if(NOT pc MATCHES "\nLibs: -llog\n" OR NOT pc MATCHES "\nCflags: *\n")
    message(FATAL_ERROR "check_android_app: with the NDK's variables, velkor-android-log.pc:\n${pc}")
  endif()
  run(${CMAKE_COMMAND} --build ${build} --parallel 4)
  run(${READELF} -d ${build}/velkor/libvelkor.so)
  if(output MATCHES "R(UN)?PATH")
    message(FATAL_ERROR "check_android_app: with the NDK's variables, libvelkor.so has a run "
                        "path:\n${output}")
  endif()
  # Android's convention: the library is the file libvelkor.so, its soname unversioned,
  # and that name is what the app needs.
  if(NOT output MATCHES "SONAME[^\n]*\\[libvelkor\\.so\\]" OR IS_SYMLINK ${build}/velkor/libvelkor.so)
    message(FATAL_ERROR "check_android_app: with the NDK's variables, libvelkor.so is not an "
                        "unversioned file of that soname:\n${output}")
  endif()
  file(GLOB versioned ${build}/velkor/libvelkor.so.*)
  run(${READELF} -d ${build}/libapp.so)
  if(versioned OR NOT output MATCHES "NEEDED[^\n]*\\[libvelkor\\.so\\]")
    message(FATAL_ERROR "check_android_app: with the NDK's variables, a versioned library "
                        "(${versioned}) or libapp.so needs another name:\n${output}")
  endif()
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${sysroot}/usr/lib ${LOADER} ${build}/libapp.so)
  if(NOT output MATCHES "hello from the app's provider, /data/app/lib\n")
    message(FATAL_ERROR "check_android_app: with the NDK's variables, the loaded library "
                        "said:\n${output}")
  endif()
  # Android writes to liblog: velkor's own writer is refused there.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${app}/src/main/cpp -B ${WORK_DIR}/android-own-log
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/android_like_toolchain.cmake
            -DVELKOR_TEST_SYSROOT=${sysroot} -DCMAKE_CXX_COMPILER=${CXX}
            -DANDROID_STL=c++_shared -DVELKOR_SOURCE_DIR=${PROJECT_DIR} -DVELKOR_USE_OWN_LOG_WRITER=ON
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(status EQUAL 0 OR NOT flat MATCHES "VELKOR_USE_OWN_LOG_WRITER is for hosts; on Android velkor writes to the NDK's liblog")
    message(FATAL_ERROR "check_android_app: VELKOR_USE_OWN_LOG_WRITER taken on Android "
                        "(status ${status}):\n${output}")
  endif()
  file(REMOVE_RECURSE ${sysroot}-empty)
  file(MAKE_DIRECTORY ${sysroot}-empty/usr/lib ${sysroot}-empty/usr/include)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${app}/src/main/cpp -B ${WORK_DIR}/android-no-log
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/android_like_toolchain.cmake
            -DVELKOR_TEST_SYSROOT=${sysroot}-empty -DCMAKE_CXX_COMPILER=${CXX}
            -DANDROID_STL=c++_shared -DVELKOR_SOURCE_DIR=${PROJECT_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(status EQUAL 0 OR NOT flat MATCHES "the NDK's log library \\(liblog, <android/log.h>\\) was not found")
    message(FATAL_ERROR "check_android_app: a sysroot without liblog (status ${status}):\n${output}")
  endif()
endif()

message(STATUS "check_android_app: the app's native part builds, needs libvelkor.so and works "
               "when loaded, for each ABI's settings")
