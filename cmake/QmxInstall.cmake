# What `cmake --install` puts into a prefix, in two components: runtime (the
# programs, the shared libraries and the modules they load) and development
# (headers, CMake and pkg-config files, the examples). Included at the end of
# the top CMakeLists.txt, once every folder has defined its targets: a target
# that exists is installed.
#
# Libraries go to lib/ on every prefix (not a multiarch folder), so that the
# programs' RPATH, $ORIGIN/../lib, finds them wherever the prefix is.
#
# SONAME: lib<name>.so.<major> on a file lib<name>.so.<project version>. The
# major number is the ABI: the record layouts and the interface classes' table
# slots, which a program compiled against the headers relies on. It changes
# only when they do; the four-part version tells builds apart.
include(CMakePackageConfigHelpers)

set(QMX_SOVERSION ${PROJECT_VERSION_MAJOR})
set(QMX_INSTALL_CMAKEDIR lib/cmake)
set(QMX_INSTALL_EXAMPLESDIR share/doc/qmx-imager-dev/examples)

foreach(lib qmxImgrSdk PortCore TruelineBitmapDll)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${QMX_SOVERSION})
    # On Windows the DLL goes beside the programs and its import library to lib/.
    install(TARGETS ${lib} LIBRARY DESTINATION lib COMPONENT runtime NAMELINK_COMPONENT development
                           RUNTIME DESTINATION bin COMPONENT runtime ARCHIVE DESTINATION lib COMPONENT development)
  endif()
endforeach()

# Programs. decode-page and the other build tools stay in the build tree.
foreach(program trueline imager-sim qmxtool mkfirmware)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT runtime)
  endif()
endforeach()

# Modules loaded at run time by their bare names, found through the RPATH of
# the program or library that loads them.
foreach(module trueline_dialog trueline_pdf)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION lib COMPONENT runtime RUNTIME DESTINATION bin COMPONENT runtime)
  endif()
endforeach()
# The hardware-line library keeps its own folder, as in the build tree: a
# program finds it only when asked to.
if(TARGET TrigLines)
  install(TARGETS TrigLines LIBRARY DESTINATION lib/triglines COMPONENT runtime
                            RUNTIME DESTINATION lib/triglines COMPONENT runtime)
endif()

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
    install(FILES ${CMAKE_BINARY_DIR}/install/${pc}.pc DESTINATION lib/pkgconfig COMPONENT development)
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

# The examples with a CMakeLists.txt that builds them against the installed SDK.
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  file(GLOB QMX_EXAMPLE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.c ${PROJECT_SOURCE_DIR}/examples/*.h)
  if(QMX_EXAMPLE_SOURCES)
    install(FILES ${QMX_EXAMPLE_SOURCES} DESTINATION ${QMX_INSTALL_EXAMPLESDIR} COMPONENT development)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/examples.cmake RENAME CMakeLists.txt
            DESTINATION ${QMX_INSTALL_EXAMPLESDIR} COMPONENT development)
  endif()
endif()

# The Python binding, where Debian's python3 looks for packages of /usr; with
# another prefix, put <prefix>/lib/python3/dist-packages on PYTHONPATH. It loads
# the SDK from the prefix's lib/ (beside the folder it is installed in).
if(EXISTS ${PROJECT_SOURCE_DIR}/bindings/python/qmx AND NOT WIN32)  # it loads the Linux libraries
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/qmx DESTINATION lib/python3/dist-packages
          COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/QmxPackage.cmake)

# Windows: each deliverable's version block, and the runtime DLLs beside the
# programs (the mingw runtime and the libraries built from Debian's sources).
if(WIN32)
  foreach(pair "qmxImgrSdk|Imager SDK" "PortCore|Imager communication component"
               "TruelineBitmapDll|Alignment-page composer" "TrigLines|Hardware-line library"
               "trueline|Alignment-page bench program" "mkfirmware|Firmware file builder"
               "qmxtool|Imager SDK command line" "trueline_pdf|Alignment-page PDF writer")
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
    foreach(dll libjpeg-62.dll libzint.dll)
      list(APPEND qmx_dlls ${QMX_WIN_DEPS}/prefix/bin/${dll})
    endforeach()
    list(APPEND qmx_dlls /usr/${QMX_MINGW}/lib/zlib1.dll)
    install(FILES ${qmx_dlls} DESTINATION bin COMPONENT runtime)
  endif()
endif()
