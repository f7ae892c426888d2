# The module's wheel for 64-bit ARM Linux, cross-built on x86-64 with
# Debian's g++-aarch64-linux-gnu: the kernel's toolchain file, plus CPython's
# aarch64 headers, which the cross sysroot has not got (scripts/build_wheels.sh
# takes them from Debian's arm64 packages and names their folder in
# AARCH64_PYTHON_INCLUDE_DIR). Also set, for the build backend:
# SETUPTOOLS_EXT_SUFFIX=.cpython-313-aarch64-linux-gnu.so (the module's file
# name) and _PYTHON_HOST_PLATFORM=linux-aarch64 (the wheel's tag).
include("${CMAKE_CURRENT_LIST_DIR}/../../kernel/cmake/aarch64-linux-gnu.cmake")

# The environment, not the cache: CMake reads toolchain files again in its
# compiler checks, where the project's cache variables are not set.
if(NOT DEFINED ENV{AARCH64_PYTHON_INCLUDE_DIR} OR NOT EXISTS "$ENV{AARCH64_PYTHON_INCLUDE_DIR}/Python.h")
  message(FATAL_ERROR "AARCH64_PYTHON_INCLUDE_DIR must name a folder with CPython's aarch64 headers (Python.h)")
endif()
# A plain variable, so that it stands over the build backend's -D of the
# build machine's headers, and FindPython takes it without searching.
set(Python_INCLUDE_DIR "$ENV{AARCH64_PYTHON_INCLUDE_DIR}")
# pybind11's config package is found where the build backend installed it,
# outside the sysroot; its module suffix comes from SETUPTOOLS_EXT_SUFFIX,
# not from asking the build machine's interpreter.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(PYBIND11_USE_CROSSCOMPILING ON)
