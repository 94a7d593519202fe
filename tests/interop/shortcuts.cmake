# Small adapter operations against openssl: the key-container and request
# shortcuts (PKCS #12 files under the PFX flag, the default key request) and
# the issuer-key hash of an attached issuer.
ov_test(interop_shortcuts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyShortcutsOpenSSL_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/IssuerKeyHashOpenSSL_test.cpp LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_shortcuts_test)
  add_dependencies(interop_shortcuts_test asnforms algobase algoext algointl)
endif()
