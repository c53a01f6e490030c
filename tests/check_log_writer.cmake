# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# velkor on a host without the Android log library: configured with the library
# hidden, it says so and builds its own writer, libvelkor-log.so, which libvelkor.so
# needs and finds beside itself. A program's lines, through velkor and straight to
# the log calls, must read as the log library writes them: the same program built
# with the log library, run in a time zone far from UTC, writes the same lines, the
# process and thread ids and the time aside (each checked to be this process's, its
# threads' and the local time). Installed, the package and the pkg-config files hand
# the writer to consumers.
#   cmake -DPROJECT_DIR=... -DWORK_DIR=... -DCXX=... -DCXX_FLAGS=... -DREADELF=...
#         -DLOG_LIBRARY_DIR=... -DLOG_INCLUDE_DIR=... -P check_log_writer.cmake
foreach(var PROJECT_DIR WORK_DIR CXX READELF LOG_LIBRARY_DIR LOG_INCLUDE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_log_writer: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "check_log_writer: failed (${status}): ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# The log library's folders, hidden from every find command (through an initial
# cache, since a list's semicolons would split the argument).
file(WRITE ${WORK_DIR}/hide-log-library.cmake
     "set(CMAKE_IGNORE_PATH \"${LOG_LIBRARY_DIR};${LOG_INCLUDE_DIR}\" CACHE STRING \"\")\n")
set(hidden -C ${WORK_DIR}/hide-log-library.cmake)
set(compiler -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
set(own ${WORK_DIR}/own)
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${own} ${compiler} ${hidden} -DCMAKE_BUILD_TYPE=Release
    -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_EXAMPLES=OFF)
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(NOT flat MATCHES "velkor: the Android log library \\(android-liblog-dev on Debian\\) was not found; building velkor's own log writer")
  message(FATAL_ERROR "check_log_writer: configuring did not say it builds its own writer:\n${output}")
endif()
run(${CMAKE_COMMAND} --build ${own} --parallel 4)
run(${READELF} -d ${own}/libvelkor.so)
if(NOT output MATCHES "NEEDED[^\n]*\\[libvelkor-log\\.so\\.[0-9]+\\]" OR output MATCHES "liblog"
   OR NOT output MATCHES "R(UN)?PATH[^\n]*\\[\\$ORIGIN\\]")
  message(FATAL_ERROR "check_log_writer: libvelkor.so does not need its own writer, found "
                      "beside it:\n${output}")
endif()
# The writer exports the log library's functions it has, and nothing else.
file(GLOB writer ${own}/libvelkor-log.so)
run(${READELF} --dyn-syms -W ${writer})
string(REGEX MATCHALL "\n[^\n]* (GLOBAL|WEAK) +[A-Z]+ +[0-9]+ +[^ \n]+" defined "${output}")
set(exported "")
foreach(line IN LISTS defined)
  string(REGEX REPLACE ".* " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
# The linker's own marks, which GNU ld exports for some compilers' links.
list(REMOVE_ITEM exported __bss_start _edata _end _init _fini)
list(SORT exported)
set(expected __android_log_assert __android_log_get_minimum_priority __android_log_is_loggable
             __android_log_print __android_log_set_minimum_priority __android_log_vprint
             __android_log_write)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "check_log_writer: libvelkor-log.so exports ${exported}, not ${expected}")
endif()
run(${CMAKE_COMMAND} --install ${own} --prefix ${prefix})

# The same program against the installed package with the writer, and with velkor as a
# subdirectory and the log library.
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/log_writer -B ${WORK_DIR}/lines-own ${compiler}
    ${hidden} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/lines-own)
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/log_writer -B ${WORK_DIR}/lines-log ${compiler}
    -DVELKOR_SOURCE_DIR=${PROJECT_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/lines-log --parallel 4)
run(${READELF} -d ${WORK_DIR}/lines-log/velkor/libvelkor.so)
if(NOT output MATCHES "NEEDED[^\n]*\\[liblog\\.so")
  message(FATAL_ERROR "check_log_writer: the comparison's build has no log library:\n${output}")
endif()

# Where velkor's writer departs from the host's library: SILENT is written as S.
execute_process(COMMAND ${WORK_DIR}/lines-own/velkor_log_lines silent ERROR_VARIABLE silent)
if(NOT silent MATCHES "^Velkor/Config S [0-9]")
  message(FATAL_ERROR "check_log_writer: a SILENT line is not written with S:\n${silent}")
endif()

# No byte that a text comparison would drop.
function(expect_no_nul file)
  file(READ ${file} bytes HEX)
  string(REGEX MATCH "^(..)*00" nul "${bytes}")
  if(nul)
    message(FATAL_ERROR "check_log_writer: a NUL byte was written to standard error (${file})")
  endif()
endfunction()

# A failed assertion: the message, then its FATAL line, then the end of the process,
# as with the log library.
foreach(mode assert-condition assert-message assert-nothing)
  foreach(build log own)
    execute_process(COMMAND ${WORK_DIR}/lines-${build}/velkor_log_lines ${mode}
                    RESULT_VARIABLE status ERROR_FILE ${WORK_DIR}/${mode}-${build}.stderr)
    file(READ ${WORK_DIR}/${mode}-${build}.stderr text)
    expect_no_nul(${WORK_DIR}/${mode}-${build}.stderr)
    string(REGEX REPLACE " [0-9][0-9]-[0-9][0-9] [0-9:]+ +[0-9]+ +[0-9]+ " " <time> <ids> " text "${text}")
    set(${build}_text "${text}")
    set(${build}_status "${status}")
  endforeach()
  if(NOT own_text STREQUAL log_text OR own_status EQUAL 0 OR NOT own_status STREQUAL log_status)
    message(FATAL_ERROR "check_log_writer: ${mode}: the log library wrote (${log_status}):\n"
                        "${log_text}\nvelkor's writer (${own_status}):\n${own_text}")
  endif()
endforeach()

# Runs a build's program, 14 hours ahead of UTC, and sets <out>_lines to what it wrote
# to standard error with the ids, times and addresses replaced, and <out>_results to what it
# wrote to standard output but the ids and clocks.
# Where this user may (root, say), each program runs as the first process of a PID
# namespace of its own, so that its ids are short and their padding shows.
execute_process(COMMAND unshare --pid --fork true RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
set(launcher "")
if(status EQUAL 0)
  set(launcher unshare --pid --fork)
endif()
function(lines build out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=VLK-14 ${ARGN} ${launcher} ${build}/velkor_log_lines
                  RESULT_VARIABLE status OUTPUT_VARIABLE results ERROR_FILE ${WORK_DIR}/${out}.stderr)
  file(READ ${WORK_DIR}/${out}.stderr text)
  expect_no_nul(${WORK_DIR}/${out}.stderr)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_log_writer: ${build}/velkor_log_lines failed (${status}):\n${text}")
  endif()
  string(REGEX MATCHALL "ids: [^\n]*" ids "${results}")
  string(REGEX MATCHALL "clock: [^\n]*" clocks "${results}")
  list(LENGTH ids id_count)
  if(NOT id_count EQUAL 2)
    message(FATAL_ERROR "check_log_writer: ${build}: ids:\n${results}")
  endif()
  set(index 0)
  foreach(id IN LISTS ids)
    string(REPLACE "ids: " "" id "${id}")
    string(REPLACE " ${id} " " <ids ${index}> " text "${text}")
    math(EXPR index "${index} + 1")
  endforeach()
  # Each line's time is the local time of the run, to the minute.
  string(REGEX MATCHALL " [0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] <ids" stamps "${text}")
  foreach(stamp IN LISTS stamps)
    string(SUBSTRING "${stamp}" 1 11 minute)
    if(NOT "clock: ${minute}" IN_LIST clocks)
      message(FATAL_ERROR "check_log_writer: ${build}: a line's time ${stamp} is not the local "
                          "time (${clocks}):\n${text}")
    endif()
  endforeach()
  string(REGEX REPLACE " [0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] <ids" " <time> <ids"
         text "${text}")
  # Addresses differ from run to run.
  string(REGEX REPLACE "0x[0-9a-f]+" "0x<address>" text "${text}")
  string(REGEX REPLACE "(ids|clock): [^\n]*\n" "" results "${results}")
  set(${out}_lines "${text}" PARENT_SCOPE)
  set(${out}_results "${results}" PARENT_SCOPE)
endfunction()
# The own writer also through writes that are cut short or interrupted.
run(${CXX} -x c -shared -fPIC ${CMAKE_CURRENT_LIST_DIR}/log_writer/short_writes.c
    -o ${WORK_DIR}/libshort_writes.so -ldl)
lines(${WORK_DIR}/lines-log log)
lines(${WORK_DIR}/lines-own own)
lines(${WORK_DIR}/lines-own short LD_PRELOAD=${WORK_DIR}/libshort_writes.so)
foreach(run own short)
  foreach(part lines results)
    if(NOT ${run}_${part} STREQUAL log_${part})
      file(WRITE ${WORK_DIR}/log-library.${part} "${log_${part}}")
      file(WRITE ${WORK_DIR}/${run}-writer.${part} "${${run}_${part}}")
      execute_process(COMMAND diff -u ${WORK_DIR}/log-library.${part} ${WORK_DIR}/${run}-writer.${part}
                      OUTPUT_VARIABLE difference)
      message(FATAL_ERROR "check_log_writer: velkor's own writer (${run}) differs from the log "
                          "library (${part}):\n${difference}")
    endif()
  endforeach()
endforeach()
if(NOT own_lines MATCHES "Velkor/Config I <time> <ids 0> \\[getInstance\\]"
   OR NOT own_lines MATCHES "Velkor/Config I <time> <ids 1> from another thread\n")
  message(FATAL_ERROR "check_log_writer: the lines lack velkor's or the thread's:\n${own_lines}")
endif()

# The installed writer, as consumers take it: the CMake package's velkor::android_log
# and the pkg-config files, the log library hidden from the consumer too.
set(consumer ${CMAKE_CURRENT_LIST_DIR}/consumer)
run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/consumer-cmake ${compiler} ${hidden}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-cmake)
run(${WORK_DIR}/consumer-cmake/consumer)
file(GLOB_RECURSE pc_file ${prefix}/*/velkor-android-log.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
    ${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/consumer-pkgconfig ${compiler} ${hidden}
    -DUSE_PKGCONFIG=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-pkgconfig)
run(${WORK_DIR}/consumer-pkgconfig/consumer)
message(STATUS "check_log_writer: velkor's own writer writes the log library's lines")
