# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and runs what it builds (the tests, and GoogleTest's
# test discovery) under the user-mode emulator (qemu-user-static on Debian 12,
# qemu-user on Debian 13), with the cross sysroot as the emulated root.
#   cmake -S kernel -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=kernel/cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "Root of the aarch64 libraries the emulator loads")
list(APPEND CMAKE_FIND_ROOT_PATH "${AARCH64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(AARCH64_EMULATOR NAMES qemu-aarch64-static qemu-aarch64)
if(AARCH64_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${AARCH64_EMULATOR};-L;${AARCH64_SYSROOT}")
endif()
