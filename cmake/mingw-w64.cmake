# Cross-compiles Tovix for 64-bit Windows on Debian with MinGW-w64, posix
# thread model (std::thread and std::mutex work), linked fully statically so
# that a program imports only Windows' own DLLs. Programs and tests run under
# Wine through scripts/wine-run.sh, so ctest, add_test and
# gtest_discover_tests work as they do natively.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DTOVIX_WINDOWS_DEPS=$(scripts/windows-deps.sh)
#
# scripts/windows-deps.sh builds its CMake libraries with this file too, and
# its cache key covers this file's contents.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVIX_MINGW_TRIPLET}-windres)

# The static libraries scripts/windows-deps.sh built. Given on the command
# line or in the environment; try_compile projects get it passed on.
if(NOT TOVIX_WINDOWS_DEPS AND DEFINED ENV{TOVIX_WINDOWS_DEPS})
  set(TOVIX_WINDOWS_DEPS "$ENV{TOVIX_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVIX_WINDOWS_DEPS)

# Libraries, headers and CMake packages come from the MinGW sysroot and the
# prefix only, never from the Linux system; programs (the compilers' helpers,
# windres) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TOVIX_MINGW_TRIPLET})
if(TOVIX_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TOVIX_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC keeps 32-byte AVX values in stack slots it believes 32-byte aligned,
# but Win64 aligns the stack to 16 only (GCC bug 54412), so an aligned vmovaps
# or vmovdqa there can fault at random. Assembling every aligned vector move
# as its unaligned form costs nothing on current processors and removes the
# fault, whatever code is built with AVX.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# libstdc++, libgcc and winpthread linked in: the programs need no MinGW DLL
# beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (and anything else CMake runs that was built here) run under
# Wine. gtest_discover_tests lists a program's tests when ctest runs rather
# than right after linking: building needs no Wine, and the first Wine start
# of a machine (making the prefix, some seconds) never meets the listing's
# 5-second limit inside a build. Scripts that run ctest source
# scripts/wine-env.sh first, which makes the prefix and starts the server.
get_filename_component(TOVIX_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVIX_WINE_RUN})
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
