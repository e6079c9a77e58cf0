# nlohmann/json without its string literal operators (_json, _json_pointer).
# The header defines them as inline functions that call the parser, so GCC
# instantiates the whole parser at the end of every file that includes it,
# about one CPU-second per file whether the file parses JSON or not; the
# header has no switch to leave them out. The tree does not use them
# (json::parse and json::json_pointer instead).
#
# At configure time the system's json.hpp is copied under the build folder
# with the two blocks taken out, and that folder comes first on the include
# path of base (PUBLIC) and of the precompiled header, so that
# <nlohmann/json.hpp> finds the copy. Every other nlohmann header, json_fwd.hpp
# among them, is still the system's. A json version whose header no longer
# holds the blocks as written here fails the configure rather than silently
# keeping them or cutting something else.
#
# Sets QV_JSON_INCLUDE_DIR.

get_target_property(qv_json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
set(qv_json_src "")
foreach(dir ${qv_json_dirs})
  if(EXISTS ${dir}/nlohmann/json.hpp)
    set(qv_json_src ${dir}/nlohmann/json.hpp)
    break()
  endif()
endforeach()
if(NOT qv_json_src)
  message(FATAL_ERROR "nlohmann/json.hpp not found in nlohmann_json's include directories (${qv_json_dirs})")
endif()
# A new version of the header configures the build again.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qv_json_src})

file(READ ${qv_json_src} qv_json_text)
set(qv_json_stale "this json version needs cmake/json.cmake brought up to date")

# Cuts the one block that starts with <begin> and ends with the first <end>
# after it (both included), or stops the configure.
function(qv_json_cut text_var begin end what)
  set(text "${${text_var}}")
  string(FIND "${text}" "${begin}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${qv_json_src}: the ${what} block was not found (its start \"${begin}\"); ${qv_json_stale}")
  endif()
  string(SUBSTRING "${text}" 0 ${at} head)
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "${end}" stop)
  if(stop EQUAL -1)
    message(FATAL_ERROR "${qv_json_src}: the ${what} block has no end (\"${end}\"); ${qv_json_stale}")
  endif()
  string(LENGTH "${end}" end_len)
  math(EXPR stop "${stop} + ${end_len}")
  string(SUBSTRING "${rest}" ${stop} -1 tail)
  # Exactly one such block: a second would be kept.
  string(FIND "${tail}" "${begin}" again)
  if(NOT again EQUAL -1)
    message(FATAL_ERROR "${qv_json_src}: the ${what} block appears more than once; ${qv_json_stale}")
  endif()
  set(${text_var} "${head}${tail}" PARENT_SCOPE)
endfunction()

qv_json_cut(qv_json_text "inline namespace literals\n{\ninline namespace json_literals\n{"
            "}  // namespace json_literals\n}  // namespace literals\n" "literal operators")
qv_json_cut(qv_json_text "#if JSON_USE_GLOBAL_UDLS\n" "#endif\n" "global literal declarations")
# Nothing of the literals is left.
string(REGEX MATCH "operator *\"\" *_json" qv_json_left "${qv_json_text}")
if(qv_json_left)
  message(FATAL_ERROR "${qv_json_src}: a literal operator is left after the cut (\"${qv_json_left}\"); ${qv_json_stale}")
endif()

set(QV_JSON_INCLUDE_DIR ${CMAKE_BINARY_DIR}/json)
set(qv_json_out ${QV_JSON_INCLUDE_DIR}/nlohmann/json.hpp)
# The licence notice at the top of the header is kept as it is.
set(qv_json_text "${qv_json_text}\n// Made by cmake/json.cmake from ${qv_json_src}, without its literal operators.\n")
# Written only when it changes, so that configuring again rebuilds nothing.
set(qv_json_old "")
if(EXISTS ${qv_json_out})
  file(READ ${qv_json_out} qv_json_old)
endif()
if(NOT qv_json_old STREQUAL qv_json_text)
  file(WRITE ${qv_json_out} "${qv_json_text}")
endif()
unset(qv_json_text)
unset(qv_json_old)
