# The enveloping and developing exports in a started library over the shared
# signing fixtures, against `openssl cms -encrypt/-decrypt` (RSA and password
# recipients) and `openssl cms -cmsout -print` (national key agreement).
ov_test(interop_enveloping_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Enveloping_test.cpp
        LIBS ov_signing_fixtures ovsign_objects winport LABELS interop)
if(TARGET interop_enveloping_test)
  add_dependencies(interop_enveloping_test asnforms algobase algoext algointl)
endif()
