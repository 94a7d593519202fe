# CMS signed data against the openssl command line.
ov_test(interop_cms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmsOpenSSL_test.cpp LIBS asnforms_objects winport LABELS interop)
