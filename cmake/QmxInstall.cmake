# What `cmake --install` puts into a prefix, in components that the Debian
# packages take one or two each (packaging/debian/build-packages):
#   sdk           libqmxImgrSdk, libPortCore, TrigLines        libqmximgrsdk1
#   bitmap        libTruelineBitmapDll                         libtruelinebitmap1
#   development   headers, CMake and pkg-config files, the links for -l, the
#                 examples and the API reference              libqmx-dev
#   tools         qmxtool, mkfirmware, imager-sim              qmx-tools
#   trueline      trueline and its PDF module                  trueline
#   trueline_gui  the dialog module (Qt)                       trueline-gui
#   python        the Python binding                           python3-qmx
# Included at the end of the top CMakeLists.txt, once every folder has defined
# its targets: a target that exists is installed.
#
# Libraries go to QMX_INSTALL_LIBDIR, lib/<multiarch> where the platform has
# one (lib/x86_64-linux-gnu), on every prefix; the programs' RUNPATH,
# $ORIGIN/../<that folder>, finds them wherever the prefix is. The modules
# trueline loads stay out of the public folder, in its trueline/ subfolder.
#
# SONAME: lib<name>.so.<major> on a file lib<name>.so.<project version>. The
# major number is the ABI: the record layouts and the interface classes' table
# slots, which a program compiled against the headers relies on. It changes
# only when they do; the four-part version tells builds apart.
include(CMakePackageConfigHelpers)

set(QMX_SOVERSION ${PROJECT_VERSION_MAJOR})
set(QMX_INSTALL_CMAKEDIR ${QMX_INSTALL_LIBDIR}/cmake)
set(QMX_INSTALL_PKGCONFIGDIR ${QMX_INSTALL_LIBDIR}/pkgconfig)
set(QMX_INSTALL_DOCDIR share/doc/libqmx-dev)
set(QMX_INSTALL_EXAMPLESDIR ${QMX_INSTALL_DOCDIR}/examples)
# pkg-config files find the prefix from their own folder.
string(REGEX REPLACE "[^/]+" ".." QMX_PC_UP ${QMX_INSTALL_PKGCONFIGDIR})

foreach(lib qmxImgrSdk PortCore TruelineBitmapDll)
  if(TARGET ${lib})
    set(component sdk)
    if(lib STREQUAL TruelineBitmapDll)
      set(component bitmap)
    endif()
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${QMX_SOVERSION}
                                            INSTALL_RPATH "\$ORIGIN")
    # On Windows the DLL goes beside the programs and its import library to lib/.
    install(TARGETS ${lib} LIBRARY DESTINATION ${QMX_INSTALL_LIBDIR} COMPONENT ${component}
            NAMELINK_COMPONENT development
            RUNTIME DESTINATION bin COMPONENT ${component} ARCHIVE DESTINATION lib COMPONENT development)
  endif()
endforeach()

# Programs. decode-page and the other build tools stay in the build tree.
foreach(program trueline imager-sim qmxtool mkfirmware)
  if(TARGET ${program})
    set(component tools)
    if(program STREQUAL trueline)
      set(component trueline)
    endif()
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "\$ORIGIN/../${QMX_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT ${component})
  endif()
endforeach()

# Modules loaded at run time, which trueline finds in its module folder
# (trueline/core/module_path.h).
foreach(module trueline_dialog trueline_pdf trueline_verify)
  if(TARGET ${module})
    set(component trueline)
    if(module STREQUAL trueline_dialog)
      set(component trueline_gui)
    endif()
    set_target_properties(${module} PROPERTIES INSTALL_RPATH "\$ORIGIN/..")
    # On Windows a shared library's DLL (trueline_pdf) is a RUNTIME file and
    # goes beside trueline.exe; a MODULE's stays in the module folder.
    install(TARGETS ${module} LIBRARY DESTINATION ${QMX_INSTALL_MODULEDIR} COMPONENT ${component}
                              RUNTIME DESTINATION bin COMPONENT ${component})
  endif()
endforeach()
# The hardware-line library keeps its own folder, as in the build tree: a
# program finds it only when asked to.
if(TARGET TrigLines)
  set_target_properties(TrigLines PROPERTIES INSTALL_RPATH "\$ORIGIN/..")
  install(TARGETS TrigLines LIBRARY DESTINATION ${QMX_INSTALL_LIBDIR}/triglines COMPONENT sdk
                            RUNTIME DESTINATION lib/triglines COMPONENT sdk)
endif()

# Manual pages and bash completions, with the program they describe.
foreach(program trueline imager-sim qmxtool mkfirmware)
  if(TARGET ${program})
    set(component tools)
    if(program STREQUAL trueline)
      set(component trueline)
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1 DESTINATION share/man/man1 COMPONENT ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/completions/${program} DESTINATION share/bash-completion/completions
            COMPONENT ${component})
  endif()
endforeach()

# qmx_public_headers(<out> <folder> <header>...): the headers and every header
# they include with quotes, found beside the including file or in <folder>.
# The installed tree keeps their relative paths, so that the quoted includes
# resolve there too.
function(qmx_public_headers out base)
  set(todo ${ARGN})
  set(found)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST found)
      continue()
    endif()
    list(APPEND found ${header})
    file(STRINGS ${base}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(dir ${header} DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      if(dir AND EXISTS ${base}/${dir}/${name})
        list(APPEND todo ${dir}/${name})
      elseif(EXISTS ${base}/${name})
        list(APPEND todo ${name})
      elseif(EXISTS ${base}/include/${name})
        list(APPEND todo include/${name})
      else()
        message(FATAL_ERROR "${header} includes \"${name}\", which is not in ${base}")
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# qmx_install_headers(<destination> <folder> <header>...)
function(qmx_install_headers destination base)
  qmx_public_headers(headers ${base} ${ARGN})
  foreach(header IN LISTS headers)
    string(REGEX REPLACE "^include/" "" relative ${header})
    get_filename_component(subdir ${relative} DIRECTORY)
    install(FILES ${base}/${header} DESTINATION ${destination}/${subdir} COMPONENT development)
  endforeach()
endfunction()

# qmx_install_package(<package> <pc-in>...): the CMake package configuration
# from cmake/<package>Config.cmake.in with its version file, and the pkg-config
# files. The files locate the prefix from where they are installed, so an
# installed tree may be moved.
function(qmx_install_package package)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in
    ${CMAKE_BINARY_DIR}/install/${package}Config.cmake
    INSTALL_DESTINATION ${QMX_INSTALL_CMAKEDIR}/${package})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/${package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install/${package}Config.cmake
                ${CMAKE_BINARY_DIR}/install/${package}ConfigVersion.cmake
          DESTINATION ${QMX_INSTALL_CMAKEDIR}/${package} COMPONENT development)
  foreach(pc IN LISTS ARGN)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/install/${pc}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/install/${pc}.pc DESTINATION ${QMX_INSTALL_PKGCONFIGDIR} COMPONENT development)
  endforeach()
endfunction()

if(TARGET qmxImgrSdk AND TARGET PortCore)
  qmx_install_headers(include/qmxImgrSdk ${PROJECT_SOURCE_DIR}/sdk
    include/qmxImgrSdk.h include/qmxImgrSdkConfig.h include/qmxImager.h)
  qmx_install_package(QmxImgrSdk qmxImgrSdk qmxImager)
endif()
if(TARGET TruelineBitmapDll)
  qmx_install_headers(include/TruelineBitmap ${PROJECT_SOURCE_DIR}/trueline_bitmap include/TruelineBitmapDll.h)
  qmx_install_package(TruelineBitmap TruelineBitmap)
endif()

# The API reference, when the docs target has made it.
if(TARGET docs)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/docs/api/html DESTINATION ${QMX_INSTALL_DOCDIR} COMPONENT development OPTIONAL)
endif()

# The examples with a CMakeLists.txt that builds them against the installed SDK.
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  file(GLOB QMX_EXAMPLE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.c ${PROJECT_SOURCE_DIR}/examples/*.cpp
       ${PROJECT_SOURCE_DIR}/examples/*.h)
  if(QMX_EXAMPLE_SOURCES)
    install(FILES ${QMX_EXAMPLE_SOURCES} DESTINATION ${QMX_INSTALL_EXAMPLESDIR} COMPONENT development)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/examples.cmake RENAME CMakeLists.txt
            DESTINATION ${QMX_INSTALL_EXAMPLESDIR} COMPONENT development)
  endif()
endif()

# The Python binding: cmake/QmxPython.cmake chooses its folder for the prefix.
# It loads the Linux libraries: none on Windows.
if(NOT WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/QmxPython.cmake)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/QmxPackage.cmake)

# Windows: each deliverable's version block, and the runtime DLLs beside the
# programs (the mingw runtime and the libraries built from Debian's sources).
if(WIN32)
  foreach(pair "qmxImgrSdk|Imager SDK" "PortCore|Imager communication component"
               "TruelineBitmapDll|Alignment-page composer" "TrigLines|Hardware-line library"
               "trueline|Alignment-page bench program" "mkfirmware|Firmware file builder"
               "qmxtool|Imager SDK command line" "trueline_pdf|Alignment-page PDF writer"
               "trueline_verify|Alignment-page verifier")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 description)
    if(TARGET ${target})
      qmx_version_resource(${target} "${description}")
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    set(qmx_dlls ${QMX_RUNTIME_DLLS})
    foreach(dll libssp-0.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE f
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND qmx_dlls ${f})
    endforeach()
    set(qmx_dep_dlls libjpeg-62.dll libzint.dll)
    if(TARGET trueline_verify)  # the measurement and its PNG output
      list(APPEND qmx_dep_dlls libZXing.dll libpng16.dll)
    endif()
    foreach(dll ${qmx_dep_dlls})
      list(APPEND qmx_dlls ${QMX_WIN_DEPS}/prefix/bin/${dll})
    endforeach()
    list(APPEND qmx_dlls /usr/${QMX_MINGW}/lib/zlib1.dll)
    install(FILES ${qmx_dlls} DESTINATION bin COMPONENT sdk)
  endif()
endif()
