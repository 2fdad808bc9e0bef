# Debian packages of the install components: `cmake --build build --target deb`
# puts them into build/debian (packaging/debian/build-packages says which
# component goes into which package). The package's API reference comes from
# the docs target when Doxygen is there.
find_program(QMX_DPKG_DEB dpkg-deb)
if(QMX_DPKG_DEB)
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
