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
# mutations.
if(OV_TESTS)
  ov_program(keycontainers_fuzz_driver ${CMAKE_CURRENT_LIST_DIR}/KeyContainerReadersFuzz.cpp
             ${CMAKE_SOURCE_DIR}/platform/asnforms/fuzz/FuzzDriver.cpp LIBS ov_test_support ovsign_objects winport)
  add_dependencies(keycontainers_fuzz_driver asnforms algobase algoext algointl)
  add_test(NAME fuzz.keycontainers.CorpusAndMutations
           COMMAND keycontainers_fuzz_driver ${CMAKE_SOURCE_DIR}/tests/data/fuzz/keycontainers 120)
  set_tests_properties(fuzz.keycontainers.CorpusAndMutations PROPERTIES ENVIRONMENT "OV_LIB_DIR=${OV_LIB_DIR}"
                       LABELS interop)
endif()
