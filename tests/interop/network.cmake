# The network facade over the real authlink against servers on 127.0.0.1
# (python fixtures answered by openssl).
ov_test(interop_network_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkServers_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_network_test)
  add_dependencies(interop_network_test authlink)
endif()
