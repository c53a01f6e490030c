# SPDX-License-Identifier: Apache-2.0
# A library whose static data is never destroyed imports no function that registers
# code to run at exit: none of its objects, exported or hidden, can be destroyed then.
#   cmake -DNM=... -DLIBRARY=... [-DNAMES_MADE_AT_LOAD=ON] -P check_no_exit_registration.cmake
foreach(var NM LIBRARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_no_exit_registration: ${var} is not set")
  endif()
endforeach()
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}" OUTPUT_VARIABLE undefined
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_no_exit_registration: ${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t](__cxa_atexit|__aeabi_atexit|atexit|on_exit)(@[^\n]*)?\n" registrations "${undefined}")
if(registrations)
  message(FATAL_ERROR "check_no_exit_registration: ${LIBRARY} registers code to run at exit: "
                      "${registrations}")
endif()
# With NAMES_MADE_AT_LOAD, the library is one whose kind names are made by its
# initialiser (zeroed data, .bss, until it runs): the form this check is for.
if(NAMES_MADE_AT_LOAD)
  execute_process(COMMAND "${NM}" "${LIBRARY}" OUTPUT_VARIABLE symbols)
  if(NOT symbols MATCHES "[0-9a-f]+ ([a-zA-Z]) _ZN6velkor8internal6kNameR(B5cxx11)?E"
     OR NOT CMAKE_MATCH_1 MATCHES "^[bB]$")
    message(FATAL_ERROR "check_no_exit_registration: the kind names of ${LIBRARY} are not made "
                        "by an initialiser")
  endif()
endif()
message(STATUS "check_no_exit_registration: ${LIBRARY} registers nothing for exit")
