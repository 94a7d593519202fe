# Public keys cached in key objects, key identifiers, the second (dense)
# storage form of national keys and requests for such keys, against
# openssl's keys.
ov_test(interop_keyparts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CachedPublicKeys_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DenseKeys_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_keyparts_test)
  add_dependencies(interop_keyparts_test asnforms algobase algoext algointl)
endif()
