# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Configuring the project as people do: with tests and no GoogleTest, configuration
# stops and names the package and the option; the release preset's settings build
# the library, velkor-path and its manual page and need no GoogleTest at all.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... "-DPRESETS=..." -P check_configure.cmake
foreach(var SOURCE_DIR WORK_DIR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_configure: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/no-gtest -DCMAKE_CXX_COMPILER=${CXX}
          -DVELKOR_BUILD_EXAMPLES=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(status EQUAL 0 OR NOT flat MATCHES "apt-get install -y libgtest-dev libgmock-dev"
   OR NOT flat MATCHES "-DVELKOR_BUILD_TESTS=OFF")
  message(FATAL_ERROR "check_configure: without GoogleTest (status ${status}):\n${output}")
endif()

# The release preset's settings, in a folder of this test's own.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/release -DCMAKE_CXX_COMPILER=${CXX}
          -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_EXAMPLES=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_configure: the release settings do not configure:\n${output}")
endif()
# g++ with libstdc++ lays the kind names down as constant data, and configuring does
# not claim otherwise. (clang with libstdc++, as here without -stdlib=libc++, cannot.)
get_filename_component(compiler_name "${CXX}" NAME)
if(compiler_name MATCHES "^g\\+\\+" AND output MATCHES "built by the library's first initialiser")
  message(FATAL_ERROR "check_configure: configuring says the names are made by an "
                      "initialiser:\n${output}")
endif()
# A check of the kind names' form that fails, as one does on every toolchain but
# one, is followed by what was chosen and that the failure is expected.
if(output MATCHES "Performing Test VELKOR_KIND_NAMES_IMAGE - Failed" AND
   NOT output MATCHES "\n-- velkor: [^\n]*the kind names [^\n]*failing above (is|are) expected")
  message(FATAL_ERROR "check_configure: a failed check of the kind names' form is not said to "
                      "be expected:\n${output}")
endif()
if(output MATCHES "Performing Test VELKOR_LINKER_FOLDS_CODE - Failed" AND
   NOT output MATCHES "\n-- velkor: this linker folds no identical code [^\n]* is expected")
  message(FATAL_ERROR "check_configure: a failed check of the linker's folding is not said to "
                      "be expected:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/release --parallel 4
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_configure: the release settings do not build:\n${output}")
endif()
foreach(item libvelkor.so velkor-path velkor-path.1 include/velkor/version.h)
  if(NOT EXISTS ${WORK_DIR}/release/${item})
    message(FATAL_ERROR "check_configure: the release build lacks ${item}")
  endif()
endforeach()
# Unless asked for, the library is the unchecked one.
execute_process(COMMAND nm ${WORK_DIR}/release/libvelkor.so OUTPUT_VARIABLE symbols)
if(symbols MATCHES "velkor8internal7checked")
  message(FATAL_ERROR "check_configure: configured without VELKOR_CHECKED, the library has "
                      "the checks")
endif()
file(GLOB_RECURSE tests ${WORK_DIR}/release/*_test)
if(tests)
  message(FATAL_ERROR "check_configure: the release build made tests: ${tests}")
endif()
# The presets the scripts and the README configure use every variable they set (CMake
# would warn "Manually-specified variables were not used" on every run).
foreach(preset IN LISTS PRESETS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset ${preset} -B ${WORK_DIR}/preset-${preset}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR output MATCHES "not used by the project")
    message(FATAL_ERROR "check_configure: the ${preset} preset (status ${status}):\n${output}")
  endif()
  set(preset_output_${preset} "${output}")
endforeach()
# The checked build, installed as release is: the library and the command, checked,
# and no test built or needed. Configuring says it is the checked library, and why.
if("release-checked" IN_LIST PRESETS)
  set(build ${WORK_DIR}/preset-release-checked)
  if(NOT preset_output_release-checked MATCHES "velkor: the checked library, which stops at a broken calling rule \\(VELKOR_CHECKED=ON\\)")
    message(FATAL_ERROR "check_configure: the release-checked preset's configure does not say "
                        "it is checked:\n${preset_output_release-checked}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel 4
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_configure: the release-checked preset does not build:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/checked-prefix
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB_RECURSE library ${WORK_DIR}/checked-prefix/*/libvelkor.so)
  file(GLOB_RECURSE tests ${build}/*_test ${build}/tests/velkor_tests)
  if(NOT status EQUAL 0 OR NOT library OR tests)
    message(FATAL_ERROR "check_configure: release-checked installs no library, or builds tests "
                        "(${tests}):\n${output}")
  endif()
  execute_process(COMMAND nm ${library} OUTPUT_VARIABLE symbols)
  if(NOT symbols MATCHES "velkor8internal7checked")
    message(FATAL_ERROR "check_configure: the library release-checked installs has no checks")
  endif()
endif()
message(STATUS "check_configure: GoogleTest missing is named; the release build needs none; "
               "the presets ${PRESETS} configure cleanly")
