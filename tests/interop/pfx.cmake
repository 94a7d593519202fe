# National keys in a PFX and the key attribute word of a marked PFX, against
# openssl pkcs12.
ov_test(interop_pfx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PfxNational_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_pfx_test)
  add_dependencies(interop_pfx_test asnforms algobase algoext algointl)
endif()
# Dense national keys in a PFX, with keys made by the national provider.
ov_test(interop_densepfx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DensePfx_test.cpp LIBS ovsign_objects winport
        LABELS interop)
if(TARGET interop_densepfx_test)
  add_dependencies(interop_densepfx_test asnforms algobase algoext algointl)
endif()
