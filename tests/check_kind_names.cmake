# SPDX-License-Identifier: Apache-2.0
# The constant kind names must cost nothing at load or unload: their object file has
# no initialiser (.init_array, .ctors) and registers no destructor (__cxa_atexit).
#   cmake -DREADELF=... -DNM=... -DOBJECT=... -P check_kind_names.cmake
foreach(var READELF NM OBJECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_kind_names: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" -S -W "${OBJECT}" OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_kind_names: ${READELF} failed on ${OBJECT}")
endif()
if(sections MATCHES "\\.(init_array|ctors)")
  message(FATAL_ERROR "check_kind_names: ${OBJECT} has a load-time initialiser:\n${sections}")
endif()

execute_process(COMMAND "${NM}" -u "${OBJECT}" OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_kind_names: ${NM} failed on ${OBJECT}")
endif()
if(undefined MATCHES "__cxa_atexit|atexit")
  message(FATAL_ERROR "check_kind_names: ${OBJECT} registers a destructor:\n${undefined}")
endif()
message(STATUS "check_kind_names: no initialiser, no destructor")
