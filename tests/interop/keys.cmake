# Private-key objects of every key kind, their match against certificates and
# requests, bare and two-party key requests and PFX containers, against
# openssl's keys, requests and pkcs12 files.
ov_test(interop_keys_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyMatchOpenSSL_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PrivateKeyObjects_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KeyRequestsOpenSSL_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CompletedRequestsOpenSSL_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PfxOpenSSL_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CoupleRequests_test.cpp ${CMAKE_CURRENT_LIST_DIR}/OwnKeyContainer_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KeyIdentifiers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/JavaKeyStoreContainer_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KeyAttributes_test.cpp LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_keys_test)
  add_dependencies(interop_keys_test asnforms algobase algoext algointl)
endif()
