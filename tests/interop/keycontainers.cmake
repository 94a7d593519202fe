# Key containers written by protection kind, key-list entry attributes and
# the key object's further parts, against openssl's keys and pkcs12.
ov_test(interop_keycontainers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyContainerByKind_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KeyEntryAttributes_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_keycontainers_test)
  add_dependencies(interop_keycontainers_test asnforms algobase algoext algointl)
endif()
# Every key container reader of the adapter under the fuzz driver, over its
# seeds (a keytool store, PFX files and an own container) with deterministic
# mutations. With clang the entry point also builds as a libFuzzer program,
# run by hand; the readers live in the libraries it loads, so the build that
# gives it their coverage compiles everything for it (OV_FUZZ), e.g.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DOV_SANITIZE=ON -DOV_FUZZ=ON
#   cmake --build build-fuzz --target keycontainers_fuzz_libfuzzer asnforms algobase algoext algointl
#   OV_LIB_DIR=build-fuzz/lib build-fuzz/bin/keycontainers_fuzz_libfuzzer -max_total_time=60 \
#     WORK-CORPUS tests/data/fuzz/keycontainers
if(OV_TESTS)
  foreach(kind driver libfuzzer)
    set(t keycontainers_fuzz_${kind})
    if(kind STREQUAL "driver")
      ov_program(${t} ${CMAKE_CURRENT_LIST_DIR}/KeyContainerReadersFuzz.cpp
                 ${CMAKE_SOURCE_DIR}/platform/asnforms/fuzz/FuzzDriver.cpp LIBS ov_test_support ovsign_objects winport)
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      ov_program(${t} ${CMAKE_CURRENT_LIST_DIR}/KeyContainerReadersFuzz.cpp LIBS ov_test_support ovsign_objects winport)
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer)
      target_link_options(${t} PRIVATE -fsanitize=fuzzer)
    else()
      continue()
    endif()
    add_dependencies(${t} asnforms algobase algoext algointl)
  endforeach()
  add_test(NAME fuzz.keycontainers.CorpusAndMutations
           COMMAND keycontainers_fuzz_driver ${CMAKE_SOURCE_DIR}/tests/data/fuzz/keycontainers 120)
  set_tests_properties(fuzz.keycontainers.CorpusAndMutations PROPERTIES ENVIRONMENT "OV_LIB_DIR=${OV_LIB_DIR}"
                       LABELS interop)
endif()
