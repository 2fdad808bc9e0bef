# Builds the SDK's examples against the installed SDK:
#   cmake -S . -B build && cmake --build build
cmake_minimum_required(VERSION 3.16)
project(qmx_examples C CXX)

find_package(QmxImgrSdk 1 REQUIRED COMPONENTS qmxImgrSdk PortCore)
file(GLOB examples ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
foreach(source IN LISTS examples)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE QmxImgrSdk::qmxImgrSdk)
endforeach()
# The C++ examples use the class header as well.
file(GLOB cxx_examples ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
foreach(source IN LISTS cxx_examples)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE QmxImgrSdk::PortCore)
  set_target_properties(${name} PROPERTIES CXX_STANDARD 17)
endforeach()
