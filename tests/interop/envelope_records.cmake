# Recipient records and the password option of envelopes against
# `openssl cms`.
ov_test(interop_envelope_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EnvelopeRecordsOpenSSL_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_envelope_records_test)
  add_dependencies(interop_envelope_records_test asnforms algobase algoext algointl)
endif()
