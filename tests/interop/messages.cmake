# CMS messages recognised as data, signed or enveloped, against what
# `openssl cms` writes.
ov_test(interop_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessagesOpenSSL_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_messages_test)
  add_dependencies(interop_messages_test asnforms algobase algoext algointl)
endif()
