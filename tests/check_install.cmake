# Installs the build into a fresh prefix, then configures, builds and runs the
# consumer project against it, once through the CMake package and once through
# pkg-config.
# RUNTIME names the C++ runtime of the build; WRONG_CXX and WRONG_CXX_FLAGS, if set,
# make a consumer on the other runtime, which must be refused.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCXX=... -DCXX_FLAGS=...
#         -DRUNTIME=... [-DWRONG_CXX=... -DWRONG_CXX_FLAGS=...] -P check_install.cmake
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

# A consumer on the other C++ runtime is refused at configure time, with a message
# that names both runtimes.
if(WRONG_CXX)
  set(build ${WORK_DIR}/consumer-wrong-runtime)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${WRONG_CXX}
            "-DCMAKE_CXX_FLAGS=${WRONG_CXX_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(FATAL_ERROR "check_install: a consumer on another C++ runtime was accepted:\n${output}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  string(FIND "${flat}" "was built for ${RUNTIME}, but this project compiles with" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "check_install: the wrong-runtime message is missing:\n${output}")
  endif()
  message(STATUS "check_install: a consumer on another C++ runtime is refused")
endif()
message(STATUS "check_install: installed tree works through the CMake package and pkg-config")
