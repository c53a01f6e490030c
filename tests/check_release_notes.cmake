# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# A version is released with its notes: the CHANGELOG has a dated entry for the
# project's version, docs/figures.md the figures of that version, and every
# find_package(velkor X.Y ...) the documents and examples show asks for its minor
# version (the package accepts no other).
#   cmake -DSOURCE_DIR=... -P check_release_notes.cmake
file(READ ${SOURCE_DIR}/CMakeLists.txt project_text)
if(NOT project_text MATCHES "project\\(velkor[^)]*VERSION ([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "check_release_notes: no project version in CMakeLists.txt")
endif()
set(version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
set(minor ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
string(REPLACE "." "\\." pattern "${version}")

file(READ ${SOURCE_DIR}/CHANGELOG.md changelog)
if(NOT changelog MATCHES "\n## \\[${pattern}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\n")
  message(FATAL_ERROR "check_release_notes: CHANGELOG.md has no entry \"## [${version}] - "
                      "YYYY-MM-DD\" for the project's version")
endif()
file(READ ${SOURCE_DIR}/docs/figures.md figures)
if(NOT figures MATCHES "\n## The figures of ${pattern}\n")
  message(FATAL_ERROR "check_release_notes: docs/figures.md has no \"## The figures of "
                      "${version}\"")
endif()
file(GLOB_RECURSE shown RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.md ${SOURCE_DIR}/examples/*CMakeLists.txt
     ${SOURCE_DIR}/tests/consumer/CMakeLists.txt)
list(FILTER shown EXCLUDE REGEX "^(build|out)/|^CHANGELOG.md$")
foreach(file IN LISTS shown)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "find_package\\(velkor [0-9]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "find_package\\(velkor ${minor} ")
      message(FATAL_ERROR "check_release_notes: ${file} asks for another version than "
                          "${minor}: ${line}")
    endif()
  endforeach()
endforeach()
message(STATUS "check_release_notes: ${version} has its entry, its figures and its requests")
