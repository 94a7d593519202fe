# The directory client dirclient against a slapd on 127.0.0.1 started by the
# test, filled with openssl-made certificates through ldapadd; the LDAP
# certificate search of the certificate services through it.
ov_test(interop_directory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectoryServer_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DirectorySearch_test.cpp LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_directory_test)
  target_include_directories(interop_directory_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport)
  add_dependencies(interop_directory_test dirclient)
endif()
