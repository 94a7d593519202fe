# Chain collection, issuer search, bundle import and CA certificate download
# over an openssl chain served by a file server on 127.0.0.1.
ov_test(interop_chain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChainBuilding_test.cpp LIBS ovsign_objects winport dl
        LABELS interop)
if(TARGET interop_chain_test)
  target_include_directories(interop_chain_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(interop_chain_test authlink asnforms algobase algoext algointl)
endif()
ov_test(interop_store_import_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/StoreImportExport_test.cpp LIBS ovsign_objects
        winport dl LABELS interop)
if(TARGET interop_store_import_test)
  target_include_directories(interop_store_import_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport ${CMAKE_SOURCE_DIR}/core)
  add_dependencies(interop_store_import_test authlink asnforms algobase algoext algointl)
endif()
