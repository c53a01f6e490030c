# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# The runtime the build records is the one the library's objects are compiled for,
# however a parent project picks libc++: a generator expression in its directory
# options, a per-configuration variable only, or a build folder first configured
# without libc++ and then reconfigured with it. Each parent (the consumer, velkor as
# its subdirectory) builds and runs, its libvelkor.so needs libc++, every record says
# libc++, and a libstdc++ translation unit is still refused by that build's header.
#   cmake -DSOURCE_DIR=<consumer> -DPROJECT_DIR=... -DWORK_DIR=... -DCXX=<clang++>
#         -DREADELF=... -P check_runtime_record.cmake
foreach(var SOURCE_DIR PROJECT_DIR WORK_DIR CXX READELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_runtime_record: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "check_runtime_record: ${what}: failed (${status}): ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(link_flags -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DCMAKE_SHARED_LINKER_FLAGS=-stdlib=libc++
               -DCMAKE_MODULE_LINKER_FLAGS=-stdlib=libc++)
set(common -S ${SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX} -DVELKOR_SOURCE_DIR=${PROJECT_DIR})
foreach(case generator-expression configuration-flags reconfigured)
  set(build ${WORK_DIR}/${case})
  if(case STREQUAL "generator-expression")
    run(${case} ${CMAKE_COMMAND} ${common} -B ${build} -DCMAKE_BUILD_TYPE=Release ${link_flags}
        "-DCONSUMER_DIRECTORY_COMPILE_OPTIONS=$<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>")
  elseif(case STREQUAL "configuration-flags")
    run(${case} ${CMAKE_COMMAND} ${common} -B ${build} -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -stdlib=libc++")
  else()
    run(${case} ${CMAKE_COMMAND} ${common} -B ${build} -DCMAKE_BUILD_TYPE=Release)
    run(${case} ${CMAKE_COMMAND} ${common} -B ${build} -DCMAKE_CXX_FLAGS=-stdlib=libc++)
  endif()
  run(${case} ${CMAKE_COMMAND} --build ${build} --parallel 4)
  run(${case} ${build}/consumer)
  run(${case} ${READELF} -d ${build}/velkor/libvelkor.so)
  if(NOT output MATCHES "NEEDED[^\n]*\\[libc\\+\\+\\.so")
    message(FATAL_ERROR "check_runtime_record: ${case}: libvelkor.so does not need libc++:\n${output}")
  endif()
  file(READ ${build}/velkor/include/velkor/runtime.h header)
  file(READ ${build}/velkor/velkor.pc pc)
  file(READ ${build}/velkor/velkorRuntimeRecord.cmake package)
  if(NOT header MATCHES "#define VELKOR_CXX_RUNTIME \"libc\\+\\+\"" OR NOT pc MATCHES "cxx_runtime=libc\\+\\+\n"
     OR NOT package MATCHES "set\\(velkor_CXX_RUNTIME \"libc\\+\\+\"\\)")
    message(FATAL_ERROR "check_runtime_record: ${case}: a record does not say libc++:\n"
                        "${header}\n${pc}\n${package}")
  endif()
  # A libstdc++ translation unit against that build's header.
  file(WRITE ${build}/other.cpp "#include <velkor/velkor.h>\nint main() { return 0; }\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${PROJECT_DIR}/include
                          -I${build}/velkor/include ${build}/other.cpp
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0 OR NOT output MATCHES "libvelkor.so was built for libc\\+\\+, but this translation unit compiles with libstdc\\+\\+")
    message(FATAL_ERROR "check_runtime_record: ${case}: a libstdc++ translation unit is not "
                        "refused (status ${status}):\n${output}")
  endif()
endforeach()
message(STATUS "check_runtime_record: every parent's records say the runtime its library needs")
