# Unity builds: each target's sources are compiled QV_UNITY_BATCH at a time
# as one translation unit, so the headers and the inline and template code
# that the files of a target share are parsed, instantiated and optimised
# once per batch instead of once per file. -DQV_UNITY=OFF compiles every file
# alone; every file must build either way.
#
# Files whose file-local helpers (anonymous namespaces, statics) share a name
# with another file's of the same target are compiled alone: they are listed
# in cmake/unity_alone.txt. The list is kept so that any two files of a
# target that are not on it can share a batch (it is checked with
# -DQV_UNITY_BATCH=0, one batch per target), since batches shift as files
# come and go.
option(QV_UNITY "Compile each target's sources in batches (unity build)" ON)
set(QV_UNITY_BATCH 8 CACHE STRING "Sources per unity batch; 0 puts a whole target in one")
if(QV_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
  # GCC takes every file of a batch for a header, and warns when a template
  # there holds a type of a file-local helper, as the batch's files do.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

# Called once, after every target exists.
function(qv_use_unity)
  if(NOT QV_UNITY)
    return()
  endif()
  # A change to the list configures the build again.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt alone REGEX "^[^#]")
  list(TRANSFORM alone PREPEND ${CMAKE_SOURCE_DIR}/)
  qv_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    foreach(src ${srcs})
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
      if(abs IN_LIST alone)
        set_source_files_properties(${abs} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
