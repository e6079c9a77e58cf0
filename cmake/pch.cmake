# Precompiled headers: the standard library, nlohmann/json and {fmt} are parsed
# once per build instead of once per file. Holder targets compile them, one
# for each set of flags that a header must be compiled with (position-
# independent code for the Qt libraries, the test framework for test
# programs); every C++ target of the tree reuses the holder that matches it.
# The targets that show the workspace take a larger header, with the
# workspace's own (see qv_use_pch).
# On by default; -DQV_PCH=OFF turns them off, and every file must build
# either way.
option(QV_PCH "Precompile the headers every file includes" ON)

set(QV_PCH_STUB ${CMAKE_BINARY_DIR}/pch/stub.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
if(NOT EXISTS ${QV_PCH_STUB})
  file(WRITE ${QV_PCH_STUB} "// The precompiled header's holder compiles nothing of its own.\n")
endif()

# qv_pch_holder(<name> <pic> <header>...)
function(qv_pch_holder name pic)
  add_library(${name} OBJECT ${QV_PCH_STUB})
  target_precompile_headers(${name} PRIVATE ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_include_directories(${name} BEFORE PRIVATE ${QV_JSON_INCLUDE_DIR})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
  # A header compiled in another checkout of the same sources names that
  # checkout's files, and gcc then takes this checkout's headers for others
  # and reads them twice: ccache keys the holder on its absolute paths. The
  # build folder alone is not enough: with -fdebug-prefix-map ccache leaves
  # it out of the key.
  if(QV_CCACHE)
    set(launcher ${QV_CCACHE})
    list(REMOVE_ITEM launcher CCACHE_NOHASHDIR=1)
    list(FILTER launcher EXCLUDE REGEX "^CCACHE_BASEDIR=")
    list(INSERT launcher 3 --unset=CCACHE_NOHASHDIR --unset=CCACHE_BASEDIR)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
endfunction()

# Whether <target> reaches Qt or the test framework through what it links;
# an optional fourth variable: whether it is the workspace or links it.
function(qv_pch_kind target out_qt out_test)
  get_property(done GLOBAL PROPERTY QV_PCH_KIND_${target} SET)
  if(done)
    get_property(kind GLOBAL PROPERTY QV_PCH_KIND_${target})
  else()
    set(kind "")
    set_property(GLOBAL PROPERTY QV_PCH_KIND_${target} "")
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib ${libs} ${ilibs})
      if(lib MATCHES "^Qt6::")
        list(APPEND kind qt)
      elseif(lib MATCHES "^GTest::")
        list(APPEND kind test)
      elseif(TARGET ${lib} AND NOT lib MATCHES "::")
        if(lib STREQUAL "desktop_workspace")
          list(APPEND kind workspace_linked)
        endif()
        qv_pch_kind(${lib} q t)
        if(q)
          list(APPEND kind qt)
        endif()
        if(t)
          list(APPEND kind test)
        endif()
        get_property(sub GLOBAL PROPERTY QV_PCH_KIND_${lib})
        if("workspace" IN_LIST sub OR "workspace_linked" IN_LIST sub)
          list(APPEND kind workspace_reached)
        endif()
      endif()
    endforeach()
    if(target STREQUAL "desktop_workspace")
      list(APPEND kind workspace)
    endif()
    list(REMOVE_DUPLICATES kind)
    set_property(GLOBAL PROPERTY QV_PCH_KIND_${target} "${kind}")
  endif()
  if("qt" IN_LIST kind)
    set(${out_qt} TRUE PARENT_SCOPE)
  else()
    set(${out_qt} FALSE PARENT_SCOPE)
  endif()
  # A benchmark may link the tests' helpers, but its own code is compiled as
  # the product's is, so that it measures what a user runs.
  get_target_property(dir ${target} SOURCE_DIR)
  set(bench FALSE)
  if(dir MATCHES "^${CMAKE_SOURCE_DIR}/bench(/|$)")
    set(bench TRUE)
  endif()
  if("test" IN_LIST kind AND NOT bench)
    set(${out_test} TRUE PARENT_SCOPE)
    set(test TRUE)
  else()
    set(${out_test} FALSE PARENT_SCOPE)
    set(test FALSE)
  endif()
  # The workspace's files, those of what links it itself (the benchmarks of
  # a workspace window among them: the header is their most of it), and the
  # test programs that reach it.
  if(ARGC GREATER 3)
    if("workspace" IN_LIST kind OR "workspace_linked" IN_LIST kind
       OR (test AND "workspace_reached" IN_LIST kind))
      set(${ARGV3} TRUE PARENT_SCOPE)
    else()
      set(${ARGV3} FALSE PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(qv_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qv_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The test programs' own code (and the helpers only tests link) is
# optimised for the debugger rather than for speed: it compiles in about
# half the time of -O2, and what the tests exercise, the libraries, keeps
# the build's own level.
set(QV_TEST_OPT "-Og" CACHE STRING "Optimisation of the tests' own sources in optimised builds; empty keeps the build's")
if(NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(QV_TEST_OPT "")
endif()

# Called once, after every target exists.
function(qv_use_test_opt)
  if(QV_TEST_OPT STREQUAL "")
    return()
  endif()
  qv_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    qv_pch_kind(${t} qt test)
    if(test)
      target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QV_TEST_OPT}>)
    endif()
  endforeach()
endfunction()

# Called once, after every target exists.
function(qv_use_pch)
  if(NOT QV_PCH)
    return()
  endif()
  qv_pch_holder(qv_pch OFF base/precompiled.h)
  qv_pch_holder(qv_pch_test OFF base/precompiled_test.h)
  qv_pch_holder(qv_pch_pic ON base/precompiled.h)
  qv_pch_holder(qv_pch_pic_test ON base/precompiled_test.h)
  target_link_libraries(qv_pch_test PRIVATE GTest::gmock GTest::gtest)
  target_link_libraries(qv_pch_pic_test PRIVATE GTest::gmock GTest::gtest)
  # workspace.h takes about 20 s to parse and reaches each of the workspace's
  # batches, its test programs (most through the window tests' fixture) and
  # the benchmarks of a workspace window.
  # The holders link what the header needs for Qt's and the fixture's paths
  # and definitions (the workspace's holder what the workspace links, since
  # the workspace itself takes it); a file of these targets that does not
  # include the header pays about 6 s to load it, and a change to any header
  # it holds rebuilds every file of the targets that take it. The window
  # tests' fixture reaches the share fixture, whose members are compiled once
  # in qv_fixtures: the targets that take its header link that too.
  if(TARGET desktop_workspace)
    qv_pch_holder(qv_pch_pic_ws ON base/precompiled.h desktop/workspace/workspace.h)
    qv_pch_holder(qv_pch_pic_ws_test ON base/precompiled_test.h desktop/workspace/window_fixture.h)
    get_target_property(ws_links desktop_workspace LINK_LIBRARIES)
    target_link_libraries(qv_pch_pic_ws PRIVATE ${ws_links})
    target_link_libraries(qv_pch_pic_ws_test PRIVATE desktop_workspace desktop_ui_testing qv_fixtures
                          GTest::gmock GTest::gtest)
  endif()

  qv_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t MATCHES "^qv_pch")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    if(NOT srcs MATCHES "\\.cpp")
      continue()
    endif()
    qv_pch_kind(${t} qt test ws)
    set(holder qv_pch)
    if(qt)
      set(holder qv_pch_pic)
    endif()
    if(ws)
      set(holder qv_pch_pic_ws)
    endif()
    if(test)
      set(holder ${holder}_test)
    endif()
    if(holder STREQUAL "qv_pch_pic_ws_test")
      target_link_libraries(${t} PRIVATE qv_fixtures)
    endif()
    if(qt)
      # Qt asks for position-independent code; the header must be built so too.
      set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_precompile_headers(${t} REUSE_FROM ${holder})
  endforeach()
endfunction()

# A header that cannot be used is an error in CI (-Werror), not a silent
# slow build.
if(QV_PCH)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()
