# SPDX-License-Identifier: Apache-2.0
# Compares the library's dynamic symbol table, demangled, with the checked-in list.
# The standard library's inline namespaces (std::__cxx11::, std::__1::, and the NDK's
# std::__ndk1::) and ABI tags are normalised away, so one list serves libstdc++ and
# libc++ builds, on a host or a device.
#   cmake -DNM=... [-DREADELF=...] -DLIBRARY=... -DEXPECTED=... -P check_exports.cmake
foreach(var NM LIBRARY EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE raw RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} failed on ${LIBRARY}")
endif()
# GNU-unique symbols ('u') would pin the library in memory until the process exits.
if(raw MATCHES "\n[0-9a-f]+ u ")
  message(FATAL_ERROR "check_exports: ${LIBRARY} defines GNU-unique symbols:\n${raw}")
endif()

# Registration must never enter the dynamic loader (a deadlock against module
# initialisers, which run under the loader's lock), and nothing else in the library
# has reason to: it needs no loader function at all.
execute_process(
  COMMAND "${NM}" -D --undefined-only "${LIBRARY}"
  OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} --undefined-only failed on ${LIBRARY}")
endif()
# Thread-local storage enters the loader too: in a dlopen'ed library, a thread's first
# access goes through __tls_get_addr, which takes the loader's lock.
string(REGEX MATCHALL "U (dl[a-z_]+|_+tls_get_addr)" loader_calls "${undefined}")
if(loader_calls)
  message(FATAL_ERROR "check_exports: ${LIBRARY} calls into the dynamic loader: ${loader_calls}")
endif()
if(DEFINED READELF)
  execute_process(COMMAND "${READELF}" -lW "${LIBRARY}" OUTPUT_VARIABLE segments
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_exports: ${READELF} failed on ${LIBRARY}")
  endif()
  if(segments MATCHES "\n +TLS ")
    message(FATAL_ERROR "check_exports: ${LIBRARY} has thread-local storage:\n${segments}")
  endif()
endif()

execute_process(
  COMMAND "${NM}" -D --defined-only --demangle --format=just-symbols "${LIBRARY}"
  OUTPUT_VARIABLE demangled RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} --demangle failed on ${LIBRARY}")
endif()
string(REPLACE "std::__cxx11::" "std::" demangled "${demangled}")
string(REPLACE "std::__1::" "std::" demangled "${demangled}")
string(REPLACE "std::__ndk1::" "std::" demangled "${demangled}")
string(REPLACE "[abi:cxx11]" "" demangled "${demangled}")
string(REPLACE "> >" ">>" demangled "${demangled}")
string(REPLACE "> >" ">>" demangled "${demangled}")
string(REGEX REPLACE "\n$" "" demangled "${demangled}")
string(REPLACE "\n" ";" actual "${demangled}")
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(STRINGS "${EXPECTED}" expected REGEX "^[^#]")
list(SORT expected)

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing "\n  " missing)
  list(JOIN extra "\n  " extra)
  message(FATAL_ERROR "check_exports: the exported symbols of ${LIBRARY} differ from ${EXPECTED}\n"
                      "missing:\n  ${missing}\nnot in the list:\n  ${extra}")
endif()
list(LENGTH actual count)
message(STATUS "check_exports: ${count} exported symbols, as listed")
