# cmake -DGRAPH=<file> [-DCYCLES_ONLY=ON] -P layering_check.cmake
#
# Checks that the packages are layered: their declared dependencies form no
# cycle (no package depends on one that uses it), no package depends on a
# top one (a program's own library), and every
# `#include "<prefix>..."` in a package's files names the package itself or
# one it depends on, directly or through others. A package's tests may also
# include what their test program links.
#
# GRAPH is a CMake file (the build writes one, see layering.cmake) that sets:
#   LAYERING_PACKAGES      the packages, by target name
#   LAYERING_<p>_DIRS      the folders of a package's files (relative ones
#                          are taken from GRAPH's folder)
#   LAYERING_<p>_PREFIX    the include prefix of its headers ("qv/mux/")
#   LAYERING_<p>_TEST      its test program, if it has one
#   LAYERING_LINKS_<t>     the library targets that target t links
#   LAYERING_TOP           the top packages: each may depend on any other,
#                          and none may be depended on
#   LAYERING_ROOT          the folder that paths in messages are relative to
#                          (GRAPH's folder when not set)
#   LAYERING_ALLOWED       edges "a>b" left out of the cycle check while they
#                          last; one that is no longer declared is a fault
#                          too, so that it cannot come back unnoticed
#   LAYERING_HEADER_ONLY   includes "p:path" that package p may make without
#                          linking the header's package (an interface it
#                          implements); one that no file makes is a fault
#   LAYERING_FACADES       entries "p>q:path|path..." (q a package that p
#                          depends on): p's files, its tests apart, include
#                          only those headers of q; a named header that is
#                          not there is a fault
#   LAYERING_LEAN          entries "path:q|q..." (path a header's include
#                          path, q packages): that header includes of each q
#                          only what a facade of its package to q names (of
#                          a q without one, nothing): what a header that
#                          most of its package includes names of others
#                          rebuilds all of them when it changes; a named
#                          header that is not there is a fault
#   LAYERING_<p>_ROOMS     edges "a>b" between the sub-folders (rooms) of a
#                          package whose first folder in DIRS is its root (a
#                          bare room name turns the rule on without edges): a
#                          file includes its package's headers only from its
#                          own room, the rooms above it ("" the root) and the
#                          rooms its room names; those edges, with each room's
#                          edge to the room above it, form no cycle
#
# A package's tests are its *_test.cpp files and the headers only they use,
# named testing*.h, *_testing.h, test_*.h or *_fixture.h.
cmake_minimum_required(VERSION 3.25)

if(NOT GRAPH)
  message(FATAL_ERROR "usage: cmake -DGRAPH=<file> -P layering_check.cmake")
endif()
include(${GRAPH})
get_filename_component(graph_dir ${GRAPH} DIRECTORY)

set(faults "")
macro(fault text)
  list(APPEND faults "${text}")
endmacro()

function(is_package out name)
  if(name IN_LIST LAYERING_PACKAGES)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The packages a package declares, each once.
function(declared out p)
  set(deps "")
  foreach(d IN LISTS LAYERING_LINKS_${p})
    if(d IN_LIST LAYERING_PACKAGES AND NOT d STREQUAL p)
      list(APPEND deps ${d})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES deps)
  set(${out} "${deps}" PARENT_SCOPE)
endfunction()

# Every target that `t` links, directly or through others.
function(closure out t)
  set(seen "")
  set(todo ${LAYERING_LINKS_${t}})
  while(todo)
    list(POP_FRONT todo d)
    if(d IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${d})
    list(APPEND todo ${LAYERING_LINKS_${d}})
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# --- Declared dependencies: none on a top package, and no cycle. ---

foreach(p IN LISTS LAYERING_PACKAGES)
  declared(deps ${p})
  foreach(d IN LISTS deps)
    if(d IN_LIST LAYERING_TOP)
      fault("${p} depends on ${d}, which is a program's top: nothing may depend on it")
    endif()
  endforeach()
endforeach()

foreach(edge IN LISTS LAYERING_ALLOWED)
  string(REPLACE ">" ";" ends "${edge}")
  list(GET ends 0 from)
  list(GET ends 1 to)
  declared(deps ${from})
  if(NOT to IN_LIST deps)
    fault("the allowed edge ${from} -> ${to} is not declared any more (remove the allowance)")
  endif()
endforeach()

# Depth-first, with the path so far; a package on the path reached again
# closes a cycle. Packages fully explored are done.
set_property(GLOBAL PROPERTY layering_done "")
set_property(GLOBAL PROPERTY layering_cycles "")
function(visit p path)
  get_property(done GLOBAL PROPERTY layering_done)
  if(p IN_LIST done)
    return()
  endif()
  list(APPEND path ${p})
  declared(deps ${p})
  foreach(d IN LISTS deps)
    if("${p}>${d}" IN_LIST LAYERING_ALLOWED)
      continue()
    endif()
    list(FIND path ${d} at)
    if(at GREATER_EQUAL 0)
      list(SUBLIST path ${at} -1 cycle)
      list(APPEND cycle ${d})
      list(JOIN cycle " -> " text)
      set_property(GLOBAL APPEND PROPERTY layering_cycles "the dependencies ${text} form a cycle")
    else()
      visit(${d} "${path}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY layering_done ${p})
endfunction()

foreach(p IN LISTS LAYERING_PACKAGES)
  visit(${p} "")
endforeach()
get_property(cycles GLOBAL PROPERTY layering_cycles)
foreach(c IN LISTS cycles)
  fault("${c}")
endforeach()

# --- Rooms: the sub-folders of a package, layered among themselves. ---

# The room above a room ("" above a top one).
function(room_parent out room)
  if(room MATCHES "/")
    string(REGEX REPLACE "/[^/]*$" "" up "${room}")
  else()
    set(up "")
  endif()
  set(${out} "${up}" PARENT_SCOPE)
endfunction()

# The rooms that `room` of package p names, each as "<room>".
function(room_targets out p room)
  set(targets "")
  foreach(edge IN LISTS LAYERING_${p}_ROOMS)
    if(NOT edge MATCHES ">")
      continue()
    endif()
    string(REPLACE ">" ";" ends "${edge}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    if(from STREQUAL room)
      list(APPEND targets "<${to}>")
    endif()
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# The rooms a room leads to: the one above it and the ones it names.
function(room_next out p room)
  set(next "")
  if(NOT room STREQUAL "")
    room_parent(up "${room}")
    list(APPEND next "<${up}>")
  endif()
  room_targets(targets ${p} "${room}")
  list(APPEND next ${targets})
  set(${out} "${next}" PARENT_SCOPE)
endfunction()

# The rooms that `room` of package p may include, each as "<room>": itself,
# every room above it and the ones it names.
function(room_may out p room)
  room_next(may ${p} "${room}")
  list(APPEND may "<>" "<${room}>")
  room_parent(r "${room}")
  while(NOT r STREQUAL "")
    room_parent(r "${r}")
    list(APPEND may "<${r}>")
  endwhile()
  set(${out} "${may}" PARENT_SCOPE)
endfunction()

set_property(GLOBAL PROPERTY layering_room_cycles "")
function(visit_room p room path)
  get_property(done GLOBAL PROPERTY layering_rooms_done)
  if("<${room}>" IN_LIST done)
    return()
  endif()
  list(APPEND path "<${room}>")
  room_next(next ${p} "${room}")
  foreach(n IN LISTS next)
    string(REGEX REPLACE "^<(.*)>$" "\\1" n "${n}")
    list(FIND path "<${n}>" at)
    if(at GREATER_EQUAL 0)
      list(SUBLIST path ${at} -1 cycle)
      list(APPEND cycle "<${n}>")
      list(TRANSFORM cycle REPLACE "^<>$" "(root)")
      list(TRANSFORM cycle REPLACE "^<(.*)>$" "\\1")
      list(JOIN cycle " -> " text)
      set_property(GLOBAL APPEND PROPERTY layering_room_cycles
                   "the rooms ${text} of ${p} form a cycle")
    else()
      visit_room(${p} "${n}" "${path}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY layering_rooms_done "<${room}>")
endfunction()

foreach(p IN LISTS LAYERING_PACKAGES)
  if(NOT LAYERING_${p}_ROOMS)
    continue()
  endif()
  set_property(GLOBAL PROPERTY layering_rooms_done "")
  foreach(edge IN LISTS LAYERING_${p}_ROOMS)
    string(REPLACE ">" ";" ends "${edge}")
    list(GET ends 0 from)
    visit_room(${p} "${from}" "")
  endforeach()
endforeach()
get_property(cycles GLOBAL PROPERTY layering_room_cycles)
foreach(c IN LISTS cycles)
  fault("${c}")
endforeach()

# --- Includes: only of the package itself and what it depends on. ---

# The package whose prefix begins the included path (the longest one), or "".
foreach(p IN LISTS LAYERING_PACKAGES)
  set("owner_of_${LAYERING_${p}_PREFIX}" ${p})
endforeach()
function(owner out path)
  string(REGEX REPLACE "/[^/]*$" "/" folder "${path}")
  while(folder MATCHES "/$")
    if(DEFINED "owner_of_${folder}")
      set(${out} "${owner_of_${folder}}" PARENT_SCOPE)
      return()
    endif()
    string(REGEX REPLACE "[^/]*/$" "" folder "${folder}")
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(root "${graph_dir}")
if(LAYERING_ROOT)
  set(root "${LAYERING_ROOT}")
endif()

# The facades: "facade_<p>__<q>" lists the headers of q that p may include.
set(facades "")
foreach(entry IN LISTS LAYERING_FACADES)
  if(NOT entry MATCHES "^([^>]+)>([^:]+):(.+)$")
    fault("the facade ${entry} is not of the form p>q:path|path")
    continue()
  endif()
  set(from "${CMAKE_MATCH_1}")
  set(to "${CMAKE_MATCH_2}")
  string(REPLACE "|" ";" headers "${CMAKE_MATCH_3}")
  list(APPEND facades "${from}>${to}")
  set("facade_${from}__${to}" ${headers})
endforeach()

# The lean headers: "lean_<path>" lists the packages it may not reach
# beyond their facades.
set(lean_files "")
foreach(entry IN LISTS LAYERING_LEAN)
  if(NOT entry MATCHES "^([^:]+):(.+)$")
    fault("the lean header entry ${entry} is not of the form path:q|q")
    continue()
  endif()
  list(APPEND lean_files "${CMAKE_MATCH_1}")
  string(REPLACE "|" ";" "lean_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()
set(lean_seen "")

set(used_header_only "")
if(NOT CYCLES_ONLY)
  foreach(p IN LISTS LAYERING_PACKAGES)
    closure(allowed ${p})
    set(test_allowed ${allowed})
    if(LAYERING_${p}_TEST)
      closure(test_allowed ${LAYERING_${p}_TEST})
    endif()
    set(package_root "")
    foreach(dir IN LISTS LAYERING_${p}_DIRS)
      if(NOT IS_ABSOLUTE "${dir}")
        set(dir "${graph_dir}/${dir}")
      endif()
      if(package_root STREQUAL "")
        set(package_root "${dir}")
      endif()
      set(room_may_here "")
      if(LAYERING_${p}_ROOMS)
        file(RELATIVE_PATH room ${package_root} ${dir})
        room_may(room_may_here ${p} "${room}")
      endif()
      file(GLOB files "${dir}/*.h" "${dir}/*.cpp")
      foreach(file IN LISTS files)
        get_filename_component(name ${file} NAME)
        set(may ${allowed})
        set(is_test FALSE)
        if(name MATCHES "(_test\\.cpp|^testing.*\\.h|_testing\\.h|^test_.*\\.h|_fixture\\.h)$")
          set(may ${test_allowed})
          set(is_test TRUE)
        endif()
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        file(RELATIVE_PATH in_package ${package_root} ${file})
        set(include_path "${LAYERING_${p}_PREFIX}${in_package}")
        set(lean FALSE)
        if(include_path IN_LIST lean_files)
          set(lean TRUE)
          list(APPEND lean_seen "${include_path}")
        endif()
        foreach(line IN LISTS lines)
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
          owner(o "${included}")
          if(lean AND NOT o STREQUAL "" AND o IN_LIST "lean_${include_path}"
             AND NOT included IN_LIST "facade_${p}__${o}")
            file(RELATIVE_PATH shown ${root} ${file})
            if(DEFINED "facade_${p}__${o}")
              list(JOIN "facade_${p}__${o}" ", " through)
              fault("${shown} includes ${included}, but it may name ${o} only through ${through}")
            else()
              fault("${shown} includes ${included}, but it may include no header of ${o}")
            endif()
            continue()
          endif()
          if(o STREQUAL p AND LAYERING_${p}_ROOMS)
            string(LENGTH "${LAYERING_${p}_PREFIX}" skip)
            string(SUBSTRING "${included}" ${skip} -1 inside)
            set(to "")
            if(inside MATCHES "/")
              string(REGEX REPLACE "/[^/]*$" "" to "${inside}")
            endif()
            if(NOT "<${to}>" IN_LIST room_may_here)
              file(RELATIVE_PATH shown ${root} ${file})
              set(from_shown "${room}")
              if(from_shown STREQUAL "")
                set(from_shown "(root)")
              endif()
              fault("${shown} includes ${included}, but the room ${from_shown} of ${p} does not lead to ${to}")
            endif()
            continue()
          endif()
          if(NOT o STREQUAL "" AND NOT o STREQUAL p AND o IN_LIST may AND NOT is_test
             AND DEFINED "facade_${p}__${o}" AND NOT included IN_LIST "facade_${p}__${o}")
            file(RELATIVE_PATH shown ${root} ${file})
            list(JOIN "facade_${p}__${o}" ", " through)
            fault("${shown} includes ${included}, but ${p} knows ${o} only through ${through}")
            continue()
          endif()
          if(o STREQUAL "" OR o STREQUAL p OR o IN_LIST may)
            continue()
          endif()
          if("${p}:${included}" IN_LIST LAYERING_HEADER_ONLY)
            list(APPEND used_header_only "${p}:${included}")
            continue()
          endif()
          file(RELATIVE_PATH shown ${root} ${file})
          fault("${shown} includes ${included}, but ${p} does not depend on ${o}")
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endif()

if(NOT CYCLES_ONLY)
  foreach(h IN LISTS LAYERING_HEADER_ONLY)
    if(NOT h IN_LIST used_header_only)
      fault("the header-only include ${h} is made nowhere any more (remove the allowance)")
    endif()
  endforeach()
endif()

if(NOT CYCLES_ONLY)
  foreach(h IN LISTS lean_files)
    if(NOT h IN_LIST lean_seen)
      fault("the lean header ${h} is not there")
    endif()
  endforeach()
endif()

# Every header a facade names is there, in the folder of its package.
if(NOT CYCLES_ONLY)
  foreach(edge IN LISTS facades)
    string(REPLACE ">" ";" ends "${edge}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    if(NOT to IN_LIST LAYERING_PACKAGES)
      fault("the facade ${from} -> ${to} names no package ${to}")
      continue()
    endif()
    list(GET LAYERING_${to}_DIRS 0 dir)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${graph_dir}/${dir}")
    endif()
    string(LENGTH "${LAYERING_${to}_PREFIX}" skip)
    foreach(h IN LISTS "facade_${from}__${to}")
      string(SUBSTRING "${h}" ${skip} -1 inside)
      if(NOT EXISTS "${dir}/${inside}")
        fault("the facade header ${h} of ${from} -> ${to} is not there")
      endif()
    endforeach()
  endforeach()
endif()

list(LENGTH faults count)
if(count GREATER 0)
  foreach(f IN LISTS faults)
    message("layering: ${f}")
  endforeach()
  message(FATAL_ERROR "layering: ${count} fault(s)")
endif()
