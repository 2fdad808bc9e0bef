# Common compiler settings and helpers for the project's targets.

add_library(qmx_warnings INTERFACE)
target_compile_options(qmx_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
if(QMX_WERROR)
  target_compile_options(qmx_warnings INTERFACE -Werror)
endif()

# qmx_shared_library(<name> SOURCES ... [DEFINE <export-macro-define>])
# Builds the code once as <name>_objects, links it as the shared library <name>
# and as the static library <name>_static, so that tests can reach the internals
# that the shared library hides.
function(qmx_shared_library name)
  cmake_parse_arguments(ARG "" "DEFINE" "SOURCES" ${ARGN})
  # The empty unit keeps CMake content while a library has no sources of its own yet,
  # and gives the two libraries a source besides the linked objects.
  set(empty ${CMAKE_BINARY_DIR}/qmx_empty_unit.cpp)
  if(NOT EXISTS ${empty})
    file(WRITE ${empty} "// intentionally empty\n")
  endif()
  add_library(${name}_objects OBJECT ${ARG_SOURCES} ${empty})
  target_link_libraries(${name}_objects PUBLIC qmx_warnings)
  if(ARG_DEFINE)
    target_compile_definitions(${name}_objects PRIVATE ${ARG_DEFINE})
  endif()
  # Linking the object library directly puts its objects into each library and
  # passes on its include folders and dependencies.
  add_library(${name} SHARED ${empty})
  target_link_libraries(${name} PUBLIC ${name}_objects)
  add_library(${name}_static STATIC ${empty})
  target_link_libraries(${name}_static PUBLIC ${name}_objects)
endfunction()

# qmx_test(<name> SOURCES ... LIBS ... [LABELS ...])
function(qmx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/qmx_test_env.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/qmx_test_env.cpp PROPERTIES COMPILE_DEFINITIONS
    "QMX_TEST_BUILD_DIR=\"${CMAKE_BINARY_DIR}\";QMX_TEST_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
  target_link_libraries(${name} PRIVATE qmx_warnings ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # gtest_discover_tests splits list-valued properties, so a test program has one label.
  list(LENGTH ARG_LABELS nlabels)
  if(nlabels GREATER 1)
    message(FATAL_ERROR "qmx_test(${name}): give one label, not ${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# qmx_fuzz_cases(<test> SOURCE <file> FUZZ <fuzz folder> PREFIX <macro prefix>)
# Lets a test replay a fuzz target's seeds (fuzz/<folder>/corpus) and the findings
# kept in this folder's fuzz_regressions/ (<prefix>_CORPUS_DIR, <prefix>_REGRESSION_DIR),
# with the target's harness on the include path. A new finding rebuilds the test,
# so that it is discovered as a test of its own.
function(qmx_fuzz_cases test)
  cmake_parse_arguments(ARG "" "SOURCE;FUZZ;PREFIX" "" ${ARGN})
  target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/${ARG_FUZZ})
  target_compile_definitions(${test} PRIVATE
    ${ARG_PREFIX}_REGRESSION_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regressions"
    ${ARG_PREFIX}_CORPUS_DIR="${PROJECT_SOURCE_DIR}/fuzz/${ARG_FUZZ}/corpus")
  file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regressions/*)
  set_property(SOURCE ${ARG_SOURCE} APPEND PROPERTY OBJECT_DEPENDS ${inputs})
endfunction()
