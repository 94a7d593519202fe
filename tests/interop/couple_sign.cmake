# Two-party ECDSA signatures of the couple-sign contexts checked by openssl.
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
ov_test(interop_couple_sign_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoupleSignOpenSSL_test.cpp
        LIBS ovsign_objects winport OpenSSL::Crypto LABELS interop)
if(TARGET interop_couple_sign_test)
  target_include_directories(interop_couple_sign_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(interop_couple_sign_test asnforms algobase algoext algointl)
endif()
