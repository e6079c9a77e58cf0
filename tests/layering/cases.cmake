# cmake -DCHECK=<layering_check.cmake> -DCASES=<this folder> -P cases.cmake
#
# Runs the layering check on made-up graphs and compares what it says.
cmake_minimum_required(VERSION 3.25)

# graph | "" when it must pass, else every fault it must report, in order
set(cases
  "layered|"
  "cycle_allowed|"
  "cycle|layering: the dependencies qv_a -> qv_b -> qv_c -> qv_a form a cycle"
  "allowance_gone|layering: the allowed edge qv_c -> qv_a is not declared any more (remove the allowance)"
  "undeclared|layering: tree/qv/a/a.cpp includes qv/c/c.h, but qv_a does not depend on qv_c\nlayering: tree/qv/b/b.h includes qv/c/c.h, but qv_b does not depend on qv_c"
  "test_only|layering: tree/qv/a/a_test.cpp includes qv/d/d.h, but qv_a does not depend on qv_d"
  "header_only|layering: the header-only include qv_a:qv/d/d.h is made nowhere any more (remove the allowance)"
  "rooms|"
  "room_undeclared|layering: tree/qv/r/x/x.cpp includes qv/r/y/y.h, but the room x of qv_r does not lead to y"
  "room_cycle|layering: the rooms x -> y -> x of qv_r form a cycle"
  "room_down|layering: the rooms x -> x/sub -> x of qv_r form a cycle"
  "facade|layering: tree/qv/a/a.cpp includes qv/c/c.h, but qv_a knows qv_c only through qv/c/tab.h"
  "facade_kept|"
  "facade_gone|layering: the facade header qv/c/gone.h of qv_a -> qv_c is not there\nlayering: the facade qv_a -> qv_z names no package qv_z"
  "lean|layering: tree/qv/a/a.h includes qv/b/b.h, but it may include no header of qv_b"
  "lean_facade|layering: tree/qv/a/a.h includes qv/b/b.h, but it may name qv_b only through qv/b/tab.h"
  "lean_kept|"
  "lean_gone|layering: the lean header qv/a/gone.h is not there"
  "lean_reached|layering: tree/qv/e/e.h reaches qv/b/b.h through qv/e/inner.h, but it may include no header of qv_b\nlayering: tree/qv/e/e.h reaches qv/c/tab.h through qv/e/inner.h, qv/e/deeper.h, but it may name qv_c only through qv/c/c.h"
  "app_linked|layering: desktop_chat depends on desktop_app, which is a program's top: nothing may depend on it"
)

set(failed 0)
foreach(c IN LISTS cases)
  string(FIND "${c}" "|" bar)
  string(SUBSTRING "${c}" 0 ${bar} graph)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${c}" ${from} -1 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -DGRAPH=${CASES}/${graph}.cmake -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(want STREQUAL "")
    if(NOT rc EQUAL 0)
      message("case ${graph}: should pass, but the check said:\n${out}")
      math(EXPR failed "${failed} + 1")
    endif()
  elseif(rc EQUAL 0)
    message("case ${graph}: should fail, but the check passed")
    math(EXPR failed "${failed} + 1")
  else()
    # The faults, without the closing count.
    string(REGEX MATCHALL "layering: [^\n]*" said "${out}")
    list(FILTER said EXCLUDE REGEX "fault\\(s\\)$")
    list(JOIN said "\n" said)
    if(NOT said STREQUAL want)
      message("case ${graph}: should say\n${want}\nbut said:\n${said}")
      math(EXPR failed "${failed} + 1")
    endif()
  endif()
endforeach()
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} layering case(s) failed")
endif()
