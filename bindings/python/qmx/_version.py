# The project's version, the one of its CMake project (CMake checks that they agree).
VERSION = "1.0.0.4"
