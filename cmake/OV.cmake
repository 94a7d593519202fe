# Shared build helpers of the suite.

# ov_shared_library(NAME SOURCES ... [LIBS ...] [OUTPUT_NAME name])
# A library the suite loads by file name: built into build/lib with hidden
# symbols, so only what the sources mark OV_EXPORT is visible.
function(ov_shared_library name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
endfunction()

# ov_program(NAME SOURCE... LIBS LIB...): a program in build/bin that finds
# the vector files through OV_VECTORS_DIR and the built libraries through
# OV_LIB_DIR; the base of ov_test and ov_bench.
function(ov_program name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(${name} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_definitions(${name} PRIVATE OV_VECTORS_DIR="${OV_VECTORS_DIR}" OV_LIB_DIR="${OV_LIB_DIR}")
endfunction()

# ov_add_subdirectories(): every folder right below the current one that has
# a build file; a folder joins just by having one.
function(ov_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# ov_ccache_for_pch(TARGET): ccache caches a compile that makes or uses a
# precompiled header only when told that the header's macros and time stamps
# need no checks; the setting goes to this target's compiles alone, through
# its launcher, and leaves the user's ccache configuration as it is.
function(ov_ccache_for_pch target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# ov_test_compile_options(TARGET): the flags every test source compiles with
# (the precompiled header's owner included, so that the header stays valid).
# Test sources keep AddressSanitizer but not the undefined-behaviour checks:
# at -O0 those checks make up a third of a test unit's compile time, and the
# code they are there for, the libraries and the fuzz drivers, keeps them.
function(ov_test_compile_options target)
  if(OV_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${OV_TEST_OPTIMIZATION})
  endif()
  if(OV_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# ov_unity(TARGET BATCH SOURCES...): the target compiles its sources about
# BATCH to BATCH*2 to a unity unit (most of a file's compile time is the
# headers it shares with the others). A file whose file-local names clash
# with another's keeps a unit of its own by a line "// ov: own unit".
# A file's unit follows from its path alone: a hash of it modulo the number
# of units, a power of two. Adding a file puts it in one unit and leaves the
# others as they are, and when the count doubles each unit only splits, so a
# clash can only come from a file that is new or changed.
function(ov_unity target batch)
  if(NOT batch GREATER 1)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Each file is an included one in a unit: GCC's warning about types of
  # anonymous namespaces in other types is meant for headers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set(pooled "")
  foreach(src IN LISTS ARGN)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(src MATCHES "\\.(cpp|cc)$" AND EXISTS ${src})
      file(STRINGS ${src} own REGEX "^// ov: own unit" LIMIT_COUNT 1)
      if(own)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      else()
        list(APPEND pooled ${src})
      endif()
    endif()
  endforeach()
  list(LENGTH pooled n)
  set(units 1)
  math(EXPR half "${n} / ${batch} / 2")
  while(NOT units GREATER half)
    math(EXPR units "${units} * 2")
  endwhile()
  foreach(src IN LISTS pooled)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(MD5 h "${rel}")
    string(SUBSTRING "${h}" 0 6 h)
    math(EXPR unit "0x${h} % ${units}")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${target}_${unit}")
  endforeach()
endfunction()

# Test programs holding tests labelled "concurrency"; the thread-sanitizer
# lane (tsan.sh) builds only this target and runs only those tests.
if(OV_TESTS AND NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()

# ov_concurrency_sources(OUT FILTER SOURCES...): the sources a thread-sanitizer
# build of a test program needs: every source that is not a test file, and
# the test files that define a test the gtest FILTER ("Suite.Name:...", with
# *) takes. The lane runs only those tests, so the rest of the program need
# not be compiled a second time.
function(ov_concurrency_sources out filter)
  string(REPLACE ":" ";" patterns "${filter}")
  set(regexes "")
  foreach(p IN LISTS patterns)
    string(REPLACE "." ";" parts "${p}")
    list(GET parts 0 suite)
    list(LENGTH parts n)
    set(test "*")
    if(n GREATER 1)
      list(GET parts 1 test)
    endif()
    string(REPLACE "*" "[A-Za-z0-9_]*" suite "${suite}")
    string(REPLACE "*" "[A-Za-z0-9_]*" test "${test}")
    list(APPEND regexes "TEST(_F|_P)?\\([ ]*${suite}[ ]*,[ ]*${test}[ ]*\\)")
  endforeach()
  set(kept "")
  foreach(src IN LISTS ARGN)
    if(NOT src MATCHES "_test\\.(cpp|mm|c)$")
      list(APPEND kept ${src})
      continue()
    endif()
    foreach(re IN LISTS regexes)
      file(STRINGS ${src} hits REGEX "${re}")
      if(hits)
        list(APPEND kept ${src})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# ov_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [CONCURRENCY gtest-filter]
#         [LAUNCHER command...] [RESOURCE_LOCK name])
# A GoogleTest program registered with ctest, one entry per test suite
# ("NAME:Suite", cmake/OVSuiteTests.cmake), listed when it is built. Tests
# find the vector files through OV_VECTORS_DIR and the built libraries
# through OV_LIB_DIR. LAUNCHER runs each entry's process (a screen server
# around it, say); entries with one RESOURCE_LOCK never run at once.
# Objective-C++ tests (.mm) do without the precompiled header, which is C++'s.
# CONCURRENCY names, as a gtest filter ("Suite.*:Other.Name"), the tests that
# run threads against each other: they get entries of their own with the
# label "concurrency" besides LABELS, and the program joins the target
# concurrency_tests. LABELS concurrency puts the whole program there.
function(ov_test name)
  if(NOT OV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "CONCURRENCY;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  if(OV_TSAN AND A_CONCURRENCY AND NOT "concurrency" IN_LIST A_LABELS)
    ov_concurrency_sources(A_SOURCES "${A_CONCURRENCY}" ${A_SOURCES})
  endif()
  ov_program(${name} ${A_SOURCES} LIBS ov_test_process ov_test_support GTest::gtest GTest::gtest_main ${A_LIBS})
  ov_test_compile_options(${name})
  ov_unity(${name} "${OV_TEST_UNITY_BATCH}" ${A_SOURCES})
  set(objcxx_sources ${A_SOURCES})
  list(FILTER objcxx_sources INCLUDE REGEX "\\.mm$")
  if(TARGET ov_test_pch AND NOT objcxx_sources)
    target_precompile_headers(${name} REUSE_FROM ov_test_pch)
    ov_ccache_for_pch(${name})
  endif()
  target_compile_definitions(${name} PRIVATE
    OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" OV_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  if("concurrency" IN_LIST A_LABELS OR A_CONCURRENCY)
    add_dependencies(concurrency_tests ${name})
  endif()
  # The entries are listed when the program is linked, beside the other
  # build steps, and read when ctest starts.
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites)
  string(REPLACE ";" "," labels "${A_LABELS}")
  string(REPLACE ";" "," launcher "${A_LAUNCHER}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=${name} -D EXECUTABLE=$<TARGET_FILE:${name}>
      -D WORKING_DIRECTORY=${CMAKE_BINARY_DIR} -D CTEST_FILE=${base}_tests.cmake -D TIMEOUT=60
      -D "CONCURRENCY=${A_CONCURRENCY}" -D "LABELS=${labels}" -D "ENVIRONMENT=OV_LIB_DIR=${OV_LIB_DIR}"
      -D "LAUNCHER=${launcher}" -D "RESOURCE_LOCK=${A_RESOURCE_LOCK}"
      -P ${CMAKE_SOURCE_DIR}/cmake/OVSuiteTests.cmake
    BYPRODUCTS ${base}_tests.cmake VERBATIM)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/OVSuiteTests.cmake)
  file(WRITE ${base}_include.cmake
    "if(EXISTS [==[${base}_tests.cmake]==])\n"
    "  include([==[${base}_tests.cmake]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# ov_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program in build/bin.
function(ov_bench name)
  if(NOT OV_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  ov_program(${name} ${A_SOURCES} LIBS benchmark::benchmark benchmark::benchmark_main ${A_LIBS})
endfunction()
