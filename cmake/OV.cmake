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
function(ov_test_compile_options target)
  if(OV_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${OV_TEST_OPTIMIZATION})
  endif()
endfunction()

# Test programs holding tests labelled "concurrency"; the thread-sanitizer
# lane (tsan.sh) builds only this target and runs only those tests.
if(OV_TESTS AND NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()

# ov_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [CONCURRENCY gtest-filter])
# A GoogleTest program registered with ctest. Tests find the vector files
# through OV_VECTORS_DIR and the built libraries through OV_LIB_DIR.
# CONCURRENCY names, as a gtest filter ("Suite.*:Other.Name"), the tests that
# run threads against each other: they get the label "concurrency" besides
# LABELS, and the program joins the target concurrency_tests. LABELS
# concurrency puts the whole program there.
function(ov_test name)
  if(NOT OV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "CONCURRENCY" "SOURCES;LIBS;LABELS" ${ARGN})
  ov_program(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/PrivateConfig.cpp
    LIBS ov_test_support GTest::gtest GTest::gtest_main ${A_LIBS})
  ov_test_compile_options(${name})
  if(TARGET ov_test_pch)
    target_precompile_headers(${name} REUSE_FROM ov_test_pch)
    ov_ccache_for_pch(${name})
  endif()
  target_compile_definitions(${name} PRIVATE
    OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" OV_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  set(discovery ${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set(props ENVIRONMENT "OV_LIB_DIR=${OV_LIB_DIR}")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if("concurrency" IN_LIST A_LABELS OR A_CONCURRENCY)
    add_dependencies(concurrency_tests ${name})
  endif()
  if(A_CONCURRENCY)
    # Two discoveries of one program: the tests outside the filter, then
    # those inside it with the extra label; every test is registered once.
    gtest_discover_tests(${discovery} TEST_FILTER "-${A_CONCURRENCY}" PROPERTIES ${props})
    gtest_discover_tests(${discovery} TEST_FILTER "${A_CONCURRENCY}" TEST_LIST ${name}_CONCURRENCY_TESTS
      PROPERTIES ENVIRONMENT "OV_LIB_DIR=${OV_LIB_DIR}")
    # Set after discovery: a list of labels does not pass through PROPERTIES.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_concurrency_labels.cmake)
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_CONCURRENCY_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS};concurrency\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  else()
    gtest_discover_tests(${discovery} PROPERTIES ${props})
  endif()
endfunction()

# ov_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program in build/bin.
function(ov_bench name)
  if(NOT OV_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  ov_program(${name} ${A_SOURCES} LIBS benchmark::benchmark benchmark::benchmark_main ${A_LIBS})
endfunction()
