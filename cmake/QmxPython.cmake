# The Python binding (bindings/python): its version against the project's, and
# where it is installed. The folder is chosen when installing, for the prefix
# given then: the site folder below the prefix that the prefix's python3 (or,
# without one, this machine's) searches - on Debian lib/python3/dist-packages
# for /usr and lib/python3.X/dist-packages for /usr/local, site-packages for a
# venv - else lib/python3/dist-packages, which PYTHONPATH must then name.
# QMX_PYTHON_INSTALL_DIR fixes the folder instead.
set(qmx_python_source ${PROJECT_SOURCE_DIR}/bindings/python)
if(NOT EXISTS ${qmx_python_source}/qmx)
  return()
endif()

# The package carries the project's version for installs that CMake does not
# make (pip): one number, checked here.
file(STRINGS ${qmx_python_source}/qmx/_version.py qmx_python_version REGEX "^VERSION = ")
string(REGEX REPLACE "^VERSION = \"([^\"]*)\".*" "\\1" qmx_python_version "${qmx_python_version}")
if(NOT qmx_python_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "bindings/python/qmx/_version.py holds ${qmx_python_version}, the project is ${PROJECT_VERSION}: "
                      "set VERSION there to ${PROJECT_VERSION}")
endif()

set(QMX_PYTHON_INSTALL_DIR "" CACHE STRING
    "Folder for the Python package qmx, relative to the prefix or absolute (empty: where the prefix's python3 looks)")
if(EXISTS /usr/bin/python3)
  set(qmx_default_python /usr/bin/python3)
else()
  find_program(qmx_default_python NAMES python3)
endif()
set(QMX_INSTALL_PYTHON "${qmx_default_python}" CACHE FILEPATH
    "python3 whose search path decides where the Python package goes, for a prefix without a python3 of its own")

configure_file(${PROJECT_SOURCE_DIR}/cmake/qmx_python_metadata.in ${CMAKE_BINARY_DIR}/install/python/METADATA @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/install/python/INSTALLER "cmake\n")
file(WRITE ${CMAKE_BINARY_DIR}/install/python/top_level.txt "qmx\n")
install(CODE "set(QMX_PYTHON_SOURCE \"${qmx_python_source}\")
set(QMX_PYTHON_METADATA \"${CMAKE_BINARY_DIR}/install/python\")
set(QMX_PYTHON_VERSION \"${PROJECT_VERSION}\")
set(QMX_PYTHON_INSTALL_DIR \"${QMX_PYTHON_INSTALL_DIR}\")
set(QMX_INSTALL_PYTHON \"${QMX_INSTALL_PYTHON}\")" COMPONENT python)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/QmxPythonInstall.cmake COMPONENT python)
