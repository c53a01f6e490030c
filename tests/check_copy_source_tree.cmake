# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# The tests' copy of a source tree takes what its user has: in a git work tree, the
# files tracked and still there and the new ones not ignored; in a tree without git
# (a release tarball), everything but the build folders.
#   cmake -DWORK_DIR=... -P check_copy_source_tree.cmake
include(${CMAKE_CURRENT_LIST_DIR}/copy_source_tree.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(tree ${WORK_DIR}/tree)
foreach(file CMakeLists.txt src/a.cpp "src/with space.cpp" src/é.cpp gone.cpp build/x.o
             out/y build-notes.txt)
  file(WRITE "${tree}/${file}" "${file}\n")
endforeach()
file(WRITE ${tree}/.gitignore "/build/\n/out/\n")

function(expect folder)
  file(GLOB_RECURSE copied LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
  list(SORT copied)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT "${copied}" STREQUAL "${expected}")
    message(FATAL_ERROR "check_copy_source_tree: ${folder} holds\n  ${copied}\nexpected\n  ${expected}")
  endif()
endfunction()

# No git: everything but build/ and out/.
velkor_copy_source_tree(${tree} ${WORK_DIR}/plain)
expect(${WORK_DIR}/plain .gitignore CMakeLists.txt build-notes.txt gone.cpp src/a.cpp
       "src/with space.cpp" src/é.cpp)

# A work tree: gone.cpp tracked, then deleted; a.cpp tracked; the rest new.
find_program(git git)
if(NOT git)
  message(STATUS "check_copy_source_tree: no git here; the work tree's case is not run")
  return()
endif()
function(git)
  execute_process(COMMAND ${git} -C ${tree} ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_copy_source_tree: git ${ARGN}: ${errors}")
  endif()
endfunction()
git(init -q)
git(add CMakeLists.txt src/a.cpp gone.cpp .gitignore)
file(REMOVE ${tree}/gone.cpp)
file(WRITE ${tree}/src/ignored.tmp "\n")
file(APPEND ${tree}/.git/info/exclude "*.tmp\n")
velkor_copy_source_tree(${tree} ${WORK_DIR}/git)
expect(${WORK_DIR}/git .gitignore CMakeLists.txt build-notes.txt src/a.cpp "src/with space.cpp"
       src/é.cpp)
message(STATUS "check_copy_source_tree: both kinds of tree copied as their users have them")
