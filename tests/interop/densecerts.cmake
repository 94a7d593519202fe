# Certificates and requests for national keys in the dense form: the plain
# and dense reads, the key-certificate match and openssl parsing them.
ov_test(interop_densecerts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DenseCertificates_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_densecerts_test)
  add_dependencies(interop_densecerts_test asnforms algobase algoext algointl)
endif()
