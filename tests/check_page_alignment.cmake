# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Every loadable segment of each library is aligned to 16 KiB where 64-bit devices
# may use 16 KB pages (ALIGNED=ON), or at least to the usual 4 KiB elsewhere.
#   cmake -DREADELF=... -DALIGNED=ON|OFF "-DLIBRARIES=a.so;b.so" -P check_page_alignment.cmake
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${READELF} -lW ${library} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX MATCHALL "\n +LOAD [^\n]+" loads "${output}")
  if(NOT status EQUAL 0 OR NOT loads)
    message(FATAL_ERROR "check_page_alignment: no segments in ${library}:\n${output}")
  endif()
  foreach(load IN LISTS loads)
    string(REGEX MATCH "0x[0-9a-f]+$" align "${load}")
    math(EXPR align "${align}")
    if(ALIGNED AND NOT align EQUAL 16384)
      message(FATAL_ERROR "check_page_alignment: ${library} has a segment aligned to ${align}, "
                          "not 16384:${load}")
    elseif(align LESS 4096)
      message(FATAL_ERROR "check_page_alignment: ${library} has a segment aligned to ${align}:${load}")
    endif()
  endforeach()
endforeach()
message(STATUS "check_page_alignment: every segment of ${LIBRARIES} aligned")
