# Unity builds: each target's sources are compiled QV_UNITY_BATCH at a time
# as one translation unit, so the headers and the inline and template code
# that the files of a target share are parsed, instantiated and optimised
# once per batch instead of once per file. -DQV_UNITY=OFF compiles every file
# alone; every file must build either way.
#
# Files whose file-local helpers (anonymous namespaces, statics) share a name
# with another file's of the same target are listed in cmake/unity_alone.txt:
# a line with one file compiles it alone, a line with more keeps its first
# file out of the batches of the others. The list is kept so that any two
# files of a target that it does not keep apart can share a batch (it is
# checked with -DQV_UNITY_BATCH=0 -DQV_UNITY_TEST_BATCH=0: the fewest batches
# the clashes allow), since batches shift as files come and go.
option(QV_UNITY "Compile each target's sources in batches (unity build)" ON)
set(QV_UNITY_BATCH 8 CACHE STRING "Sources per unity batch; 0 puts a whole target in one")
# The test programs' batches are larger: a test file adds little to its
# batch beside what every batch parses and instantiates (the test framework,
# the shared headers), and a product file's batch is what an edit rebuilds.
set(QV_UNITY_TEST_BATCH 16 CACHE STRING "Sources per unity batch of a test program; 0 puts a whole target in one")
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
#
# Each target's sources are dealt into batches in their order, a file going
# into the first batch with room that holds none of the files it clashes
# with (cmake/unity_alone.txt), so that a clash costs one more batch rather
# than a file compiled alone: a file compiled alone parses and optimises the
# shared headers' code once more for itself, which made a third of the
# translation units and of the build's time.
function(qv_use_unity)
  if(NOT QV_UNITY)
    return()
  endif()
  # A change to the list configures the build again.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt lines REGEX "^[^#]")
  set(alone "")
  foreach(line ${lines})
    string(REGEX REPLACE "[ \t]+" ";" files "${line}")
    list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/)
    list(POP_FRONT files first)
    if(files)
      # Clashes go both ways.
      set_property(GLOBAL APPEND PROPERTY QV_UNITY_APART_${first} ${files})
      foreach(f ${files})
        set_property(GLOBAL APPEND PROPERTY QV_UNITY_APART_${f} ${first})
      endforeach()
    else()
      list(APPEND alone ${first})
    endif()
  endforeach()
  qv_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    set_target_properties(${t} PROPERTIES UNITY_BUILD_MODE GROUP)
    qv_pch_kind(${t} qt test)
    set(limit ${QV_UNITY_BATCH})
    if(test)
      set(limit ${QV_UNITY_TEST_BATCH})
    endif()
    # Per language (c, cxx): the batches so far, each a list of its files.
    set(count_c 0)
    set(count_cxx 0)
    foreach(src ${srcs})
      if(src MATCHES "\\.c$")
        set(lang c)
      elseif(src MATCHES "\\.(cpp|cc|cxx)$")
        set(lang cxx)
      else()
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
      get_source_file_property(skip ${abs} TARGET_DIRECTORY ${t} SKIP_UNITY_BUILD_INCLUSION)
      if(skip OR abs IN_LIST alone)
        set_source_files_properties(${abs} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        continue()
      endif()
      get_property(apart GLOBAL PROPERTY QV_UNITY_APART_${abs})
      set(placed "")
      set(n 0)
      while(n LESS count_${lang})
        list(LENGTH batch_${lang}_${n} size)
        if(limit EQUAL 0 OR size LESS limit)
          set(fits TRUE)
          foreach(other ${apart})
            if(other IN_LIST batch_${lang}_${n})
              set(fits FALSE)
              break()
            endif()
          endforeach()
          if(fits)
            set(placed ${n})
            break()
          endif()
        endif()
        math(EXPR n "${n} + 1")
      endwhile()
      if(placed STREQUAL "")
        set(placed ${count_${lang}})
        math(EXPR count_${lang} "${count_${lang}} + 1")
      endif()
      list(APPEND batch_${lang}_${placed} ${abs})
      set_source_files_properties(${abs} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP ${placed})
    endforeach()
    foreach(lang c cxx)
      set(n 0)
      while(n LESS count_${lang})
        unset(batch_${lang}_${n})
        math(EXPR n "${n} + 1")
      endwhile()
    endforeach()
  endforeach()
endfunction()
