# The XML library's schema parses against xmllint over the same schema
# files, with a XAdES signature made by xmlsec1.
ov_test(interop_dsig_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DsigSchemasXmllint_test.cpp
        ${CMAKE_SOURCE_DIR}/dsig/testing/SchemaLoadLeak.cpp LIBS dsig_objects winport LABELS interop)
if(TARGET interop_dsig_test)
  target_include_directories(interop_dsig_test PRIVATE ${CMAKE_SOURCE_DIR}/dsig/testing)
  target_compile_definitions(interop_dsig_test PRIVATE OV_SCHEMAS_DIR="${OV_SCHEMAS_DIR}")
endif()
