# The XML library's crypto bridge over the core library's provider objects,
# against xmlsec1.
ov_test(interop_dsig_bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DsigCryptoBridge_test.cpp
        LIBS ov_signing_fixtures ovsign_objects dsig_objects winport LABELS interop)
if(TARGET interop_dsig_bridge_test)
  add_dependencies(interop_dsig_bridge_test asnforms algobase algoext algointl)
endif()
