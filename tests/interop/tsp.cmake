# Time-stamp protocol messages and certificate requests through SPKIFormats
# against `openssl ts` and `openssl req`.
ov_test(interop_tsp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TspOpenSSL_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RequestOpenSSL_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ChecksOpenSSL_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ValidationOpenSSL_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_tsp_test)
  add_dependencies(interop_tsp_test asnforms algobase algoext algointl)
endif()
