# The packages' layering, checked by the build (see layering_check.cmake).
#
# qv_layer(<target> PREFIX <include prefix> DIRS <folders>... [TEST <target>] [TOP]
#          [ROOMS <room>room>...])
# names a package: its library target, the prefix its headers are included
# by, the folders of its files and its test program. A TOP package is a
# program's own library: it may depend on any package, and no package may
# depend on it. ROOMS: the edges between its sub-folders (layering_check.cmake).
function(qv_layer target)
  cmake_parse_arguments(L "TOP" "PREFIX;TEST" "DIRS;ROOMS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QV_LAYERS ${target})
  if(L_TOP)
    set_property(GLOBAL APPEND PROPERTY QV_LAYERS_TOP ${target})
  endif()
  set_property(GLOBAL PROPERTY QV_LAYER_${target}_PREFIX ${L_PREFIX})
  set_property(GLOBAL PROPERTY QV_LAYER_${target}_DIRS ${L_DIRS})
  set_property(GLOBAL PROPERTY QV_LAYER_${target}_TEST ${L_TEST})
  set_property(GLOBAL PROPERTY QV_LAYER_${target}_ROOMS ${L_ROOMS})
endfunction()

# The library targets that `t` links itself (no imported ones: they are not ours).
function(qv_layer_links out t)
  set(links "")
  get_target_property(declared ${t} LINK_LIBRARIES)
  if(declared)
    foreach(d IN LISTS declared)
      if(TARGET ${d})
        get_target_property(imported ${d} IMPORTED)
        get_target_property(aliased ${d} ALIASED_TARGET)
        if(NOT imported AND NOT aliased)
          list(APPEND links ${d})
        endif()
      endif()
    endforeach()
  endif()
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# qv_layering([ALLOWED <a>b>...] [HEADER_ONLY <p:path>...] [FACADES <p>q:path|path...>...]
#             [LEAN <path:q|q...>...]):
# writes the graph of every named package (and
# of every library they and their tests link) to the build folder, fails the
# configuration when the declared dependencies form a cycle or a package
# depends on a TOP one, and adds the test that checks the includes too. Call
# it once every package is defined.
function(qv_layering)
  cmake_parse_arguments(L "" "" "ALLOWED;HEADER_ONLY;FACADES;LEAN" ${ARGN})
  get_property(layers GLOBAL PROPERTY QV_LAYERS)
  set(text "# Written by the build: the packages and what they link.\n")
  string(APPEND text "set(LAYERING_ROOT \"${CMAKE_SOURCE_DIR}\")\n")
  string(APPEND text "set(LAYERING_PACKAGES ${layers})\n")
  get_property(top GLOBAL PROPERTY QV_LAYERS_TOP)
  string(APPEND text "set(LAYERING_TOP \"${top}\")\n")
  string(APPEND text "set(LAYERING_ALLOWED \"${L_ALLOWED}\")\n")
  string(APPEND text "set(LAYERING_HEADER_ONLY \"${L_HEADER_ONLY}\")\n")
  string(APPEND text "set(LAYERING_FACADES \"${L_FACADES}\")\n")
  string(APPEND text "set(LAYERING_LEAN \"${L_LEAN}\")\n")
  set(todo "")
  foreach(p IN LISTS layers)
    foreach(field PREFIX DIRS TEST ROOMS)
      get_property(v GLOBAL PROPERTY QV_LAYER_${p}_${field})
      string(APPEND text "set(LAYERING_${p}_${field} \"${v}\")\n")
    endforeach()
    list(APPEND todo ${p})
    get_property(t GLOBAL PROPERTY QV_LAYER_${p}_TEST)
    if(t AND TARGET ${t})
      list(APPEND todo ${t})
    endif()
  endforeach()
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    qv_layer_links(links ${t})
    string(APPEND text "set(LAYERING_LINKS_${t} \"${links}\")\n")
    list(APPEND todo ${links})
  endwhile()
  set(graph ${CMAKE_BINARY_DIR}/layering/graph.cmake)
  file(WRITE ${graph} "${text}")

  set(check ${CMAKE_SOURCE_DIR}/cmake/layering_check.cmake)
  execute_process(COMMAND ${CMAKE_COMMAND} -DGRAPH=${graph} -DCYCLES_ONLY=ON -P ${check}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    string(REGEX MATCHALL "layering: [^\n]*" said "${out}")
    list(JOIN said "\n" said)
    message(FATAL_ERROR "${said}")
  endif()
  add_test(NAME layering COMMAND ${CMAKE_COMMAND} -DGRAPH=${graph} -P ${check})
  add_test(NAME layering_cases
           COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DCASES=${CMAKE_SOURCE_DIR}/tests/layering
                   -P ${CMAKE_SOURCE_DIR}/tests/layering/cases.cmake)
endfunction()
