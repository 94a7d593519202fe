# ASiC containers with XAdES and CAdES signatures over the core library's
# provider objects, against unzip, zip, xmlsec1, openssl and xmllint.
ov_test(interop_dsig_asic_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ASiCXAdES_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ASiCCAdES_test.cpp
        ${CMAKE_SOURCE_DIR}/dsig/testing/SchemaLoadLeak.cpp
        LIBS ov_signing_fixtures ovsign_objects dsig_objects winport LABELS interop)
if(TARGET interop_dsig_asic_test)
  add_dependencies(interop_dsig_asic_test asnforms algobase algoext algointl)
  target_compile_definitions(interop_dsig_asic_test PRIVATE OV_SCHEMAS_DIR="${OV_SCHEMAS_DIR}")
endif()
