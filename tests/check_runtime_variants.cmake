# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# A translation unit on the library's runtime but with another layout of the types
# the interface carries is refused at compile time, with a message that names the
# setting; the plain one compiles.
#   cmake -DCXX=... -DCXX_FLAGS=... "-DINCLUDE_DIRS=..." -DRUNTIME=libstdc++|libc++
#         -DWORK_DIR=... [-DRECORD_SCRIPT=... -DTEMPLATE=...] -P check_runtime_variants.cmake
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
# Each message is compared whole, between the quotes of its #error, so that no two
# settings' reasons can be swapped.
set(every ", and every module of a process must use the library's")
if(RUNTIME STREQUAL "libstdc++")
  set(variants
    "|"
    "-D_GLIBCXX_DEBUG|built without _GLIBCXX_DEBUG, but this translation unit defines it: libstdc++'s debug containers are other types than the std::map and std::unordered_map the interface carries${every}"
    "-D_GLIBCXX_USE_CXX11_ABI=0|built with _GLIBCXX_USE_CXX11_ABI=1, but this translation unit compiles with another _GLIBCXX_USE_CXX11_ABI: std::string has another layout under each${every}")
elseif(RUNTIME STREQUAL "libc++")
  set(variants
    "|"
    "-D_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT|built without _LIBCPP_ABI_ALTERNATE_STRING_LAYOUT, but this translation unit defines it: std::string has another layout under it${every}"
    "-D_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI|built without _LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI, but this translation unit defines it: std::shared_ptr is passed another way under it${every}")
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
    continue()
  endif()
  string(FIND "${output}" "\"velkor: libvelkor.so was ${expected}\"" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "check_runtime_variants: ${option} is not refused by its own message "
                        "(status ${status}):\n${output}")
  endif()
endforeach()

# A library built with the variant: the records the build writes from such a compile
# refuse the plain translation unit, and take one with the same setting.
if(DEFINED RECORD_SCRIPT)
  if(RUNTIME STREQUAL "libstdc++")
    set(record "runtime=libstdc++,_GLIBCXX_USE_CXX11_ABI=1,_GLIBCXX_DEBUG=1,_LIBCPP_ABI_VERSION=-,_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT=-,_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI=-")
    set(setting _GLIBCXX_DEBUG)
    set(reason "libstdc++'s debug containers are other types than the std::map and std::unordered_map the interface carries")
  else()
    set(record "runtime=libc++,_GLIBCXX_USE_CXX11_ABI=-,_GLIBCXX_DEBUG=-,_LIBCPP_ABI_VERSION=1,_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT=1,_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI=0")
    set(setting _LIBCPP_ABI_ALTERNATE_STRING_LAYOUT)
    set(reason "std::string has another layout under it")
  endif()
  set(recorded ${WORK_DIR}/recorded)
  file(WRITE ${recorded}/object.o "ELF\nvelkor-runtime-record,${record},end\n")
  file(WRITE ${recorded}/velkor.pc.in "cxx_runtime=@VELKOR_CXX_RUNTIME@\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJECT=${recorded}/object.o -DTEMPLATE=${TEMPLATE}
                          -DPC_TEMPLATE=${recorded}/velkor.pc.in -DOUTPUT_DIR=${recorded}
                          -P ${RECORD_SCRIPT}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_runtime_variants: the record script failed:\n${output}")
  endif()
  # An object without the record (a compile gone wrong) stops the build, named.
  file(WRITE ${recorded}/empty.o "ELF\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJECT=${recorded}/empty.o -DTEMPLATE=${TEMPLATE}
                          -DPC_TEMPLATE=${recorded}/velkor.pc.in -DOUTPUT_DIR=${recorded}/empty
                          -P ${RECORD_SCRIPT}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0 OR NOT output MATCHES "velkorRuntimeRecord: no runtime record in")
    message(FATAL_ERROR "check_runtime_variants: an object without a record was taken:\n${output}")
  endif()
  foreach(option "" -D${setting})
    execute_process(COMMAND ${CXX} -std=c++20 ${flags} ${option} -fsyntax-only
                            -I${recorded}/include ${includes} ${WORK_DIR}/variant.cpp
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(option STREQUAL "")
      string(FIND "${output}" "\"velkor: libvelkor.so was built with ${setting} defined, but this translation unit does not define it: ${reason}${every}\"" at)
      if(status EQUAL 0 OR at EQUAL -1)
        message(FATAL_ERROR "check_runtime_variants: a library built with ${setting} takes a "
                            "translation unit without it (status ${status}):\n${output}")
      endif()
    elseif(NOT status EQUAL 0)
      message(FATAL_ERROR "check_runtime_variants: a library built with ${setting} refuses a "
                          "translation unit with it:\n${output}")
    endif()
  endforeach()
endif()
message(STATUS "check_runtime_variants: each variant of ${RUNTIME}'s layout is refused")
