# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# The README's first example, as a reader copies it: each block after a line
# "<!-- file: NAME -->" is written to NAME in a fresh folder, velkor's source tree is
# put beside them as velkor/, and the project is configured, built and run as the
# README says. What it prints must be what the block after "<!-- output -->" shows,
# line by line: the program's own lines, and the log's with their times, process and
# thread ids and addresses (which change from run to run) left aside.
#   cmake -DREADME=... -DPROJECT_DIR=... -DWORK_DIR=... -DCXX=... -DCXX_FLAGS=...
#         -P check_readme_example.cmake
foreach(var README PROJECT_DIR WORK_DIR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_readme_example: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

file(READ "${README}" text)
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(state outside)
set(files "")
foreach(line IN LISTS lines)
  if(state STREQUAL "outside")
    if(line MATCHES "^<!-- file: ([^ ]+) -->$")
      set(name "${CMAKE_MATCH_1}")
      set(state before-block)
    elseif(line STREQUAL "<!-- output -->")
      set(name "<output>")
      set(state before-block)
    endif()
  elseif(state STREQUAL "before-block")
    if(NOT line MATCHES "^```[a-z]+$")
      message(FATAL_ERROR "check_readme_example: no block right after the marker of ${name}")
    endif()
    set(block "")
    set(state block)
  elseif(line STREQUAL "```")
    if(name STREQUAL "<output>")
      set(expected "${block}")
    else()
      file(WRITE ${WORK_DIR}/${name} "${block}")
      list(APPEND files ${name})
    endif()
    set(state outside)
  else()
    string(APPEND block "${line}\n")
  endif()
endforeach()
if(NOT "CMakeLists.txt" IN_LIST files OR NOT DEFINED expected)
  message(FATAL_ERROR "check_readme_example: the README has no example project and output "
                      "(files: ${files})")
endif()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "check_readme_example: failed (${status}): ${command}\n${output}")
  endif()
endfunction()
file(CREATE_LINK ${PROJECT_DIR} ${WORK_DIR}/velkor SYMBOLIC)
# As the README says: cmake -S . -B build && cmake --build build && build/hello
run(${CMAKE_COMMAND} -S . -B build -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build build --parallel 4)
execute_process(COMMAND build/hello WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status
                OUTPUT_VARIABLE printed ERROR_VARIABLE logged)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_readme_example: build/hello failed (${status}):\n${printed}${logged}")
endif()

# The README shows both streams as a terminal interleaves them; here each is compared
# with its own lines of the block.
function(normalise text out)
  string(REGEX REPLACE " [0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] +[0-9]+ +[0-9]+ "
         " <time> <pid> <tid> " text "${text}")
  string(REGEX REPLACE "0x[0-9a-f]+" "<address>" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
string(REGEX MATCHALL "Velkor/Config [^\n]*\n" expected_log "${expected}")
string(REGEX REPLACE "Velkor/Config [^\n]*\n" "" expected_printed "${expected}")
string(REPLACE ";" "" expected_log "${expected_log}")
normalise("${expected_log}" expected_log)
normalise("${logged}" logged)
foreach(stream log printed)
  if(stream STREQUAL "log")
    set(got "${logged}")
  else()
    set(got "${printed}")
  endif()
  if(NOT got STREQUAL expected_${stream})
    message(FATAL_ERROR "check_readme_example: the example's ${stream} lines differ from the "
                        "README's.\nThe README:\n${expected_${stream}}\nThe example:\n${got}")
  endif()
endforeach()
message(STATUS "check_readme_example: the README's example builds, runs and prints what it shows")
