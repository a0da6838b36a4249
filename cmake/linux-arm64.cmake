# Builds Tovix for 64-bit ARM Linux (aarch64: Phytium and Kunpeng desktops
# running UOS or Kylin) with glibc 2.28 or later, on an x86-64 Debian 12:
# Debian 12's cross GCC 12 against the Debian 11 arm64 sysroot that
# `scripts/linux-compat-deps.sh aarch64` made, otherwise as the x86-64 build
# for older systems (cmake/linux-compat.cmake, which this file takes in).
# Programs the build runs (the test suites) run under qemu-aarch64-static with
# the sysroot as their root: Debian 11's loader, glibc and X11 libraries.
#
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake \
#         -DTOVIX_COMPAT_DEPS=$(scripts/linux-compat-deps.sh aarch64)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOVIX_COMPAT_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-compat.cmake)

find_program(TOVIX_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVIX_QEMU_AARCH64} -L ${CMAKE_SYSROOT})
