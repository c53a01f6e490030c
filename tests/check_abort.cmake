# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Runs a program that must end by abort() after printing MESSAGE (a regular
# expression): a checked build stopping at a broken rule.
#   cmake -DPROGRAM=... "-DARGUMENTS=..." "-DMESSAGE=..." -P check_abort.cmake
foreach(var PROGRAM MESSAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_abort: ${var} is not set")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status MATCHES "abort|Abort")
  message(FATAL_ERROR "check_abort: ${PROGRAM} ${ARGUMENTS} did not abort (${status}):\n${output}")
endif()
if(NOT output MATCHES "${MESSAGE}")
  message(FATAL_ERROR "check_abort: ${PROGRAM} ${ARGUMENTS} aborted without the message "
                      "'${MESSAGE}':\n${output}")
endif()
message(STATUS "check_abort: ${PROGRAM} ${ARGUMENTS} stopped with its message")
