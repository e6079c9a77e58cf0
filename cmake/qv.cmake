# qv_package(<name> [DEPS <targets>...] [ROOMS <room>room>...])
#
# A package is a folder with its sources and `*_test.cpp` beside them, its
# sub-folders included. ROOMS names the sub-folders (rooms) one room's files
# may include besides its own and its parent folders' (see layering_check.cmake). It
# becomes the static library qv_<name>; its tests become one test program whose
# cases CTest runs one by one.
function(qv_package name)
  cmake_parse_arguments(P "" "" "DEPS;ROOMS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  # The folders of its files, for the layering check.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(f IN LISTS files)
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  add_library(qv_${name} STATIC ${srcs})
  if(name IN_LIST QV_SECTIONS_PACKAGES)
    target_compile_options(qv_${name} PRIVATE ${QV_SECTIONS})
  endif()
  target_link_libraries(qv_${name} PUBLIC base ${P_DEPS})
  set_property(GLOBAL APPEND PROPERTY QV_PACKAGE_LIBS qv_${name})
  if(tests)
    qv_test(qv_${name}_test ${tests} DEPS qv_${name})
    qv_layer(qv_${name} PREFIX qv/${name}/ DIRS ${dirs} TEST qv_${name}_test ROOMS ${P_ROOMS})
  else()
    qv_layer(qv_${name} PREFIX qv/${name}/ DIRS ${dirs} ROOMS ${P_ROOMS})
  endif()
endfunction()

# qv_test(<target> <sources>... [DEPS <targets>...])
# The test programs beside the code carry the label "unit", those under tests/
# (whole programs run against each other) the label "e2e": `ctest -L unit`.
function(qv_test target)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  add_executable(${target} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${T_DEPS} base_testing_main GTest::gmock)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
    set(label e2e)
  else()
    set(label unit)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT} FIXTURES_REQUIRED source_tree LABELS ${label})
endfunction()

# qv_strip_debug(<target>): the program a user runs carries no debug
# information or symbol table; the program as linked becomes <program>.debug
# beside it, which gdb finds through the stripped copy's debug link. One
# objcopy into a new file: an in-place strip and a separate --only-keep-debug
# pass took five times as long, on every relink of the program.
# Not under the sanitizers, whose reports name functions and lines from the
# program itself.
function(qv_strip_debug target)
  if(QV_SANITIZE)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
