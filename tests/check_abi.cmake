# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Compares the ABI of the built library with the checked-in baseline: the types its
# public header declares and every type reachable from its exported interface, as
# the debug info describes them. Any difference fails, with abidiff's report: a
# member added, removed, moved or retyped breaks every module built against the old
# header, even where every symbol name stays the same.
#   cmake -DABIDW=... -DABIDIFF=... -DLIBRARY=... -DHEADERS=... -DBASELINE=...
#         -DCURRENT=... [-DUPDATE=ON] -P check_abi.cmake
# With UPDATE=ON the baseline is rewritten from the library instead.
foreach(var ABIDW ABIDIFF LIBRARY HEADERS BASELINE CURRENT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_abi: ${var} is not set")
  endif()
endforeach()

set(output ${CURRENT})
if(UPDATE)
  set(output ${BASELINE})
endif()
execute_process(
  COMMAND ${ABIDW} --headers-dir ${HEADERS} --drop-private-types --exported-interfaces-only
          --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash
          --out-file ${output} ${LIBRARY}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_abi: abidw failed on ${LIBRARY} (${status}):\n${errors}")
endif()
if(UPDATE)
  message(STATUS "check_abi: baseline written to ${BASELINE}")
  return()
endif()

execute_process(COMMAND ${ABIDIFF} ${BASELINE} ${CURRENT}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_abi: the ABI differs from ${BASELINE} (abidiff status ${status}):\n"
                      "${report}\nIf the change is intended, regenerate the baseline:\n"
                      "  cmake --build build/default --target velkor_abi_baseline")
endif()
message(STATUS "check_abi: the ABI matches the baseline")
