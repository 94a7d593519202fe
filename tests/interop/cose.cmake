# COSE_Sign1 messages and their CBOR, against python3-cbor2 and ruby-cose.
ov_test(interop_cose_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CBORPython_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/COSEPeers_test.cpp LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_cose_test)
  add_dependencies(interop_cose_test asnforms algobase algoext algointl tokenio)
endif()
