# What `cmake --install` puts under the prefix, for programs outside the
# suite:
#   lib/libovsign.so.0          the library, SONAME libovsign.so.0, RUNPATH $ORIGIN/ovsign
#   lib/ovsign/                 the libraries it links and loads by name (winport and the
#                               stand-ins), found from its own location; RUNPATH $ORIGIN
#   include/ovsign/ovsign.h     its header, the only one a program needs
#   lib/pkgconfig/ovsign.pc     `pkg-config --cflags --libs ovsign`
#   lib/cmake/ovsign/           find_package(ovsign), target ovsign::ovsign
# Nothing installed points into the build tree: the pkg-config and CMake
# files find the prefix from their own place, so the tree may move.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OV_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ovsign)

set_target_properties(ovsign PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN/ovsign")
install(TARGETS ovsign LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/core/ovsign.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovsign)

foreach(lib winport algobase algoext algointl asnforms authlink dirclient tokenio authui docseal ovdsig)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION ${OV_INSTALL_PRIVATE_LIBDIR})
  endif()
endforeach()

# A program linked with the sanitizer build needs the sanitizers' run time
# first; an application takes the build without them.
set(OV_INSTALL_LINK_FLAGS "")
if(OV_SANITIZE)
  set(OV_INSTALL_LINK_FLAGS "-fsanitize=address,undefined")
endif()
if(OV_TSAN)
  set(OV_INSTALL_LINK_FLAGS "-fsanitize=thread")
endif()

# The prefix seen from the folder of each file.
file(RELATIVE_PATH OV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
file(RELATIVE_PATH OV_CMAKE_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/cmake/ovsign /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/ovsign.pc.in ${CMAKE_BINARY_DIR}/install/ovsign.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/ovsignConfig.cmake.in ${CMAKE_BINARY_DIR}/install/ovsignConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/ovsignConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/ovsign.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_BINARY_DIR}/install/ovsignConfig.cmake ${CMAKE_BINARY_DIR}/install/ovsignConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ovsign)
