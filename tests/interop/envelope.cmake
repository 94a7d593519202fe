# CMS enveloped data through SPKIFormats with the real providers, against
# `openssl cms -encrypt/-decrypt` (RSA) and between national parties.
ov_test(interop_envelope_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EnvelopeRSA_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_envelope_test)
  add_dependencies(interop_envelope_test asnforms algobase algoext algointl)
endif()
