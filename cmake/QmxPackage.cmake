# Debian packages of the install components: `cmake --build build --target deb`
# puts them into build/debian (packaging/debian/build-packages says which
# component goes into which package). The package's API reference comes from
# the docs target when Doxygen is there.
find_program(QMX_DPKG_DEB dpkg-deb)
if(QMX_DPKG_DEB AND NOT WIN32)
  add_custom_target(deb
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/debian/build-packages ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/debian
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Debian packages into ${CMAKE_BINARY_DIR}/debian"
    USES_TERMINAL VERBATIM)
  # What the packages hold is built first.
  foreach(target docs qmxImgrSdk PortCore TrigLines TruelineBitmapDll trueline trueline_pdf trueline_dialog qmxtool
                 mkfirmware imager-sim)
    if(TARGET ${target})
      add_dependencies(deb ${target})
    endif()
  endforeach()
endif()

# Windows: a zip of the install tree and an installer (cpack -G ZIP, -G NSIS in
# build-windows). The installer writes its folder, the Start menu's uninstall
# entry and the uninstall key of Programs and Features, nothing else.
if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_NAME trueline)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Imager SDK, alignment-page program and tools")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_COMPONENTS_ALL sdk bitmap development tools trueline trueline_gui)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_PACKAGE_FILE_NAME "trueline-${PROJECT_VERSION}-win64")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "Trueline")
  set(CPACK_PACKAGE_VENDOR "Trueline developers")
  set(CPACK_NSIS_DISPLAY_NAME "Trueline ${PROJECT_VERSION}")
  set(CPACK_NSIS_PACKAGE_NAME "Trueline")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_MODIFY_PATH OFF)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Trueline")
  # A 64-bit installer: it runs where the programs do (a 64-bit Wine too).
  list(APPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_STRIP_FILES TRUE)
  include(CPack)
endif()
