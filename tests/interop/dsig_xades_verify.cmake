# The XAdES engine's reading side over the core library's provider objects,
# against signatures of xmlsec1 and xadesjs.
ov_test(interop_dsig_xades_verify_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/XAdESVerifyPeers_test.cpp
        ${CMAKE_SOURCE_DIR}/dsig/testing/SchemaLoadLeak.cpp
        LIBS ov_signing_fixtures ovsign_objects dsig_objects winport LABELS interop)
if(TARGET interop_dsig_xades_verify_test)
  add_dependencies(interop_dsig_xades_verify_test asnforms algobase algoext algointl)
endif()
