# Signed and enveloped data split around streamed content, against
# `openssl cms -verify/-decrypt`.
ov_test(interop_split_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SplitOpenSSL_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_split_test)
  add_dependencies(interop_split_test asnforms algobase algoext algointl)
endif()
