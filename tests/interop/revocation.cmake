# CRLs and OCSP through asnforms, loaded by name, with the real provider
# facades, against the openssl command line (ca, crl, ocsp).
ov_test(asnforms_revocation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsnformsCrl_test.cpp ${CMAKE_CURRENT_LIST_DIR}/AsnformsOcsp_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RevocationFixture.cpp
        LIBS ovsign_objects winport dl LABELS interop)
if(TARGET asnforms_revocation_test)
  target_include_directories(asnforms_revocation_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(asnforms_revocation_test asnforms algobase algoext algointl)
endif()

# The CRL and OCSP positions of SPKIFormats over the real providers.
ov_test(revocation_spki_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RevocationSPKIFormats_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RevocationFixture.cpp LIBS ovsign_objects winport dl LABELS interop)
if(TARGET revocation_spki_test)
  target_include_directories(revocation_spki_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(revocation_spki_test asnforms algobase algoext algointl)
endif()
