# The RSA and ECDSA signing exports, signers and the inspection of signed
# data, over the shared signing fixtures, against the openssl command line.
ov_test(interop_signers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignersOpenSSL_test.cpp
        LIBS ov_signing_fixtures ovsign_objects winport LABELS interop)
if(TARGET interop_signers_test)
  add_dependencies(interop_signers_test asnforms algobase algoext algointl)
endif()
