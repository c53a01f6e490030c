# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# What the log library's process-wide minimum priority lets through of velkor's lines,
# with the real log library: INFO hides a lookup's DEBUG lines and keeps the
# instance's INFO lines; VERBOSE shows both.
#   cmake -DPROGRAM=... [-DEMULATOR=...] -P check_log_priority.cmake
foreach(minimum info verbose)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${minimum} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output MATCHES "create config\\(0x[0-9a-f]+\\), hash:7")
    message(FATAL_ERROR "check_log_priority: ${minimum}: status ${status}, output:\n${output}")
  endif()
  string(FIND "${output}" "[findProvider] R, id: 1, config count: 1" lookup)
  if(minimum STREQUAL "info" AND NOT lookup EQUAL -1)
    message(FATAL_ERROR "check_log_priority: INFO shows a DEBUG line:\n${output}")
  elseif(minimum STREQUAL "verbose" AND lookup EQUAL -1)
    message(FATAL_ERROR "check_log_priority: VERBOSE hides a DEBUG line:\n${output}")
  endif()
endforeach()
message(STATUS "check_log_priority: the log library's minimum priority filters velkor's lines")
