# algointl against the openssl command line.
if(TARGET algointl)
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
  ov_test(algointl_interop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AlgointlInterop_test.cpp
    LIBS algointl OpenSSL::Crypto LABELS interop)
  target_include_directories(algointl_interop_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/winport
    ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/platform/algointl)
  # Two-party ECDSA signatures checked by OpenSSL.
  ov_test(algointl_couple_interop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AlgointlCouple_test.cpp
    LIBS algointl OpenSSL::Crypto LABELS interop)
  target_include_directories(algointl_couple_interop_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/winport
    ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/platform/algointl)
endif()
# The parameter store's built-in constants against OpenSSL's tables.
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
# The tables come from the core objects, as the library has them.
ov_test(algointl_constants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AlgointlConstants_test.cpp
  LIBS ovsign_objects winport OpenSSL::Crypto LABELS interop)
