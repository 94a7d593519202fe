# Run after a test program is linked (see ov_test in OV.cmake): lists the
# tests of the GoogleTest program and writes one ctest entry per test suite,
# "<program>:<Suite>", running that suite's tests in one process. Set-up per
# process (the library's start, fixtures made per process) is most of a
# single test's cost, so a process per test would spend most of the run on it.
#
# The tests the CONCURRENCY filter takes form entries of their own, labelled
# "concurrency" (a suite that has other tests too gets a second entry,
# "<program>:<Suite>:concurrency"). An entry whose tests were all skipped is
# reported as skipped (tests/support/SuiteOutcome.cpp prints the marker).
cmake_policy(VERSION 3.20)

# ov_gtest_filter_regex(OUT FILTER): the positive and the negative patterns
# of a gtest filter as two regular expressions over "Suite.Test".
function(ov_gtest_filter_regex out_pos out_neg filter)
  string(FIND "${filter}" "-" dash)
  if(dash EQUAL -1)
    set(pos "${filter}")
    set(neg "")
  else()
    string(SUBSTRING "${filter}" 0 ${dash} pos)
    math(EXPR rest "${dash} + 1")
    string(SUBSTRING "${filter}" ${rest} -1 neg)
  endif()
  if(pos STREQUAL "")
    set(pos "*")
  endif()
  foreach(part pos neg)
    set(alternatives "")
    string(REPLACE ":" ";" patterns "${${part}}")
    foreach(p IN LISTS patterns)
      string(REGEX REPLACE "([][.+^$(){}|\\\\])" "\\\\\\1" p "${p}")
      string(REPLACE "*" ".*" p "${p}")
      string(REPLACE "?" "." p "${p}")
      list(APPEND alternatives "${p}")
    endforeach()
    if(alternatives)
      list(JOIN alternatives "|" joined)
      set(${part} "^(${joined})$")
    else()
      set(${part} "")
    endif()
  endforeach()
  set(${out_pos} "${pos}" PARENT_SCOPE)
  set(${out_neg} "${neg}" PARENT_SCOPE)
endfunction()

function(ov_suite_tests)
  cmake_parse_arguments(A "" "PROGRAM;EXECUTABLE;WORKING_DIRECTORY;CTEST_FILE;CONCURRENCY;TIMEOUT" "LABELS;ENVIRONMENT"
    ${ARGN})
  execute_process(COMMAND "${A_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${A_WORKING_DIRECTORY}" TIMEOUT ${A_TIMEOUT}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${A_EXECUTABLE} failed (${result}):\n${listing}${errors}")
  endif()

  set(conc_pos "")
  set(conc_neg "")
  if(A_CONCURRENCY)
    ov_gtest_filter_regex(conc_pos conc_neg "${A_CONCURRENCY}")
  endif()

  # Suites in the program's order; per suite its tests inside and outside
  # the concurrency filter.
  set(suites "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ #]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND suites "${suite}")
      set(plain_${key} "")
      set(conc_${key} "")
      set(enabled_${key} 0)
    elseif(line MATCHES "^  ([^ #]+)")
      set(test "${CMAKE_MATCH_1}")
      set(full "${suite}.${test}")
      if(conc_pos AND full MATCHES "${conc_pos}" AND NOT (conc_neg AND full MATCHES "${conc_neg}"))
        list(APPEND conc_${key} "${full}")
      else()
        list(APPEND plain_${key} "${full}")
      endif()
      if(NOT suite MATCHES "^DISABLED_|/DISABLED_" AND NOT test MATCHES "^DISABLED_")
        set(enabled_${key} 1)
      endif()
    endif()
  endforeach()

  set(labels "${A_LABELS}")
  set(conc_labels "${A_LABELS}")
  if(NOT "concurrency" IN_LIST conc_labels)
    list(APPEND conc_labels concurrency)
  endif()
  set(script "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(entries "")
    if(plain_${key})
      set(filter "${suite}.*")
      if(conc_${key})
        list(JOIN conc_${key} ":" taken)
        string(APPEND filter "-${taken}")
      endif()
      list(APPEND entries "${A_PROGRAM}:${suite}|${filter}|labels")
    endif()
    if(conc_${key})
      set(name "${A_PROGRAM}:${suite}")
      set(filter "${suite}.*")
      if(plain_${key})
        string(APPEND name ":concurrency")
        list(JOIN conc_${key} ":" filter)
      endif()
      list(APPEND entries "${name}|${filter}|conc_labels")
    endif()
    foreach(entry IN LISTS entries)
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 name)
      list(GET entry 1 filter)
      list(GET entry 2 which)
      string(APPEND script "add_test([==[${name}]==] [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==]"
        " SKIP_REGULAR_EXPRESSION [==[\\[ ALL SKIPPED \\]]==]")
      if(${which})
        string(APPEND script " LABELS [==[${${which}}]==]")
      endif()
      if(A_ENVIRONMENT)
        string(APPEND script " ENVIRONMENT [==[${A_ENVIRONMENT}]==]")
      endif()
      # Larger suites first: without times of an earlier run, ctest starts
      # the entries by this cost.
      list(LENGTH plain_${key} cost)
      if(which STREQUAL "conc_labels")
        list(LENGTH conc_${key} cost)
      endif()
      string(APPEND script " COST ${cost}")
      if(NOT enabled_${key})
        string(APPEND script " DISABLED TRUE")
      endif()
      string(APPEND script ")\n")
    endforeach()
  endforeach()
  file(WRITE "${A_CTEST_FILE}" "${script}")
endfunction()

# As a script (cmake -P): the arguments as variables, LABELS separated by
# commas.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "," ";" LABELS "${LABELS}")
  ov_suite_tests(PROGRAM "${PROGRAM}" EXECUTABLE "${EXECUTABLE}" WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    CTEST_FILE "${CTEST_FILE}" TIMEOUT "${TIMEOUT}" CONCURRENCY "${CONCURRENCY}" LABELS "${LABELS}"
    ENVIRONMENT "${ENVIRONMENT}")
endif()
