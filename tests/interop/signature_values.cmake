# Signature values over data, checked against openssl's verification of the
# RSA and ECDSA values and its reading of every encoding.
ov_test(interop_signature_values_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignatureValuesOpenSSL_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_signature_values_test)
  add_dependencies(interop_signature_values_test asnforms algobase algoext algointl)
endif()
