# The API reference of the public headers: `cmake --build build --target docs`
# writes build/docs/api/html, which libqmx-dev installs. A public item without
# documentation is a warning; with QMX_DOCS_WERROR (on with QMX_WERROR, as CI
# builds) a warning that docs/api/undocumented.txt does not list fails the
# build. The test docs.api runs the same check.
find_package(Doxygen QUIET)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(DOXYGEN_FOUND AND Python3_Interpreter_FOUND)
  option(QMX_DOCS_WERROR "Fail the docs target on a new undocumented public item" ${QMX_WERROR})
  set(QMX_DOCS_OUT ${CMAKE_BINARY_DIR}/docs/api)
  configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${QMX_DOCS_OUT}/Doxyfile @ONLY)
  set(check ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/api/check_warnings.py ${QMX_DOCS_OUT}/warnings.log
            ${PROJECT_SOURCE_DIR}/docs/api/undocumented.txt ${PROJECT_SOURCE_DIR})
  set(werror)
  if(QMX_DOCS_WERROR)
    set(werror --werror)
  endif()
  file(GLOB headers ${PROJECT_SOURCE_DIR}/sdk/include/*.h ${PROJECT_SOURCE_DIR}/trueline_bitmap/include/*.h)
  add_custom_command(OUTPUT ${QMX_DOCS_OUT}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QMX_DOCS_OUT}/html
    COMMAND ${DOXYGEN_EXECUTABLE} ${QMX_DOCS_OUT}/Doxyfile
    COMMAND ${check} ${werror}
    DEPENDS ${headers} ${QMX_DOCS_OUT}/Doxyfile ${PROJECT_SOURCE_DIR}/docs/api/doc_filter.py
            ${PROJECT_SOURCE_DIR}/docs/api/undocumented.txt
    WORKING_DIRECTORY ${QMX_DOCS_OUT}
    COMMENT "API reference (Doxygen) into ${QMX_DOCS_OUT}/html"
    VERBATIM)
  add_custom_target(docs ALL DEPENDS ${QMX_DOCS_OUT}/html/index.html)
  add_test(NAME docs.api COMMAND ${CMAKE_COMMAND} -E chdir ${QMX_DOCS_OUT} sh -c
           "${DOXYGEN_EXECUTABLE} Doxyfile.test && ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/api/check_warnings.py warnings-test.log ${PROJECT_SOURCE_DIR}/docs/api/undocumented.txt ${PROJECT_SOURCE_DIR} --werror")
  # The test writes its own output, beside the target's.
  file(READ ${QMX_DOCS_OUT}/Doxyfile doxyfile)
  string(REPLACE "${QMX_DOCS_OUT}/warnings.log" "${QMX_DOCS_OUT}/warnings-test.log" doxyfile "${doxyfile}")
  string(REGEX REPLACE "OUTPUT_DIRECTORY *= *[^\n]*" "OUTPUT_DIRECTORY = ${QMX_DOCS_OUT}/test" doxyfile "${doxyfile}")
  file(WRITE ${QMX_DOCS_OUT}/Doxyfile.test "${doxyfile}")
  set_tests_properties(docs.api PROPERTIES LABELS unit TIMEOUT 120)
endif()
