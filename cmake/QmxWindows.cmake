# The Windows build: system headers without their min/max macros, Windows 7 and
# later, the runtime libraries shared (the DLLs pass C++ objects to each other),
# and programs run under Wine with a prefix of this build tree's own.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
# qmxImgrSdk.dll, PortCore.dll, with import libraries qmxImgrSdk.lib, PortCore.lib.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_SUFFIX ".lib")

if(CMAKE_CROSSCOMPILING)
  # The folders of the mingw runtime DLLs, the dependencies' DLLs and ours.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE qmx_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                  OUTPUT_VARIABLE qmx_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(qmx_gccdir "${qmx_libstdcxx}" DIRECTORY)
  get_filename_component(qmx_pthreaddir "${qmx_winpthread}" DIRECTORY)
  set(QMX_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The Wine prefix of the tests")
  # Unix folders, ':' between them; wine-run makes Windows paths of them.
  set(QMX_WINEPATH "${CMAKE_BINARY_DIR}/bin:${QMX_WIN_DEPS}/prefix/bin:${qmx_gccdir}:${qmx_pthreaddir}")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/wine-run;${QMX_WINE_PREFIX};${QMX_WINEPATH}")
  # The runtime DLLs that an install tree and the installer ship beside the programs.
  set(QMX_RUNTIME_DLLS "${qmx_gccdir}/libstdc++-6.dll;${qmx_gccdir}/libgcc_s_seh-1.dll;${qmx_winpthread}")
endif()

# qmx_version_resource(<target> <description>): the version block of a Windows
# program or DLL (its file and product version, the project's four numbers),
# which the About box and Explorer's properties read. A target whose property
# QMX_VERSION_RC_TEMPLATE names a template of its own gets that one; a target
# gets one block, however often this is called for it.
function(qmx_version_resource target description)
  get_target_property(done ${target} QMX_VERSION_RC)
  if(done)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(QMX_RC_FILETYPE 0x1L)  # VFT_APP
    set(QMX_RC_SUFFIX .exe)
  else()
    set(QMX_RC_FILETYPE 0x2L)  # VFT_DLL
    set(QMX_RC_SUFFIX .dll)
  endif()
  get_target_property(QMX_RC_NAME ${target} OUTPUT_NAME)
  if(NOT QMX_RC_NAME)
    set(QMX_RC_NAME ${target})
  endif()
  get_target_property(template ${target} QMX_VERSION_RC_TEMPLATE)
  if(NOT template)
    set(template ${PROJECT_SOURCE_DIR}/cmake/version.rc.in)
  endif()
  set(QMX_RC_DESCRIPTION "${description}")
  string(REPLACE "." "," QMX_RC_VERSION_COMMAS "${PROJECT_VERSION}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${template} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES QMX_VERSION_RC ${rc})
endfunction()
