# SPDX-License-Identifier: Apache-2.0
# Helpers for the modules that serve velkor's kinds. Part of the installed package.
#
# velkor_add_provider_module(<name> <source>...)
#   A MODULE library (loaded with dlopen) linked to velkor::velkor, with hidden
#   visibility and marked never to be unloaded (-z nodelete): the registry keeps
#   the addresses of the module's factories for the life of the process, and the
#   library itself never holds a module (registration does not enter the loader).
#
# velkor_keep_loaded(<target>)
#   Marks a shared library or module that registers (an app's own library, say) never
#   to be unloaded (-z nodelete), for a target that velkor_add_provider_module does
#   not make.
#
# velkor_align_for_16k_pages(<target>)
#   Links a shared library or module with its segments aligned to 16 KiB (-z
#   max-page-size=16384) on the 64-bit processors whose Android devices may run with
#   16 KB pages (AArch64, x86_64): such a device loads no library aligned to less, and
#   Google Play requires it of apps that target Android 15. The other libraries of
#   the app need it too (the NDK's ANDROID_SUPPORT_FLEXIBLE_PAGE_SIZES, or the flag
#   itself). Nothing on other processors. velkor_add_provider_module does it.
#
# velkor_link_providers(<target> <provider library>...)
#   Links each provider library into <target> so that its registrations happen. A
#   provider registers from a static initialiser and is referenced by nothing: a
#   plain link drops a static library's object file, and under -Wl,--as-needed (the
#   NDK's default) a shared library itself, so the registration silently never
#   happens. A static library target is linked whole, also where it reaches <target>
#   through another library as well; every other library (a shared target, a file, an
#   imported library of unknown type as find modules make, a bare name) both whole and
#   whatever --as-needed says.

function(velkor_add_provider_module name)
  if(ARGC LESS 2)
    message(FATAL_ERROR "velkor_add_provider_module(${name}): no sources given")
  endif()
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE velkor::velkor)
  velkor_keep_loaded(${name})
  velkor_align_for_16k_pages(${name})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(velkor_keep_loaded target)
  target_link_options(${target} PRIVATE "LINKER:-z,nodelete")
endfunction()

function(velkor_align_for_16k_pages target)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64|x86_64|AMD64|amd64)$")
    target_link_options(${target} PRIVATE "LINKER:-z,max-page-size=16384")
  endif()
endfunction()

function(velkor_link_providers target)
  foreach(library IN LISTS ARGN)
    # A static library target is linked whole through CMake's own feature, which keeps
    # it in place on the link line. Anything else (a shared target, a file, an imported
    # library of unknown type as find modules make, a bare name) is put inside a group
    # that is both past --as-needed and whole: each flag applies only to its own kind of
    # library, so either kind is kept.
    set(static FALSE)
    if(TARGET ${library})
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        set(static TRUE)
      endif()
    endif()
    if(static)
      target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
      # The library may reach the target another way too, plainly (a dependency's
      # own link to it), which CMake refuses beside the feature: every occurrence
      # of it in this target's link is linked whole.
      set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${library} WHOLE_ARCHIVE)
    else()
      target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed,--whole-archive
                                              ${library} -Wl,--pop-state)
    endif()
  endforeach()
endfunction()
