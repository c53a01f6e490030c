# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# The debugger reader's offsets against the compiler's: the layout program (run under
# the build's emulator) prints its runtime, data model and offsets; the reader's table
# for the same must hold the same lines.
#   cmake -DLAYOUT=... [-DEMULATOR=...] -DPYTHON=... -DREADER=... -P check_layout.cmake
execute_process(COMMAND ${EMULATOR} ${LAYOUT} RESULT_VARIABLE status OUTPUT_VARIABLE compiled
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_layout: the layout program failed (${status}):\n${errors}")
endif()
string(REGEX MATCH "^runtime ([^ ]+) ([0-9]+) ([0-9]+)\n" header "${compiled}")
if(NOT header)
  message(FATAL_ERROR "check_layout: no runtime line in:\n${compiled}")
endif()
set(arguments ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
string(REPLACE "${header}" "" compiled "${compiled}")
execute_process(COMMAND ${PYTHON} ${READER} --layout ${arguments}
                RESULT_VARIABLE status OUTPUT_VARIABLE read ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_layout: the reader's table failed:\n${errors}")
endif()
string(REPLACE "\n" ";" compiled "${compiled}")
string(REPLACE "\n" ";" read "${read}")
list(SORT compiled)
list(SORT read)
if(NOT compiled STREQUAL read)
  set(report "")
  foreach(line IN LISTS compiled)
    if(NOT line IN_LIST read)
      string(APPEND report "  the compiler's ${line}\n")
    endif()
  endforeach()
  foreach(line IN LISTS read)
    if(NOT line IN_LIST compiled)
      string(APPEND report "  the reader's   ${line}\n")
    endif()
  endforeach()
  message(FATAL_ERROR "check_layout: the reader's layout for ${arguments} is not this "
                      "build's; update tools/debugger/velkor_reader.py:\n${report}")
endif()
list(LENGTH read count)
message(STATUS "check_layout: ${count} offsets of ${arguments} agree")
