#!/usr/bin/env bash
# Runs a Windows program under Wine with its arguments, exit status and
# output: cmake/mingw-w64.cmake makes it CMake's CMAKE_CROSSCOMPILING_EMULATOR,
# so ctest, add_test and gtest_discover_tests run the test programs through
# it. The Wine prefix is scripts/wine-env.sh's (WINEPREFIX when set); a server
# is started for it if none runs, and ends by itself a minute after the last
# program, so a build or a test run leaves nothing behind.
set -euo pipefail
TOVIX_WINE_LINGER=${TOVIX_WINE_LINGER:-60}
# "": the program's arguments are not a folder for the prefix.
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" ""
exec wine "$@"
