# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Which library a parent project that adds velkor as a subdirectory gets: a Debug build
# type, however it is written, gets the checked one; a multi-configuration generator
# gets it only when asked, whatever CMAKE_BUILD_TYPE says; VELKOR_CHECKED is a cache
# entry of three choices. A parent whose Debug flags turn on libstdc++'s debug
# containers builds velkor, and its program registers, looks up and runs.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... [-DCXX_FLAGS=...] [-DDEBUG_CONTAINERS=ON]
#         -P check_checked_choice.cmake
foreach(var SOURCE_DIR WORK_DIR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_checked_choice: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/parent)
file(WRITE ${WORK_DIR}/parent/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(parent CXX)
add_subdirectory(\"${SOURCE_DIR}\" velkor)
add_executable(program program.cpp)
target_link_libraries(program PRIVATE velkor::velkor)
")
file(WRITE ${WORK_DIR}/parent/program.cpp [=[
#include <velkor/velkor.h>

#include <cstdio>
#include <memory>
#include <string>

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
};

namespace {
using Provider = velkor::Configuration<velkor::R>::IProvider;
std::shared_ptr<Provider> make(const std::string&) { return std::make_shared<Provider>(); }
struct Registration {
  Registration() { velkor::ConfigRegistry<velkor::R>::addProvider(&make, 0x1); }
} gRegistration;
}  // namespace

int main() {
  auto config = velkor::Configuration<velkor::R>::getInstance(1);
  auto provider = config->findProvider(0x1, "alpha");
  const bool same = provider != nullptr && provider == config->findProvider(0x3, "alpha");
  std::puts(same ? "found alpha" : "alpha missing");
  return same ? 0 : 1;
}
]=])

function(configure name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/parent -B ${WORK_DIR}/${name}
            -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_checked_choice: ${name} does not configure:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()
function(build name)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/${name} --parallel 4 ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_checked_choice: ${name} does not build:\n${output}")
  endif()
endfunction()
function(expect_checked library expected what)
  execute_process(COMMAND nm ${library} OUTPUT_VARIABLE symbols)
  if(symbols MATCHES "velkor8internal7checked")
    set(checked ON)
  else()
    set(checked OFF)
  endif()
  if(NOT checked STREQUAL expected)
    message(FATAL_ERROR "check_checked_choice: ${what}: the library is checked: ${checked}")
  endif()
endfunction()
set(says_checked "velkor: the checked library, which stops at a broken calling rule \\(a Debug build of parent")

# "debug" is Debug: the checked library, said so when configuring.
set(flags "-g")
if(DEBUG_CONTAINERS)
  string(APPEND flags " -D_GLIBCXX_DEBUG")
endif()
configure(lower -DCMAKE_BUILD_TYPE=debug "-DCMAKE_CXX_FLAGS_DEBUG=${flags}")
if(NOT output MATCHES "${says_checked}")
  message(FATAL_ERROR "check_checked_choice: CMAKE_BUILD_TYPE=debug is not checked:\n${output}")
endif()
# The cache entry, with its three choices for cmake-gui and ccmake.
file(READ ${WORK_DIR}/lower/CMakeCache.txt cache)
if(NOT cache MATCHES "\nVELKOR_CHECKED:STRING=\n" OR NOT cache MATCHES "\nVELKOR_CHECKED-STRINGS:INTERNAL=ON;OFF;\n")
  message(FATAL_ERROR "check_checked_choice: VELKOR_CHECKED is no cache entry of the choices "
                      "ON, OFF and empty")
endif()
build(lower)
expect_checked(${WORK_DIR}/lower/velkor/libvelkor.so ON "CMAKE_BUILD_TYPE=debug")
execute_process(COMMAND ${WORK_DIR}/lower/program RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "found alpha")
  message(FATAL_ERROR "check_checked_choice: the Debug program (${flags}) does not run "
                      "(status ${status}):\n${output}")
endif()

# Debug, but the parent says no.
configure(refused -DCMAKE_BUILD_TYPE=Debug -DVELKOR_CHECKED=OFF)
if(output MATCHES "velkor: the checked library")
  message(FATAL_ERROR "check_checked_choice: VELKOR_CHECKED=OFF is checked:\n${output}")
endif()

# A multi-configuration generator with CMAKE_BUILD_TYPE=Debug: unchecked unless asked,
# its Release configuration's library the unchecked one.
find_program(NINJA ninja)
if(NINJA)
  configure(multi -G "Ninja Multi-Config" -DCMAKE_MAKE_PROGRAM=${NINJA} -DCMAKE_BUILD_TYPE=Debug)
  if(output MATCHES "velkor: the checked library")
    message(FATAL_ERROR "check_checked_choice: Ninja Multi-Config is checked unasked:\n${output}")
  endif()
  build(multi --config Release --target velkor)
  expect_checked(${WORK_DIR}/multi/velkor/Release/libvelkor.so OFF
                 "Ninja Multi-Config, Release, CMAKE_BUILD_TYPE=Debug")
else()
  message(FATAL_ERROR "check_checked_choice: ninja is missing: apt-get install -y ninja-build")
endif()
message(STATUS "check_checked_choice: debug is Debug and checked; a multi-config build is "
               "unchecked unasked; VELKOR_CHECKED offers its choices")
