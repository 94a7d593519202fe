# The certificate check engine in a started library over an openssl chain:
# openssl's OCSP responder and CRLs served on 127.0.0.1.
ov_test(interop_certcheck_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertificateCheck_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_certcheck_test)
  target_include_directories(interop_certcheck_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(interop_certcheck_test authlink asnforms algobase algoext algointl)
endif()
