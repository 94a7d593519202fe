# The XAdES engine over the core library's provider objects, against
# xmlsec1, openssl's time-stamp and OCSP servers on 127.0.0.1 and xadesjs.
ov_test(interop_dsig_xades_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/XAdESSigning_test.cpp
        ${CMAKE_SOURCE_DIR}/dsig/testing/SchemaLoadLeak.cpp
        LIBS ov_signing_fixtures ovsign_objects dsig_objects winport LABELS interop)
if(TARGET interop_dsig_xades_test)
  add_dependencies(interop_dsig_xades_test authlink asnforms algobase algoext algointl)
endif()
