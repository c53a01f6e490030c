# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Installs a build into a fresh prefix, moves the prefix, and uses it from there as
# an application would: the consumer project through the CMake package, through
# pkg-config (with the log library) and with the documented command line, the examples
# through the CMake package, and the consumer again with velkor as a subdirectory of
# the source tree. The installed files may name no path of the build tree or of the
# prefix they were installed to, nor any library file by its absolute path; no run
# path, in the build tree or installed, has an empty or a repeated entry.
# BUILD_DIR is a configured and built tree, or, with PRESET, the folder in which to
# configure and build that preset first (from PROJECT_DIR).
# RUNTIME names the C++ runtime of the build. WRONG_CXX, if set, is a compiler that
# builds for the other runtime with WRONG_CXX_FLAGS, and for this one with
# WRONG_CXX_RIGHT_FLAGS, and WRONG_OPTION is its option that selects the other
# runtime: consumers on the other runtime must be refused.
#   cmake -DBUILD_DIR=... [-DPRESET=...] -DWORK_DIR=... -DSOURCE_DIR=... -DPROJECT_DIR=...
#         -DCXX=... -DCXX_FLAGS=... -DREADELF=... -DRUNTIME=... [-DWRONG_CXX=...
#         -DWRONG_CXX_FLAGS=... -DWRONG_CXX_RIGHT_FLAGS=... -DWRONG_OPTION=...]
#         -P check_install.cmake
foreach(var BUILD_DIR WORK_DIR SOURCE_DIR PROJECT_DIR CXX READELF RUNTIME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/copy_source_tree.cmake)
set(installed ${WORK_DIR}/installed)
set(prefix ${WORK_DIR}/moved)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "check_install: failed (${status}): ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# The run path of an ELF file: no empty entry (the loader would search the current
# directory) and, unless ALLOW_REPEATS follows, none twice.
function(check_run_path file)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_install: ${READELF} failed on ${file}")
  endif()
  string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" paths "${dynamic}")
  foreach(path IN LISTS paths)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" path "${path}")
    if(path STREQUAL "" OR path MATCHES "^:|::|:$")
      message(FATAL_ERROR "check_install: ${file} has an empty run path entry: [${path}]")
    endif()
    string(REPLACE ":" ";" entries "${path}")
    set(seen "")
    foreach(entry IN LISTS entries)
      if(entry IN_LIST seen AND NOT ARGV1 STREQUAL "ALLOW_REPEATS")
        message(FATAL_ERROR "check_install: ${file} lists ${entry} twice in its run path: ${path}")
      endif()
      list(APPEND seen ${entry})
    endforeach()
  endforeach()
endfunction()

if(PRESET)
  run(${CMAKE_COMMAND} -S ${PROJECT_DIR} --preset ${PRESET} -B ${BUILD_DIR})
  run(${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 4)
endif()
check_run_path(${BUILD_DIR}/libvelkor.so)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${installed})
file(RENAME ${installed} ${prefix})
foreach(item include/velkor/velkor.h include/velkor/version.h include/velkor/runtime.h
             bin/velkor-path share/man/man1/velkor-path.1 share/doc/velkor/LICENSE
             share/velkor/debugger/velkor_gdb.py share/velkor/debugger/velkor_lldb.py
             share/velkor/debugger/velkor_reader.py)
  if(NOT EXISTS ${prefix}/${item})
    message(FATAL_ERROR "check_install: ${item} was not installed")
  endif()
endforeach()
file(GLOB_RECURSE libraries ${prefix}/*/libvelkor.so)
list(GET libraries 0 library)
check_run_path(${library})
# Linux's convention: libvelkor.so, the link's name, points to the file of this
# version, whose soname carries the interface's version (0.<minor> until 1.0).
file(READ ${PROJECT_DIR}/CMakeLists.txt project_text)
string(REGEX MATCH "VERSION ([0-9]+)\\.([0-9]+)\\.([0-9]+)" ignored "${project_text}")
set(version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
if(CMAKE_MATCH_1 EQUAL 0)
  set(soversion ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
else()
  set(soversion ${CMAKE_MATCH_1})
endif()
get_filename_component(library_dir ${library} DIRECTORY)
foreach(name libvelkor.so libvelkor.so.${soversion})
  if(NOT IS_SYMLINK ${library_dir}/${name})
    message(FATAL_ERROR "check_install: ${name} is not a link to the versioned library")
  endif()
endforeach()
file(READ_SYMLINK ${library} link)
file(READ_SYMLINK ${library_dir}/libvelkor.so.${soversion} soname_link)
if(NOT link STREQUAL "libvelkor.so.${soversion}" OR NOT soname_link STREQUAL "libvelkor.so.${version}"
   OR IS_SYMLINK ${library_dir}/libvelkor.so.${version})
  message(FATAL_ERROR "check_install: libvelkor.so -> ${link}, libvelkor.so.${soversion} -> "
                      "${soname_link}; expected libvelkor.so.${soversion} -> libvelkor.so.${version}")
endif()
execute_process(COMMAND ${READELF} -d ${library} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "SONAME[^\n]*\\[libvelkor\\.so\\.${soversion}\\]")
  message(FATAL_ERROR "check_install: the soname is not libvelkor.so.${soversion}:\n${dynamic}")
endif()
run(${prefix}/bin/velkor-path /data/app ../x)

# The package moves: none of its files knows where it was built or installed.
file(GLOB_RECURSE package_files ${prefix}/*.cmake ${prefix}/*.pc)
foreach(file IN LISTS package_files)
  file(READ ${file} text)
  foreach(place ${BUILD_DIR} ${PROJECT_DIR} ${installed})
    string(FIND "${text}" "${place}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "check_install: ${file} names ${place}")
    endif()
  endforeach()
  if(text MATCHES "(^|[ \t\n;\"])/[^ \t\n;\"]+\\.(so|a)([ \t\n;\"]|$)")
    message(FATAL_ERROR "check_install: ${file} names a library by its path: ${CMAKE_MATCH_0}")
  endif()
endforeach()
file(GLOB targets_file ${prefix}/*/cmake/velkor/velkorTargets.cmake)
file(READ ${targets_file} text)
# A consumer is asked for C++17, what the header needs, whatever its compiler's default.
if(NOT text MATCHES "INTERFACE_COMPILE_FEATURES \"cxx_std_17\"")
  message(FATAL_ERROR "check_install: the package does not ask consumers for C++17")
endif()
string(REPLACE ";" "|" text "${text}")  # the lists' own separator, kept out of CMake's way
string(REGEX MATCHALL "INTERFACE_INCLUDE_DIRECTORIES \"[^\"]*\"" include_lists "${text}")
foreach(include_list IN LISTS include_lists)
  string(REGEX MATCH "\"([^\"]*)\"" quoted "${include_list}")
  string(REPLACE "|" ";" folders "${CMAKE_MATCH_1}")
  set(unique "${folders}")
  list(REMOVE_DUPLICATES unique)
  if(NOT "${unique}" STREQUAL "${folders}")
    message(FATAL_ERROR "check_install: ${targets_file} lists an include folder twice: ${folders}")
  endif()
endforeach()

file(GLOB_RECURSE pc_files ${prefix}/*/velkor.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
# The -cxx17 routes: a project compiled as C++17 stays C++17 (the header needs no
# more), with velkor's package and with velkor as its subdirectory.
foreach(mode cmake pkgconfig subproject cmake-cxx17 subproject-cxx17)
  set(build ${WORK_DIR}/consumer-${mode})
  if(mode STREQUAL "pkgconfig")
    set(options -DUSE_PKGCONFIG=ON)
  elseif(mode MATCHES "^subproject")
    set(options -DVELKOR_SOURCE_DIR=${PROJECT_DIR})
  else()
    set(options -DCMAKE_PREFIX_PATH=${prefix})
  endif()
  if(mode MATCHES "-cxx17$")
    list(APPEND options -DCONSUMER_CXX_STANDARD=17)
  elseif(mode STREQUAL "subproject")
    list(APPEND options -DVELKOR_BUILD_TOOLS=ON)
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${options})
  if(mode MATCHES "^subproject")
    # Right after configuring, before anything is built, the consumer's source
    # compiles with velkor's include folders (as an IDE's indexer compiles it).
    # Configuring's own runtime.h names the runtime it found.
    file(READ ${build}/velkor/include/velkor/runtime.h runtime_header)
    string(FIND "${runtime_header}" "#define VELKOR_CXX_RUNTIME \"${RUNTIME}\"" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "check_install: configuring's runtime.h does not name ${RUNTIME}:\n"
                          "${runtime_header}")
    endif()
    separate_arguments(syntax_flags UNIX_COMMAND "${CXX_FLAGS}")
    run(${CXX} ${syntax_flags} -std=c++17 -fsyntax-only -I${PROJECT_DIR}/include
        -I${build}/velkor/include -I${SOURCE_DIR} ${SOURCE_DIR}/consumer.cpp)
  endif()
  run(${CMAKE_COMMAND} --build ${build})
  run(${build}/consumer)
  # The command is built in a parent project only when asked for.
  if(mode STREQUAL "subproject" AND NOT EXISTS ${build}/velkor/velkor-path)
    message(FATAL_ERROR "check_install: VELKOR_BUILD_TOOLS=ON built no velkor-path")
  elseif(mode STREQUAL "subproject-cxx17" AND EXISTS ${build}/velkor/velkor-path)
    message(FATAL_ERROR "check_install: a parent project built velkor-path unasked")
  endif()
  # The build's runtime.h replaces configuring's, and configuring again keeps it.
  if(mode STREQUAL "subproject")
    foreach(step built reconfigured)
      file(READ ${build}/velkor/include/velkor/runtime.h runtime_header)
      if(runtime_header MATCHES "Written when configuring")
        message(FATAL_ERROR "check_install: once ${step}, runtime.h is configuring's")
      endif()
      run(${CMAKE_COMMAND} ${build})
      run(${CMAKE_COMMAND} --build ${build})
    endforeach()
  endif()
  run(${READELF} -d ${build}/consumer)
  if(NOT output MATCHES "NEEDED[^\n]*\\[libvelkor\\.so\\.${soversion}\\]")
    message(FATAL_ERROR "check_install: the consumer (${mode}) does not need "
                        "libvelkor.so.${soversion}:\n${output}")
  endif()
  # CMake gives a program a run path to the folder of each library it links by its
  # full path, as FindPkgConfig links them, and velkor-android-log.pc's own -rpath
  # (which the command line below needs) names the log folder once more.
  if(mode STREQUAL "pkgconfig")
    check_run_path(${build}/consumer ALLOW_REPEATS)
  else()
    check_run_path(${build}/consumer)
  endif()
endforeach()

# The command line of docs/installing.md: pkg-config for the library and the log library, and a
# run path to the library.
execute_process(COMMAND pkg-config --cflags --libs velkor velkor-android-log
                OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_install: pkg-config --cflags --libs velkor velkor-android-log failed")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
get_filename_component(library_dir ${library} DIRECTORY)
run(${CXX} ${cxx_flags} -std=c++17 -DCONSUMER_USES_LOG_LIBRARY ${SOURCE_DIR}/consumer.cpp
    -I${SOURCE_DIR} ${pc_flags} -Wl,-rpath,${library_dir} -o ${WORK_DIR}/consumer-command-line)
run(${WORK_DIR}/consumer-command-line)
check_run_path(${WORK_DIR}/consumer-command-line)

execute_process(COMMAND pkg-config --variable=cxx_runtime velkor
                OUTPUT_VARIABLE pc_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pc_runtime STREQUAL RUNTIME)
  message(FATAL_ERROR "check_install: velkor.pc says cxx_runtime=${pc_runtime}, expected ${RUNTIME}")
endif()

# The examples, as a project of their own against the package.
set(build ${WORK_DIR}/examples)
run(${CMAKE_COMMAND} -S ${PROJECT_DIR}/examples -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${build})
run(${build}/velkor-demo)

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
  if(RUNTIME STREQUAL "libstdc++")
    set(other libc++)
  else()
    set(other libstdc++)
  endif()
  set(phrase "was built for ${RUNTIME}, but this project compiles with ${other}")
  if(stage STREQUAL "build")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "check_install: ${name}: configuring failed:\n${output}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(phrase "was built for ${RUNTIME}, but this translation unit compiles with ${other}")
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

# The NDK's runtime setting, as its toolchain file would leave it: anything but the
# shared runtime is refused in both routes, the package and the subdirectory, with the
# setting to use; the shared one is taken.
# CMake's own Android support names it CMAKE_ANDROID_STL_TYPE; an empty setting is no
# choice (the NDK's toolchain file turns it into its default, c++_static).
foreach(setting ANDROID_STL=c++_static ANDROID_STL=system ANDROID_STL=none
                ANDROID_STL=c++_shared ANDROID_STL= CMAKE_ANDROID_STL_TYPE=c++_static
                CMAKE_ANDROID_STL_TYPE=c++_shared CMAKE_ANDROID_STL_TYPE=)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" setting "${setting}")
  set(variable ${CMAKE_MATCH_1})
  set(stl "${CMAKE_MATCH_2}")
  foreach(route package subproject)
    set(build ${WORK_DIR}/consumer-stl-${variable}-${stl}-${route})
    if(route STREQUAL "package")
      set(options -DCMAKE_PREFIX_PATH=${prefix})
    else()
      set(options -DVELKOR_SOURCE_DIR=${PROJECT_DIR})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
                            "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-D${variable}=${stl}" ${options}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    if(stl STREQUAL "c++_shared" OR stl STREQUAL "")
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "check_install: ${variable}=${stl} refused (${route}):\n${output}")
      endif()
    elseif(status EQUAL 0)
      message(FATAL_ERROR "check_install: ${variable}=${stl} taken (${route}):\n${output}")
    else()
      string(FIND "${flat}" "velkor: ${variable} is ${stl}, but velkor needs the NDK's shared C++ runtime" at)
      string(FIND "${flat}" "Configure with -D${variable}=c++_shared" at_recipe)
      # The Gradle line in the Kotlin DSL.
      string(FIND "${flat}" "arguments += listOf(\"-D${variable}=c++_shared\")" at_kotlin)
      if(at EQUAL -1 OR at_recipe EQUAL -1 OR at_kotlin EQUAL -1)
        message(FATAL_ERROR "check_install: ${variable}=${stl} refused without naming the "
                            "setting to use (${route}):\n${output}")
      endif()
    endif()
  endforeach()
endforeach()
message(STATUS "check_install: ANDROID_STL other than c++_shared is refused in both routes")

# The package's refusal gives two recipes; each, followed literally where a build
# folder already exists, must do what it says. This project's: configured afresh as
# it says, in the refused folder, the consumer builds and runs. velkor's: in a copy of
# the source tree whose build folder for that preset was left configured for the
# wrong runtime, with tests, the recipe installs a library for the consumer's runtime
# and builds no tests.
function(follow_recipes refused)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${refused}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(NOT flat MATCHES "configure this project afresh for [^ ]+ \\(cmake --fresh (.*) with your other options\\)")
    message(FATAL_ERROR "check_install: the refusal gives no recipe for this project:\n${output}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${CMAKE_MATCH_1}")
  # CXXFLAGS as a user of the other runtime may have it in the environment: the
  # recipe does not keep it.
  run(${CMAKE_COMMAND} -E env "CXXFLAGS=${WRONG_CXX_FLAGS}"
      ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${refused} --fresh ${flags} -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${refused})
  run(${refused}/consumer)

  if(NOT flat MATCHES "in velkor's source tree: (cmake --preset ([^ ]+) --fresh && [^<]*<prefix>); then, in this project's build folder, forget the package found here: (cmake -Uvelkor_DIR -DCMAKE_PREFIX_PATH=<prefix> \\.)")
    message(FATAL_ERROR "check_install: the refusal gives no recipe for velkor:\n${output}")
  endif()
  set(recipe "${CMAKE_MATCH_1}")
  set(preset "${CMAKE_MATCH_2}")
  set(last_step "${CMAKE_MATCH_3}")
  set(tree ${WORK_DIR}/source-copy)
  velkor_copy_source_tree(${PROJECT_DIR} ${tree})
  run(${CMAKE_COMMAND} -S ${tree} -B ${tree}/build/${preset} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DVELKOR_BUILD_EXAMPLES=OFF -DVELKOR_BUILD_TESTS=ON)
  string(REPLACE "<prefix>" "${WORK_DIR}/recipe-prefix" recipe "${recipe}")
  string(REPLACE " && " ";" steps "${recipe}")
  foreach(step IN LISTS steps)
    separate_arguments(words UNIX_COMMAND "${step}")
    list(POP_FRONT words)  # cmake
    execute_process(COMMAND ${CMAKE_COMMAND} ${words} WORKING_DIRECTORY ${tree}
                    RESULT_VARIABLE status OUTPUT_VARIABLE step_output ERROR_VARIABLE step_output)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "check_install: the refusal's recipe failed at '${step}':\n${step_output}")
    endif()
  endforeach()
  file(READ ${WORK_DIR}/recipe-prefix/include/velkor/runtime.h runtime_header)
  if(RUNTIME STREQUAL "libc++")
    set(wanted libstdc++)
  else()
    set(wanted libc++)
  endif()
  string(FIND "${runtime_header}" "#define VELKOR_CXX_RUNTIME \"${wanted}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "check_install: the refusal's recipe installed a library that is not "
                        "for ${wanted}:\n${runtime_header}")
  endif()
  # The last step, in a folder refused as the user's was, finds the new package.
  set(used ${refused}-used)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${used} ${REFUSED_OPTIONS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(FATAL_ERROR "check_install: the folder for the last step was not refused:\n${output}")
  endif()
  string(REPLACE "<prefix>" "${WORK_DIR}/recipe-prefix" last_step "${last_step}")
  separate_arguments(words UNIX_COMMAND "${last_step}")
  list(POP_FRONT words)  # cmake
  run(${CMAKE_COMMAND} ${words} WORKING_DIRECTORY ${used})
  run(${CMAKE_COMMAND} --build ${used})
  run(${used}/consumer)
  file(GLOB_RECURSE built_tests ${tree}/build/${preset}/tests/velkor_tests)
  file(STRINGS ${tree}/build/${preset}/CMakeCache.txt tests_option REGEX "^VELKOR_BUILD_TESTS:")
  if(built_tests OR NOT tests_option MATCHES "=OFF$")
    message(FATAL_ERROR "check_install: the refusal's recipe built the tests")
  endif()
  message(STATUS "check_install: both recipes of the refusal work as they stand")
endfunction()

if(WRONG_CXX)
  refuse(flags configure -DCMAKE_CXX_COMPILER=${WRONG_CXX} "-DCMAKE_CXX_FLAGS=${WRONG_CXX_FLAGS}"
         -DCMAKE_PREFIX_PATH=${prefix})
  set(REFUSED_OPTIONS -DCMAKE_CXX_COMPILER=${WRONG_CXX} "-DCMAKE_CXX_FLAGS=${WRONG_CXX_FLAGS}"
      -DCMAKE_PREFIX_PATH=${prefix})
  follow_recipes(${WORK_DIR}/consumer-flags)
  file(WRITE ${WORK_DIR}/other-runtime.cmake
       "set(CMAKE_CXX_COMPILER ${WRONG_CXX})\nset(CMAKE_CXX_FLAGS_INIT \"${WRONG_CXX_FLAGS}\")\n")
  refuse(toolchain-file configure -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/other-runtime.cmake
         -DCMAKE_PREFIX_PATH=${prefix})
  refuse(target-option build -DCMAKE_CXX_COMPILER=${WRONG_CXX}
         "-DCMAKE_CXX_FLAGS=${WRONG_CXX_RIGHT_FLAGS}" "-DCONSUMER_COMPILE_OPTIONS=${WRONG_OPTION}"
         -DCMAKE_PREFIX_PATH=${prefix})
  refuse(pkg-config build -DCMAKE_CXX_COMPILER=${WRONG_CXX} "-DCMAKE_CXX_FLAGS=${WRONG_CXX_FLAGS}"
         -DUSE_PKGCONFIG=ON)
  # The other runtime in the configuration's flags only, and in flags changed in a
  # folder that took the package before: refused when the project configures too.
  refuse(configuration-flags configure -DCMAKE_CXX_COMPILER=${WRONG_CXX} -DCMAKE_BUILD_TYPE=Release
         "-DCMAKE_CXX_FLAGS_RELEASE=-O2 ${WRONG_CXX_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/consumer-reconfigured
      -DCMAKE_CXX_COMPILER=${WRONG_CXX} "-DCMAKE_CXX_FLAGS=${WRONG_CXX_RIGHT_FLAGS}"
      -DCMAKE_PREFIX_PATH=${prefix})
  refuse(reconfigured configure "-DCMAKE_CXX_FLAGS=${WRONG_CXX_FLAGS}")
endif()
# velkor as a subdirectory of a project that picks the other C++ runtime with its
# directory's options (add_compile_options, add_link_options): the library builds for
# that runtime, the consumer runs, and the kind names take the form that runtime
# allows (a libc++ string's byte image; a string made by an initialiser for clang with
# libstdc++). With libc++'s alternate string layout defined for the directory, no
# image can be laid down: the library builds with names made by an initialiser.
# The form is read from the library's own symbol table: zeroed data (made by an
# initialiser) or data laid down in the file.
function(check_names_form library expected)
  execute_process(COMMAND nm ${library} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT symbols MATCHES "[0-9a-f]+ ([a-zA-Z]) _ZN6velkor8internal6kNameR(B5cxx11)?E")
    message(FATAL_ERROR "check_install: no kind name in the symbols of ${library}")
  endif()
  if(CMAKE_MATCH_1 MATCHES "^[bB]$")
    set(form initialised)  # zeroed data (.bss) until the initialiser runs
  else()
    set(form constant)  # laid down in the file: read-only data, or data with a relocation
  endif()
  if(NOT form STREQUAL expected)
    message(FATAL_ERROR "check_install: the kind names of ${library} are ${form} "
                        "(${CMAKE_MATCH_1}), expected ${expected}")
  endif()
endfunction()
if(WRONG_CXX)
  if(RUNTIME STREQUAL "libstdc++")
    set(names_form constant)
  else()
    set(names_form initialised)
  endif()
  # Options given as generator expressions cannot be weighed at configure time, not
  # even one that names a target of the parent project: they leave the runtime as the
  # compiler and its flags say.
  set(build ${WORK_DIR}/consumer-directory-expressions)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DVELKOR_SOURCE_DIR=${PROJECT_DIR}
      "-DCONSUMER_DIRECTORY_OPTIONS=$<$<CONFIG:Release>:-O2>"
      "-DCONSUMER_DIRECTORY_DEFINITIONS=$<$<BOOL:$<TARGET_PROPERTY:consumer,POSITION_INDEPENDENT_CODE>>:CONSUMER_PIC>")
  # The record is written by the build, from the library's own compile.
  run(${CMAKE_COMMAND} --build ${build} --target velkor_runtime_records)
  file(READ ${build}/velkor/include/velkor/runtime.h runtime_header)
  string(FIND "${runtime_header}" "#define VELKOR_CXX_RUNTIME \"${RUNTIME}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "check_install: directory options as generator expressions changed the "
                        "runtime recorded:\n${runtime_header}")
  endif()
  set(build ${WORK_DIR}/consumer-directory-options)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${WRONG_CXX}
      -DVELKOR_SOURCE_DIR=${PROJECT_DIR} "-DCONSUMER_DIRECTORY_OPTIONS=${WRONG_OPTION}")
  run(${CMAKE_COMMAND} --build ${build})
  run(${build}/consumer)
  check_names_form(${build}/velkor/libvelkor.so ${names_form})
  if(RUNTIME STREQUAL "libstdc++")
    set(build ${WORK_DIR}/consumer-directory-layout)
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${WRONG_CXX}
        -DVELKOR_SOURCE_DIR=${PROJECT_DIR} "-DCONSUMER_DIRECTORY_OPTIONS=${WRONG_OPTION}"
        -DCONSUMER_DIRECTORY_DEFINITIONS=_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT)
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    string(FIND "${flat}" "the kind names are built by the library's first initialiser" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "check_install: configuring for the alternate layout did not say "
                          "how the kind names are made:\n${output}")
    endif()
    run(${CMAKE_COMMAND} --build ${build} --target velkor)
    check_names_form(${build}/velkor/libvelkor.so initialised)
  endif()
  message(STATUS "check_install: as a subdirectory, velkor builds for the runtime its "
                 "parent's directory options pick, with the names' form it allows")
endif()

message(STATUS "check_install: the moved package works through CMake, pkg-config and the "
               "command line, and as a subdirectory; run paths have no empty or repeated entry")
