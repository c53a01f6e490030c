# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# The layout check fails, naming both offsets, when the reader's table is not the
# build's: here a reader whose Configuration::mHash is 8 bytes off.
#   cmake -DLAYOUT=... [-DEMULATOR=...] -DPYTHON=... -DREADER=... -DWORK_DIR=...
#         -P check_layout_fails.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(READ ${READER} reader)
set(line "o[\"config.hash\"] = p + o[\"hash.size\"]")
string(FIND "${reader}" "${line}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "check_layout_fails: no line '${line}' in ${READER}")
endif()
string(REPLACE "${line}" "${line} + 8" reader "${reader}")
file(WRITE ${WORK_DIR}/velkor_reader.py "${reader}")
execute_process(COMMAND ${CMAKE_COMMAND} -DLAYOUT=${LAYOUT} "-DEMULATOR=${EMULATOR}"
                        -DPYTHON=${PYTHON} -DREADER=${WORK_DIR}/velkor_reader.py
                        -P ${CMAKE_CURRENT_LIST_DIR}/check_layout.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
execute_process(COMMAND ${EMULATOR} ${LAYOUT} OUTPUT_VARIABLE compiled ERROR_QUIET)
string(REGEX MATCH "\nconfig.hash ([0-9]+)\n" ignored "${compiled}")
math(EXPR wrong "${CMAKE_MATCH_1} + 8")
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
foreach(expected "is not this build's" "the compiler's config.hash ${CMAKE_MATCH_1}"
                 "the reader's config.hash ${wrong}")
  string(FIND "${flat}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "check_layout_fails: no '${expected}' in:\n${output}")
  endif()
endforeach()
if(status EQUAL 0)
  message(FATAL_ERROR "check_layout_fails: the check passed a wrong layout:\n${output}")
endif()
message(STATUS "check_layout_fails: a wrong offset fails the check, named")
