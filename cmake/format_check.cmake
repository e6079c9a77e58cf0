# Run as a test: every C++ source of the project is as the repository's
# .clang-format would write it. Fails with the files that differ.
#   ROOT          the source folder
#   CLANG_FORMAT  the program
set(dirs base bench desktop qv scripts termd tests)
set(files "")
foreach(d IN LISTS dirs)
  file(GLOB_RECURSE found LIST_DIRECTORIES false "${ROOT}/${d}/*.cpp" "${ROOT}/${d}/*.h")
  list(APPEND files ${found})
endforeach()
list(FILTER files EXCLUDE REGEX "/(build[^/]*|node_modules)/")
list(SORT files)
# One run over every file; each one that differs is named in its report.
execute_process(COMMAND "${CLANG_FORMAT}" --style=file --dry-run --Werror ${files}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE report)
set(bad "")
if(NOT rc EQUAL 0)
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" hits "${report}")
  foreach(h IN LISTS hits)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" f "${h}")
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    list(APPEND bad "${rel}")
  endforeach()
  list(REMOVE_DUPLICATES bad)
  if(NOT bad)
    message(FATAL_ERROR "format: clang-format failed:\n${report}")
  endif()
endif()
list(LENGTH files total)
if(bad)
  list(LENGTH bad n)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "format: ${n} of ${total} files differ from .clang-format "
                      "(clang-format -i them):\n  ${text}")
endif()
message(STATUS "format: ${total} files as .clang-format writes them")
