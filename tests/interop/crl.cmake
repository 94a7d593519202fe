# CRL downloads and the in-store chain check over an openssl chain served by
# a file server on 127.0.0.1, through the real authlink.
ov_test(interop_crl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CRLStoreChecks_test.cpp LIBS ovsign_objects winport dl
        LABELS interop)
if(TARGET interop_crl_test)
  target_include_directories(interop_crl_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(interop_crl_test authlink asnforms algobase algoext algointl)
endif()
