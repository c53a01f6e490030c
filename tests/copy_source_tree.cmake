# SPDX-License-Identifier: Apache-2.0
# velkor_copy_source_tree(<from> <to>): copies a source tree as its user has it, for a
# test that builds a copy. In a git work tree, the files git would commit: those it
# tracks that are still there and new ones it does not ignore. Anywhere else (a
# release tarball), every file but the build folders (build/ and out/, as .gitignore
# has them) and a .git folder.
# Run as a script, it copies FROM to TO:
#   cmake -DFROM=... -DTO=... -P copy_source_tree.cmake
function(velkor_copy_source_tree from to)
  set(files "")
  set(status 1)
  if(EXISTS ${from}/.git)
    # Names as they are (no octal quoting of bytes past ASCII), a line each.
    execute_process(COMMAND git -C ${from} -c core.quotePath=false ls-files --cached --others
                            --exclude-standard
                    OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_QUIET)
  endif()
  if(status EQUAL 0)
    string(REPLACE "\n" ";" files "${listed}")
  else()
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${from} ${from}/*)
    list(FILTER files EXCLUDE REGEX "^(build|out|\\.git)/")
  endif()
  file(MAKE_DIRECTORY ${to})
  foreach(file IN LISTS files)
    # Deleted but not yet committed, or a link git tracks: what is there is copied.
    if(file STREQUAL "" OR NOT EXISTS ${from}/${file})
      continue()
    endif()
    get_filename_component(folder ${to}/${file} DIRECTORY)
    file(COPY ${from}/${file} DESTINATION ${folder})
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED FROM)
  velkor_copy_source_tree(${FROM} ${TO})
endif()
