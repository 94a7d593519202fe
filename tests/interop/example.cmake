# The README example (reading a key from a container, signing a file,
# verifying it): examples/sign_file.c, built with the examples.
#
# SignFileExample_test.cpp runs it in two processes over the shared signing
# fixtures, and signs and verifies in one process with every fixture key;
# it runs the README's first run, read from README.md, in an empty home.
ov_test(interop_example_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignFileExample_test.cpp
        LIBS ov_signing_fixtures ovsign_objects winport LABELS interop)
target_compile_definitions(interop_example_test PRIVATE SIGN_FILE_EXAMPLE="$<TARGET_FILE:sign_file>"
                           OV_README="${CMAKE_SOURCE_DIR}/README.md" OV_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(interop_example_test sign_file asnforms algobase algoext algointl)
