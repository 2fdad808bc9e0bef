# Cross build for 64-bit Windows with mingw-w64's posix-thread compilers (the win32
# thread model has no std::timed_mutex or std::jthread). Programs run under Wine
# through cmake/wine-run, for try_run, test discovery and CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QMX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QMX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QMX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QMX_MINGW}-windres)

# The dependencies built from Debian's sources by scripts/bootstrap windows.
if(NOT DEFINED QMX_WIN_DEPS)
  if(DEFINED ENV{QMX_WIN_DEPS})
    set(QMX_WIN_DEPS "$ENV{QMX_WIN_DEPS}")
  else()
    set(QMX_WIN_DEPS /var/cache/qmx-win-deps)
  endif()
endif()
set(QMX_WIN_DEPS "${QMX_WIN_DEPS}" CACHE PATH "Windows dependencies (scripts/bootstrap windows)")
set(CMAKE_FIND_ROOT_PATH /usr/${QMX_MINGW} "${QMX_WIN_DEPS}/prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QMX_WIN_DEPS}/prefix/lib/pkgconfig:${QMX_WIN_DEPS}/prefix/share/pkgconfig:/usr/${QMX_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

get_filename_component(QMX_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QMX_WINE_RUN}")
