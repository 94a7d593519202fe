# Dense national keys in the system's own key container, and the key-position
# operations over such keys, with keys made by the national provider.
ov_test(interop_densecontainer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DenseContainer_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_densecontainer_test)
  add_dependencies(interop_densecontainer_test asnforms algobase algoext algointl)
endif()
