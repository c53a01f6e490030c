# SPDX-License-Identifier: Apache-2.0
# Helpers for the modules that serve velkor's kinds. Part of the installed package.
#
# velkor_add_provider_module(<name> <source>...)
#   A MODULE library (loaded with dlopen) linked to velkor::velkor, with hidden
#   visibility and marked never to be unloaded (-z nodelete): the registry keeps
#   the addresses of the module's factories for the life of the process, and the
#   library itself never holds a module (registration does not enter the loader).
#
# velkor_link_providers(<target> <static library>...)
#   Links each static provider library into <target> whole. A provider that
#   registers from a static initialiser is referenced by nothing, so a plain link
#   drops its object file and the registration silently never happens.

function(velkor_add_provider_module name)
  if(ARGC LESS 2)
    message(FATAL_ERROR "velkor_add_provider_module(${name}): no sources given")
  endif()
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE velkor::velkor)
  target_link_options(${name} PRIVATE "LINKER:-z,nodelete")
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(velkor_link_providers target)
  foreach(library IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  endforeach()
endfunction()
