# cmake -DCHECK=<source_tree_check.cmake> -DWORK=<scratch folder> -P cases.cmake
#
# Runs the source tree check around made-up changes to a small repository,
# its build folder inside it and not ignored, and compares what it says.
cmake_minimum_required(VERSION 3.25)

find_program(GIT git REQUIRED)
set(repo ${WORK}/repo)
set(git ${GIT} -C ${repo} -c user.name=t -c user.email=t@t -c init.defaultBranch=main)

# A repository with a committed file, an ignored folder and a build folder.
function(fresh)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${repo}/out ${repo}/ignored ${repo}/tmp)
  file(WRITE ${repo}/a "a\n")
  file(WRITE ${repo}/.gitignore "/ignored/\n")
  execute_process(COMMAND ${git} init -q COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${git} add a .gitignore COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${git} commit -qm a COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(check mode out)
  # The ceiling: a scratch folder inside another checkout is still none.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${repo}/tmp GIT_CEILING_DIRECTORIES=${WORK}
                          ${CMAKE_COMMAND} -DROOT=${repo} -DBUILD=${repo}/out
                          -DSTATE=${repo}/out/state.txt -DMODE=${mode} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(${out} "${rc}|${said}" PARENT_SCOPE)
endfunction()

# What each case does between the two looks.
macro(build_and_temporary_files)
  file(WRITE ${repo}/out/bin/qv "x")
  file(WRITE ${repo}/tmp/qv-test-1/home/.profile "")
  file(WRITE ${repo}/ignored/x "x")
endmacro()
macro(edited)
  file(APPEND ${repo}/a "b\n")
endmacro()
macro(new_file)
  file(WRITE ${repo}/stray.md "x")
endmacro()
macro(run_copies_in_the_git_folder)
  file(WRITE ${repo}/.git/qv/r-0000abcd/sent/q.md "x")
endmacro()
macro(run_copies_in_the_tree)
  file(WRITE ${repo}/.qv/r-0000abcd/task.md "x")
  file(APPEND ${repo}/.git/info/exclude "/.qv/\n")
endmacro()
macro(run_copies_added_to)
  file(WRITE ${repo}/.git/qv/r-0000abcd/sent/q.md "x")
endmacro()

# case | what the check must name, "" when it must pass
set(cases
  "build_and_temporary_files|"
  "edited| M a"
  "new_file|?? stray.md"
  "run_copies_in_the_git_folder|.git/qv/r-0000abcd/sent/q.md"
  "run_copies_in_the_tree|.qv/r-0000abcd/task.md"
  "run_copies_added_to|.git/qv/r-0000abcd/sent/q.md"
)

set(failed 0)
foreach(c IN LISTS cases)
  string(FIND "${c}" "|" bar)
  string(SUBSTRING "${c}" 0 ${bar} name)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${c}" ${from} -1 want)
  fresh()
  if(name STREQUAL "run_copies_added_to")
    # Copies left by an earlier run of the tests: one more is still seen.
    file(WRITE ${repo}/.git/qv/r-00001111/sent/old.md "x")
  endif()
  check(record said)
  if(NOT said MATCHES "^0\\|")
    message("case ${name}: the record failed: ${said}")
    math(EXPR failed "${failed} + 1")
    continue()
  endif()
  cmake_language(CALL ${name})
  check(check said)
  if(want STREQUAL "")
    if(NOT said MATCHES "^0\\|")
      message("case ${name}: should pass, but the check said:\n${said}")
      math(EXPR failed "${failed} + 1")
    endif()
  elseif(said MATCHES "^0\\|")
    message("case ${name}: should fail, but the check passed")
    math(EXPR failed "${failed} + 1")
  else()
    string(FIND "${said}" "${want}" at)
    if(at EQUAL -1)
      message("case ${name}: should name ${want}, but said:\n${said}")
      math(EXPR failed "${failed} + 1")
    endif()
  endif()
endforeach()

# A tree that is no git checkout is not looked at.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${repo}/out)
check(record said)
file(WRITE ${repo}/stray.md "x")
check(check said2)
if(NOT said MATCHES "^0\\|" OR NOT said2 MATCHES "^0\\|")
  message("case no checkout: should pass, but said:\n${said}\n${said2}")
  math(EXPR failed "${failed} + 1")
endif()
file(REMOVE_RECURSE ${WORK})

if(failed GREATER 0)
  message(FATAL_ERROR "${failed} source tree case(s) failed")
endif()
