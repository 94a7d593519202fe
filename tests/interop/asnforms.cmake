# asnforms against certificates made by the openssl command line.
ov_test(asnforms_interop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsnformsCertificate_test.cpp LIBS dl)
target_include_directories(asnforms_interop_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                           ${CMAKE_SOURCE_DIR}/platform/winport)
add_dependencies(asnforms_interop_test asnforms)

# asnforms computing through the real provider facades.
ov_test(asnforms_providers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsnformsProviders_test.cpp LIBS ovsign_objects winport dl
        LABELS interop)
if(TARGET asnforms_providers_test)
  target_include_directories(asnforms_providers_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(asnforms_providers_test asnforms algobase algoext algointl)
endif()

# asnforms signing and verifying with the core library's real provider
# facades handed over; algocore builds the test keys' points.
ov_test(asnforms_signing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsnformsCmsSigning_test.cpp
        LIBS asnforms_objects ovsign_objects winport algocore)
if(TARGET asnforms_signing_test)
  add_dependencies(asnforms_signing_test asnforms algobase algoext algointl)
endif()
