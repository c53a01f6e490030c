# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# A translation unit on the library's runtime but with another layout of the types
# the interface carries is refused at compile time, with a message that names the
# setting; the plain one compiles.
#   cmake -DCXX=... -DCXX_FLAGS=... "-DINCLUDE_DIRS=..." -DRUNTIME=libstdc++|libc++
#         -DWORK_DIR=... -P check_runtime_variants.cmake
foreach(var CXX INCLUDE_DIRS RUNTIME WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_runtime_variants: ${var} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/variant.cpp "#include <velkor/velkor.h>\nint main() { return 0; }\n")
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
set(includes "")
foreach(dir IN LISTS INCLUDE_DIRS)
  list(APPEND includes -I${dir})
endforeach()
if(RUNTIME STREQUAL "libstdc++")
  set(variants
    "|"
    "-D_GLIBCXX_DEBUG|built without _GLIBCXX_DEBUG, but this translation unit defines it"
    "-D_GLIBCXX_USE_CXX11_ABI=0|built with _GLIBCXX_USE_CXX11_ABI=1, but this translation unit compiles with another _GLIBCXX_USE_CXX11_ABI")
elseif(RUNTIME STREQUAL "libc++")
  set(variants
    "|"
    "-D_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT|built without _LIBCPP_ABI_ALTERNATE_STRING_LAYOUT, but this translation unit defines it"
    "-D_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI|built without _LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI, but this translation unit defines it")
else()
  message(STATUS "check_runtime_variants: no variants known for ${RUNTIME}")
  return()
endif()
foreach(variant IN LISTS variants)
  string(REPLACE "|" ";" variant "${variant}")
  list(GET variant 0 option)
  list(GET variant 1 expected)
  execute_process(COMMAND ${CXX} -std=c++20 ${flags} ${option} -fsyntax-only ${includes}
                          ${WORK_DIR}/variant.cpp
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(option STREQUAL "")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "check_runtime_variants: the plain translation unit is refused:\n${output}")
    endif()
  elseif(status EQUAL 0 OR NOT output MATCHES "velkor: libvelkor.so was ${expected}")
    message(FATAL_ERROR "check_runtime_variants: ${option} is not refused by its own message "
                        "(status ${status}):\n${output}")
  endif()
endforeach()
message(STATUS "check_runtime_variants: each variant of ${RUNTIME}'s layout is refused")
