# Builds the SDK's examples against the installed SDK:
#   cmake -S . -B build && cmake --build build
cmake_minimum_required(VERSION 3.16)
project(qmx_examples C)

find_package(QmxImgrSdk 1 REQUIRED)
file(GLOB examples ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
foreach(source IN LISTS examples)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE QmxImgrSdk::qmxImgrSdk)
endforeach()
