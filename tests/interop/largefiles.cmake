# Files over the in-memory size signed, verified, enveloped and developed in
# pieces, against the openssl command line.
ov_test(interop_largefiles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LargeFilesOpenSSL_test.cpp
        LIBS ov_signing_fixtures ovsign_objects winport LABELS interop)
if(TARGET interop_largefiles_test)
  add_dependencies(interop_largefiles_test asnforms algobase algoext algointl)
endif()
