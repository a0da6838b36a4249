#!/usr/bin/env bash
# Cross-builds Tovix for 64-bit Windows on Debian: the static libraries first
# (scripts/windows-deps.sh, once per machine), then the project with MinGW-w64
# (cmake/mingw-w64.cmake), in Release, without the benchmarks: tovix.exe (the
# window), tovix-query.exe, tovix-check.exe and tovix-pack.exe; given
# -DTOVIX_LINUX_PACK=... and -DTOVIX_LINUX_PROGRAM=... (the older-Linux
# tovix-static), also the single-file teacher-tools/tovix-pack.exe and
# tovix-check.exe (cmake/teacher_tools.cmake). TOVIX_JOBS caps the build's jobs. What is missing is installed
# first (scripts/setup.sh; the cross tools by windows-deps.sh).
#
#   scripts/build-windows.sh [DIR [-DNAME=VALUE...] [TARGET...]]
#
# DIR is build/windows unless given; -D settings go to CMake; without TARGETs
# everything is built.
#
# The tests are run from DIR with ctest, after sourcing scripts/wine-env.sh
# (which makes the Wine prefix and starts its server); each test program then
# runs under Wine through scripts/wine-run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/windows}
shift $(($# > 0 ? 1 : 0))

bash scripts/setup.sh >&2
deps=$(bash scripts/windows-deps.sh)
settings=() targets=()
for a in "$@"; do
  case "$a" in
    -D*) settings+=("$a") ;;
    *) targets+=(--target "$a") ;;
  esac
done
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTOVIX_WINDOWS_DEPS="$deps" \
  -DTOVIX_BUILD_BENCH=OFF ${settings[@]+"${settings[@]}"} >&2
cmake --build "$dir" -j "${TOVIX_JOBS:-$(nproc)}" ${targets[@]+"${targets[@]}"}
