# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# scripts/test.sh as people call it: --help builds nothing, an unknown configuration
# is refused before anything is installed or built, and each configuration asks only
# for what it needs.
#   cmake -DSCRIPT=.../scripts/test.sh -DSOURCE_DIR=... -P check_test_script.cmake
function(run_script out_status out_stdout out_stderr)
  execute_process(COMMAND bash ${SCRIPT} ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${out_status} ${status} PARENT_SCOPE)
  set(${out_stdout} "${stdout}" PARENT_SCOPE)
  set(${out_stderr} "${stderr}" PARENT_SCOPE)
endfunction()
function(fail)
  string(CONCAT message ${ARGN})
  message(FATAL_ERROR "check_test_script: ${message}")
endfunction()

run_script(status stdout stderr --help)
if(NOT status EQUAL 0 OR NOT stdout MATCHES "^Usage: scripts/test.sh" OR NOT stdout MATCHES "arm64")
  fail("--help: status ${status}, output:\n${stdout}${stderr}")
endif()

set(log ${SOURCE_DIR}/build/logs/no-such-configuration.log)
file(REMOVE ${log})
run_script(status stdout stderr default no-such-configuration)
if(NOT status EQUAL 2 OR NOT stderr MATCHES "unknown configuration 'no-such-configuration'"
   OR EXISTS ${log} OR stdout MATCHES "== default")
  fail("an unknown configuration: status ${status}, output:\n${stdout}${stderr}")
endif()

run_script(status stdout stderr --packages default)
if(NOT status EQUAL 0 OR NOT stdout MATCHES "libgtest-dev")
  fail("--packages default: status ${status}, output:\n${stdout}${stderr}")
endif()
if(stdout MATCHES "architecture:|qemu|linux-gnu|:arm|:i386|clang|valgrind")
  fail("default asks for what other configurations need:\n${stdout}")
endif()
run_script(status stdout stderr --packages arm64)
if(NOT status EQUAL 0 OR NOT stdout MATCHES "architecture: arm64" OR NOT stdout MATCHES "qemu-user"
   OR stdout MATCHES "i686|armhf|valgrind")
  fail("--packages arm64:\n${stdout}")
endif()
# Each foreign architecture once, however many configurations need it.
run_script(status stdout stderr --packages arm64 arm64-libcxx)
string(REGEX MATCHALL "architecture: arm64" arm64_lines "${stdout}")
list(LENGTH arm64_lines arm64_count)
if(NOT status EQUAL 0 OR NOT arm64_count EQUAL 1)
  fail("--packages arm64 arm64-libcxx names arm64 ${arm64_count} times:\n${stdout}")
endif()
# The counts of a configuration's summary line: a skipped test is neither passed nor
# failed. CTest's own words, as it prints them for one skipped and one failed test.
set(ctest_log ${SOURCE_DIR}/build/logs/check-test-script-counts.log)
# The log holds an earlier run too: only the last one counts.
file(WRITE ${ctest_log} [[
100% tests passed, 0 tests failed out of 3

 8/10 Test  #8: Suite.Skipped ....................***Skipped   0.01 sec
 9/10 Test  #9: Suite.Failed .....................***Failed    0.01 sec

90% tests passed, 1 tests failed out of 10

Total Test time (real) =   0.20 sec

The following tests did not run:
	  8 - Suite.Skipped (Skipped)

The following tests FAILED:
	  9 - Suite.Failed (Failed)
]])
execute_process(COMMAND bash -c ". scripts/lib.sh && ctest_counts \"$1\"" counts ${ctest_log}
                WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE counts RESULT_VARIABLE status)
file(REMOVE ${ctest_log})
if(NOT status EQUAL 0 OR NOT counts STREQUAL "8 1 1 10\n")
  fail("ctest_counts gives '${counts}' for 8 passed, 1 failed, 1 skipped of 10")
endif()
# Builds are bounded: every `cmake --build` of the scripts passes --parallel with the
# number of jobs, which is CMAKE_BUILD_PARALLEL_LEVEL where it is set and the number
# of processors otherwise.
file(GLOB scripts ${SOURCE_DIR}/scripts/*.sh)
foreach(script IN LISTS scripts)
  file(STRINGS ${script} builds REGEX "^[^#]*cmake --build")
  foreach(build IN LISTS builds)
    if(NOT build MATCHES "--parallel \"\\$VELKOR_JOBS\"")
      fail("${script} builds without a bound: ${build}")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND nproc OUTPUT_VARIABLE processors)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_BUILD_PARALLEL_LEVEL
                        bash -c ". scripts/lib.sh && echo $VELKOR_JOBS"
                WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE jobs)
execute_process(COMMAND ${CMAKE_COMMAND} -E env CMAKE_BUILD_PARALLEL_LEVEL=3
                        bash -c ". scripts/lib.sh && echo $VELKOR_JOBS"
                WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE jobs_set)
if(NOT jobs STREQUAL processors OR NOT jobs_set STREQUAL "3\n")
  fail("build jobs: '${jobs}' by default (${processors} processors), '${jobs_set}' with "
       "CMAKE_BUILD_PARALLEL_LEVEL=3")
endif()
message(STATUS "check_test_script: usage, refusal, package lists, counts and build bounds as expected")
