# The certificate exports of a started library: store browsing, lookups,
# CRL, request and public-key records over the signing fixtures and an
# openssl authority; checks, OCSP, time stamps and chains over an openssl
# chain whose CRLs, OCSP responder and time-stamp server run on 127.0.0.1.
ov_test(interop_certexports_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertificateStoreExports_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CertificateCheckExports_test.cpp
        LIBS ov_signing_fixtures ovsign_objects winport LABELS interop)
if(TARGET interop_certexports_test)
  target_include_directories(interop_certexports_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(interop_certexports_test authlink authui asnforms algobase algoext algointl)
endif()
