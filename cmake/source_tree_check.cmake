# What the tests may not change: the source tree and its git folder.
#
#   cmake -DROOT=<source tree> -DBUILD=<build folder> -DSTATE=<file>
#         -DMODE=record|check -P source_tree_check.cmake
#
# "record" (the fixture's setup, before every test) notes the tree's state:
# what `git status` lists under ROOT (ignored files aside, and the build and
# temporary folders wherever they are: what the tests write there is theirs),
# the files in the folders where run files are copied into a repository
# (<git folder>/qv, <top>/.qv) and the repository's exclude file. "check" (its
# cleanup, after every test) notes it again and fails on any difference. A
# tree that is no git checkout is not checked. Both take a fraction of a
# second: git does not walk the folders left out.

cmake_minimum_required(VERSION 3.25)

# The pathspecs of what is looked at: ROOT, less the build and temporary
# folders when they are inside it (git refuses a pathspec outside).
function(looked_at out)
  file(REAL_PATH "${ROOT}" root)
  set(specs ".")
  foreach(dir "${BUILD}" "$ENV{TMPDIR}" "/tmp")
    if(NOT dir OR NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    file(REAL_PATH "${dir}" real)
    cmake_path(IS_PREFIX root "${real}" NORMALIZE inside)
    if(inside AND NOT real STREQUAL root)
      list(APPEND specs ":(exclude)${real}")
    endif()
  endforeach()
  set(${out} "${specs}" PARENT_SCOPE)
endfunction()

function(tree_state out)
  find_program(GIT git)
  if(NOT GIT)
    set(${out} "no git" PARENT_SCOPE)
    return()
  endif()
  # --no-optional-locks: looking must not write the index either.
  set(git ${GIT} --no-optional-locks -C ${ROOT})
  execute_process(COMMAND ${git} rev-parse --show-toplevel OUTPUT_VARIABLE top
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(${out} "no git checkout" PARENT_SCOPE)
    return()
  endif()
  looked_at(specs)
  execute_process(COMMAND ${git} status --porcelain=v1 --untracked-files=all -- ${specs}
                  OUTPUT_VARIABLE status ERROR_VARIABLE status)
  execute_process(COMMAND ${git} rev-parse --absolute-git-dir OUTPUT_VARIABLE dir
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${git} rev-parse --path-format=absolute --git-path info/exclude
                  OUTPUT_VARIABLE exclude OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(state "${status}")
  foreach(copies "${dir}/qv" "${top}/.qv")
    if(IS_DIRECTORY "${copies}")
      file(GLOB_RECURSE files LIST_DIRECTORIES true "${copies}/*")
      list(SORT files)
      string(APPEND state "?? ${copies} (run files copied into the repository)\n")
      foreach(f IN LISTS files)
        string(APPEND state "?? ${f}\n")
      endforeach()
    endif()
  endforeach()
  if(EXISTS "${exclude}")
    file(SHA256 "${exclude}" sum)
    string(APPEND state "exclude ${exclude} ${sum}\n")
  endif()
  set(${out} "${state}" PARENT_SCOPE)
endfunction()

tree_state(now)
if(MODE STREQUAL "record")
  file(WRITE ${STATE} "${now}")
elseif(MODE STREQUAL "check")
  if(NOT EXISTS ${STATE})
    message(FATAL_ERROR "no state recorded in ${STATE}")
  endif()
  file(READ ${STATE} before)
  if(NOT before STREQUAL now)
    string(REPLACE "\n" ";" was "${before}")
    string(REPLACE "\n" ";" is "${now}")
    set(changed "")
    foreach(line IN LISTS is)
      if(line AND NOT line IN_LIST was)
        string(APPEND changed "  now:  ${line}\n")
      endif()
    endforeach()
    foreach(line IN LISTS was)
      if(line AND NOT line IN_LIST is)
        string(APPEND changed "  gone: ${line}\n")
      endif()
    endforeach()
    message(FATAL_ERROR "the source tree changed while the tests ran (a test that wrote into it, "
                        "or an edit made meanwhile):\n${changed}")
  endif()
else()
  message(FATAL_ERROR "MODE is record or check")
endif()
