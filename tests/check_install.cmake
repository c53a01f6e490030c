# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Installs the build into a fresh prefix, then configures, builds and runs the
# consumer project against it, once through the CMake package and once through
# pkg-config.
# RUNTIME names the C++ runtime of the build. WRONG_CXX, if set, is a compiler that
# builds for the other runtime with WRONG_CXX_FLAGS, and for this one with
# WRONG_CXX_RIGHT_FLAGS, and WRONG_OPTION is its option that selects the other
# runtime: consumers on the other runtime must be refused.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCXX=... -DCXX_FLAGS=...
#         -DRUNTIME=... [-DWRONG_CXX=... -DWRONG_CXX_FLAGS=... -DWRONG_CXX_RIGHT_FLAGS=...
#         -DWRONG_OPTION=...] -P check_install.cmake
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "check_install: failed (${status}): ${command}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(item include/velkor/velkor.h include/velkor/version.h bin/velkor-path
             share/man/man1/velkor-path.1)
  if(NOT EXISTS ${prefix}/${item})
    message(FATAL_ERROR "check_install: ${item} was not installed")
  endif()
endforeach()
run(${prefix}/bin/velkor-path /data/app ../x)

foreach(mode cmake pkgconfig)
  set(build ${WORK_DIR}/consumer-${mode})
  if(mode STREQUAL "pkgconfig")
    file(GLOB_RECURSE pc_files ${prefix}/*/velkor.pc)
    list(GET pc_files 0 pc_file)
    get_filename_component(pc_dir ${pc_file} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
    set(options -DUSE_PKGCONFIG=ON)
  else()
    set(options -DCMAKE_PREFIX_PATH=${prefix})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${options})
  run(${CMAKE_COMMAND} --build ${build})
  run(${build}/consumer)
endforeach()
execute_process(COMMAND pkg-config --variable=cxx_runtime velkor
                OUTPUT_VARIABLE pc_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pc_runtime STREQUAL RUNTIME)
  message(FATAL_ERROR "check_install: velkor.pc says cxx_runtime=${pc_runtime}, expected ${RUNTIME}")
endif()

# A consumer on the other C++ runtime is refused, however it chose that runtime, with
# a message that names both: at configure time by the CMake package where the choice
# is visible then (the compiler flags, a toolchain file), otherwise at compile time by
# the header (a target's own compile option, pkg-config).
#   refuse(<name> <stage> <consumer options>...): configures and builds the consumer,
#   which must fail at <stage> ("configure" or "build").
function(refuse name stage)
  set(build ${WORK_DIR}/consumer-${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(phrase "was built for ${RUNTIME}, but this project compiles with")
  if(stage STREQUAL "build")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "check_install: ${name}: configuring failed:\n${output}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(phrase "was built for ${RUNTIME}, but this translation unit compiles with")
  endif()
  if(status EQUAL 0)
    message(FATAL_ERROR "check_install: ${name}: a consumer on another C++ runtime passed "
                        "the ${stage}:\n${output}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  string(FIND "${flat}" "${phrase}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "check_install: ${name}: the ${stage} failed without naming both "
                        "runtimes (\"${phrase}\"):\n${output}")
  endif()
  message(STATUS "check_install: ${name}: refused at the ${stage}")
endfunction()

if(WRONG_CXX)
  refuse(flags configure -DCMAKE_CXX_COMPILER=${WRONG_CXX} "-DCMAKE_CXX_FLAGS=${WRONG_CXX_FLAGS}"
         -DCMAKE_PREFIX_PATH=${prefix})
  file(WRITE ${WORK_DIR}/other-runtime.cmake
       "set(CMAKE_CXX_COMPILER ${WRONG_CXX})\nset(CMAKE_CXX_FLAGS_INIT \"${WRONG_CXX_FLAGS}\")\n")
  refuse(toolchain-file configure -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/other-runtime.cmake
         -DCMAKE_PREFIX_PATH=${prefix})
  refuse(target-option build -DCMAKE_CXX_COMPILER=${WRONG_CXX}
         "-DCMAKE_CXX_FLAGS=${WRONG_CXX_RIGHT_FLAGS}" "-DCONSUMER_COMPILE_OPTIONS=${WRONG_OPTION}"
         -DCMAKE_PREFIX_PATH=${prefix})
  refuse(pkg-config build -DCMAKE_CXX_COMPILER=${WRONG_CXX} "-DCMAKE_CXX_FLAGS=${WRONG_CXX_FLAGS}"
         -DUSE_PKGCONFIG=ON)
endif()
message(STATUS "check_install: installed tree works through the CMake package and pkg-config")
