# The library object's document operations through its table, over the core
# library's provider objects, against openssl and xmlsec1.
ov_test(interop_dsig_ixml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/IXMLOperations_test.cpp
        ${CMAKE_SOURCE_DIR}/dsig/testing/SchemaLoadLeak.cpp
        LIBS ov_signing_fixtures ovsign_objects dsig_objects winport LABELS interop)
if(TARGET interop_dsig_ixml_test)
  add_dependencies(interop_dsig_ixml_test asnforms algobase algoext algointl)
  target_compile_definitions(interop_dsig_ixml_test PRIVATE
    OV_TSL_FIXTURE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/TrustedListFixture.py")
endif()
