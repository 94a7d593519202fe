# OCSP checking and the OCSP and time-stamp server choice in a started
# library, against openssl's OCSP responder and fixed responses made with
# python's cryptography on 127.0.0.1.
ov_test(interop_ocsp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OCSPChecks_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/OCSPOpenSSLPKI_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_ocsp_test)
  target_include_directories(interop_ocsp_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport)
  add_dependencies(interop_ocsp_test authlink asnforms algobase algoext algointl)
endif()
