# Run by `cmake --install`: puts the package qmx where the prefix's Python finds
# it (see QmxPython.cmake), with a dist-info folder so that its version can be
# read as that of any installed distribution.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(dir "${QMX_PYTHON_INSTALL_DIR}")
if(NOT dir)
  set(python "${QMX_INSTALL_PYTHON}")
  if(EXISTS "${prefix}/bin/python3")
    set(python "${prefix}/bin/python3")
  endif()
  if(python)
    # The first site folder on the search path that lies in <prefix>/lib.
    execute_process(
      COMMAND "${python}" -I -c "import os, sys
prefix = os.path.normpath(sys.argv[1])
for entry in sys.path:
    entry = os.path.normpath(entry)
    if os.path.basename(entry) in ('dist-packages', 'site-packages'):
        relative = os.path.relpath(entry, prefix)
        if relative.split(os.sep)[0] == 'lib':
            print(relative)
            break
" "${prefix}"
      OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      set(dir "")
    endif()
  endif()
  if(NOT dir)
    set(dir lib/python3/dist-packages)
    message(STATUS "The Python package qmx goes to ${prefix}/${dir}: put that folder on PYTHONPATH")
  endif()
endif()
if(NOT IS_ABSOLUTE "${dir}")
  set(dir "${prefix}/${dir}")
endif()
file(INSTALL DESTINATION "${dir}" TYPE DIRECTORY FILES "${QMX_PYTHON_SOURCE}/qmx"
     FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
file(INSTALL DESTINATION "${dir}/qmx-${QMX_PYTHON_VERSION}.dist-info" TYPE FILE
     FILES "${QMX_PYTHON_METADATA}/METADATA" "${QMX_PYTHON_METADATA}/INSTALLER" "${QMX_PYTHON_METADATA}/top_level.txt")
