# Debian packages of the install components (cpack -G DEB in the build folder):
#   qmx-imager      the runtime component: programs, libraries, run-time modules
#   qmx-imager-dev  the development component: headers, CMake and pkg-config
#                   files, examples
#   python3-qmx     the Python binding
# The runtime package's dependencies are read from what its programs and
# libraries load (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qmx-imager)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Imager SDK, alignment-page program and simulated imager")
set(CPACK_PACKAGE_CONTACT "Trueline developers <trueline@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Stripped, as Debian ships programs and libraries.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qmx-imager)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Imager SDK, alignment-page program and simulated imager
 libqmxImgrSdk and libPortCore (the imager SDK), libTruelineBitmapDll (the
 alignment-page composer), trueline (the bench program) and imager-sim (the
 simulated imager).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME qmx-imager-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qmx-imager (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Imager SDK and alignment-page composer: development files
 Headers, CMake packages (QmxImgrSdk, TruelineBitmap), pkg-config files
 (qmxImgrSdk, qmxImager, TruelineBitmap) and the SDK's examples.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qmx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, qmx-imager (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Imager SDK: Python binding
 The qmx package: the imager SDK's flat interface through ctypes.")

# Windows: a zip of the install tree and an installer (cpack -G ZIP, -G NSIS in
# build-windows). The installer writes its folder, the Start menu's uninstall
# entry and the uninstall key of Programs and Features, nothing else.
if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_COMPONENTS_ALL runtime development)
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
endif()

include(CPack)
