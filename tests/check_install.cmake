# Installs the build into a fresh prefix, then configures, builds and runs the
# consumer project against it, once through the CMake package and once through
# pkg-config.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCXX=... -DCXX_FLAGS=... -P check_install.cmake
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
foreach(item include/velkor/velkor.h bin/velkor-path)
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
message(STATUS "check_install: installed tree works through the CMake package and pkg-config")
