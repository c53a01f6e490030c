# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Run at build time, once the library's runtime record is compiled: reads what the
# compiler recorded (src/config/runtime_record.cpp) out of the object and writes the
# build's records of the C++ runtime from it: velkor/runtime.h (the header's guard),
# the CMake package's velkorRuntimeRecord.cmake and the pkg-config file.
#   cmake -DOBJECT=... -DTEMPLATE=runtime.h.in -DOUTPUT_DIR=... -DPC_TEMPLATE=... -P velkorRuntimeRecord.cmake
# Configuring writes a first velkor/runtime.h, so that a consumer's sources can be
# compiled (by an IDE's indexer, say) before anything is built: from the runtime that
# configuring found, without the settings only the compiler's record gives, and only
# where no header is there yet (the build's, newer than its object, must stay).
#   cmake -DRUNTIME=... -DTEMPLATE=runtime.h.in -DOUTPUT_DIR=... -P velkorRuntimeRecord.cmake
if(DEFINED RUNTIME)
  set(record "velkor-runtime-record,runtime=${RUNTIME},end")
  set(required TEMPLATE OUTPUT_DIR)
else()
  set(required OBJECT TEMPLATE OUTPUT_DIR PC_TEMPLATE)
endif()
foreach(var IN LISTS required)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "velkorRuntimeRecord: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED RUNTIME)
  file(STRINGS "${OBJECT}" record REGEX "velkor-runtime-record,.*,end")
  string(REGEX MATCH "velkor-runtime-record,[^\n]*,end" record "${record}")
  if(record STREQUAL "")
    message(FATAL_ERROR "velkorRuntimeRecord: no runtime record in ${OBJECT}")
  endif()
endif()
foreach(field runtime _GLIBCXX_USE_CXX11_ABI _GLIBCXX_DEBUG _LIBCPP_ABI_VERSION
              _LIBCPP_ABI_ALTERNATE_STRING_LAYOUT _LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI)
  string(REGEX MATCH ",${field}=([^,]*)," ignored "${record}")
  set(recorded_${field} "${CMAKE_MATCH_1}")
endforeach()

set(VELKOR_CXX_RUNTIME "${recorded_runtime}")
set(VELKOR_RUNTIME_KNOWN 1)
if(VELKOR_CXX_RUNTIME STREQUAL "libstdc++")
  set(VELKOR_OTHER_RUNTIME "libc++")
  set(VELKOR_OTHER_RUNTIME_MACRO _LIBCPP_VERSION)
  set(runtime_macro __GLIBCXX__)
elseif(VELKOR_CXX_RUNTIME STREQUAL "libc++")
  set(VELKOR_OTHER_RUNTIME "libstdc++")
  set(VELKOR_OTHER_RUNTIME_MACRO __GLIBCXX__)
  set(runtime_macro _LIBCPP_VERSION)
else()  # nothing to compare with
  set(VELKOR_RUNTIME_KNOWN 0)
  set(VELKOR_OTHER_RUNTIME "another runtime")
  set(VELKOR_OTHER_RUNTIME_MACRO VELKOR_CXX_RUNTIME)
endif()

# One refusal per setting the runtime has: a value the consumer must share, or a macro
# it must define exactly where the library did.
set(VELKOR_ABI_CHECKS "")
if(DEFINED RUNTIME)
  if(EXISTS ${OUTPUT_DIR}/include/velkor/runtime.h)
    return()
  endif()
  set(VELKOR_ABI_CHECKS "// Written when configuring, from the runtime configuring found; the build writes\n"
                        "// the compiler's record, with the runtime's settings, over it.\n")
  configure_file(${TEMPLATE} ${OUTPUT_DIR}/include/velkor/runtime.h @ONLY)
  return()
endif()
function(refuse_value macro why)
  set(value "${recorded_${macro}}")
  string(APPEND VELKOR_ABI_CHECKS
    "#if defined(${runtime_macro}) && ${macro} != ${value}\n"
    "#error \"velkor: libvelkor.so was built with ${macro}=${value}, but this translation unit "
    "compiles with another ${macro}: ${why}, and every module of a process must use the "
    "library's\"\n#endif\n")
  set(VELKOR_ABI_CHECKS "${VELKOR_ABI_CHECKS}" PARENT_SCOPE)
endfunction()
function(refuse_definition macro why)
  if(recorded_${macro} STREQUAL "1")
    set(built "with ${macro} defined")
    set(consumer "does not define it")
  else()
    set(built "without ${macro}")
    set(consumer "defines it")
  endif()
  string(APPEND VELKOR_ABI_CHECKS
    "#if defined(${runtime_macro}) && defined(${macro}) != ${recorded_${macro}}\n"
    "#error \"velkor: libvelkor.so was built ${built}, but this translation unit "
    "${consumer}: ${why}, and every module of a process must use the library's\"\n#endif\n")
  set(VELKOR_ABI_CHECKS "${VELKOR_ABI_CHECKS}" PARENT_SCOPE)
endfunction()
if(VELKOR_CXX_RUNTIME STREQUAL "libstdc++")
  refuse_value(_GLIBCXX_USE_CXX11_ABI "std::string has another layout under each")
  refuse_definition(_GLIBCXX_DEBUG "libstdc++'s debug containers are other types than the \
std::map and std::unordered_map the interface carries")
elseif(VELKOR_CXX_RUNTIME STREQUAL "libc++")
  refuse_value(_LIBCPP_ABI_VERSION "libc++'s types have another layout under each")
  refuse_definition(_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT "std::string has another layout under it")
  refuse_definition(_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI
    "std::shared_ptr is passed another way under it")
endif()

configure_file(${TEMPLATE} ${OUTPUT_DIR}/include/velkor/runtime.h @ONLY)
configure_file(${PC_TEMPLATE} ${OUTPUT_DIR}/velkor.pc @ONLY)
file(CONFIGURE OUTPUT ${OUTPUT_DIR}/velkorRuntimeRecord.cmake CONTENT
  "# The C++ runtime libvelkor.so was built for, as its compiler recorded it.\nset(velkor_CXX_RUNTIME \"@VELKOR_CXX_RUNTIME@\")\n"
  @ONLY)
