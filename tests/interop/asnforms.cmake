# asnforms against certificates made by the openssl command line.
ov_test(asnforms_interop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsnformsCertificate_test.cpp LIBS dl)
target_include_directories(asnforms_interop_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                           ${CMAKE_SOURCE_DIR}/platform/winport)
add_dependencies(asnforms_interop_test asnforms)
