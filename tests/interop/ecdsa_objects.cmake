# ECDSA keys handed to CRLs and OCSP responses through SPKIFormats, checked
# by the openssl command line.
ov_test(ecdsa_objects_spki_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ECDSAObjectsSPKIFormats_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RevocationFixture.cpp LIBS ovsign_objects winport dl LABELS interop)
if(TARGET ecdsa_objects_spki_test)
  target_include_directories(ecdsa_objects_spki_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(ecdsa_objects_spki_test asnforms algobase algoext algointl)
endif()
