# Builds Tovix for older Linux systems: x86-64 with glibc 2.28 or later
# (UOS 20, deepin 20, Kylin V10, Ubuntu 20.04, Debian 11, ...). GCC 12 against
# the Debian 11 sysroot that scripts/linux-compat-deps.sh made, with GCC 12's
# C++ library built against that sysroot and linked statically, as libgcc
# is; the libraries Tovix uses are static builds in the sysroot's /usr/local.
# Calls whose symbols glibc 2.29 and 2.30 gave new versions (exp, exp2, log,
# log2, pow, gettid) go to src/platform/compat/old_glibc_wraps.c, which binds
# them to the versions glibc 2.28 has.
#
#   cmake -S . -B build/compat -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-compat.cmake \
#         -DTOVIX_COMPAT_DEPS=$(scripts/linux-compat-deps.sh)
#
# scripts/linux-compat-deps.sh builds its CMake libraries with this file too,
# and its cache key covers this file's contents.

# The prefix scripts/linux-compat-deps.sh printed. Given on the command line
# or in the environment; try_compile projects get it passed on.
if(NOT TOVIX_COMPAT_DEPS AND DEFINED ENV{TOVIX_COMPAT_DEPS})
  set(TOVIX_COMPAT_DEPS "$ENV{TOVIX_COMPAT_DEPS}")
endif()
if(NOT TOVIX_COMPAT_DEPS)
  message(FATAL_ERROR "give -DTOVIX_COMPAT_DEPS=$(scripts/linux-compat-deps.sh)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVIX_COMPAT_DEPS)
set(ENV{TOVIX_COMPAT_DEPS} "${TOVIX_COMPAT_DEPS}")

set(CMAKE_C_COMPILER ${TOVIX_COMPAT_DEPS}/bin/gcc)
set(CMAKE_CXX_COMPILER ${TOVIX_COMPAT_DEPS}/bin/g++)
set(CMAKE_SYSROOT ${TOVIX_COMPAT_DEPS}/sysroot)
# x86-64 unless cmake/linux-arm64.cmake said otherwise.
if(NOT TOVIX_COMPAT_TRIPLE)
  set(TOVIX_COMPAT_TRIPLE x86_64-linux-gnu)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${TOVIX_COMPAT_TRIPLE})

# Libraries, headers and CMake packages from the sysroot only, never from the
# host; programs (tools the build runs) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (X11, Xft, fontconfig) reads the sysroot's .pc files and puts
# the sysroot before the paths they name.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/local/lib/pkgconfig:${CMAKE_SYSROOT}/usr/lib/${TOVIX_COMPAT_TRIPLE}/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# libstdc++ and libgcc linked in: the programs need neither of the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
# After everything else on every link: the wraps' archive.
set(tovix_compat_wraps -Wl,--wrap=exp,--wrap=exp2,--wrap=log,--wrap=log2,--wrap=pow,--wrap=gettid)
string(REPLACE ";" " " tovix_compat_wraps "${tovix_compat_wraps}")
set(CMAKE_C_STANDARD_LIBRARIES
    "${tovix_compat_wraps} ${CMAKE_SYSROOT}/usr/local/lib/libold_glibc_wraps.a")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}")
