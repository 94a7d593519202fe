# The trusted-list parser over the core library's model objects, with lists
# a script writes and xmlsec1 signs.
ov_test(interop_dsig_tl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrustedListParser_test.cpp
        ${CMAKE_SOURCE_DIR}/dsig/testing/SchemaLoadLeak.cpp
        LIBS ov_signing_fixtures ovsign_objects dsig_objects winport LABELS interop)
if(TARGET interop_dsig_tl_test)
  add_dependencies(interop_dsig_tl_test asnforms algobase algoext algointl)
  target_compile_definitions(interop_dsig_tl_test PRIVATE
    OV_TSL_FIXTURE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/TrustedListFixture.py")
endif()
