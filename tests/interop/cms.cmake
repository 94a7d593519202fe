# CMS signed data against the openssl command line.
ov_test(interop_cms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmsOpenSSL_test.cpp LIBS asnforms_objects winport LABELS interop)
# Signing and verification through SPKIFormats with the real providers.
ov_test(interop_cms_spki_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmsSPKIFormats_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_cms_spki_test)
  add_dependencies(interop_cms_spki_test asnforms algobase algoext algointl)
endif()
