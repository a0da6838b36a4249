#!/usr/bin/env bash
# Builds Tovix for older Linux systems (x86-64, glibc 2.28 or later: UOS 20,
# deepin 20, Kylin V10, Ubuntu 20.04, Debian 11, ...) on Debian 12: the
# sysroot, C++ library and static libraries first
# (scripts/linux-compat-deps.sh, once per machine), then the project with
# cmake/linux-compat.cmake, in Release, without the benchmarks: tovix-static
# (the package's program), tovix-pack (which packs it by default), tovix-query,
# tovix-check and tovix. What is missing is installed first (scripts/setup.sh;
# the tools for the sysroot by linux-compat-deps.sh).
#
#   scripts/build-compat.sh [DIR [-DNAME=VALUE...] [TARGET...]]
#
# DIR is build/compat unless given; -D settings go to CMake; without TARGETs
# everything is built. The tests registered there (ctest --test-dir DIR) check
# the programs' needs and start the package in a Debian 11 root.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/compat}
shift $(($# > 0 ? 1 : 0))

bash scripts/setup.sh >&2
deps=$(bash scripts/linux-compat-deps.sh)
settings=() targets=()
for a in "$@"; do
  case "$a" in
    -D*) settings+=("$a") ;;
    *) targets+=(--target "$a") ;;
  esac
done
# The compilers, the sysroot and what CMake found there are the prefix's: a
# build folder configured with another prefix (the libraries since rebuilt)
# is configured anew.
if [[ $(cat "$dir/compat-deps" 2>/dev/null) != "$deps" ]]; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles" "$dir/compat-deps"
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/linux-compat.cmake -DTOVIX_COMPAT_DEPS="$deps" \
  -DTOVIX_BUILD_BENCH=OFF ${settings[@]+"${settings[@]}"} >&2
echo "$deps" >"$dir/compat-deps"
cmake --build "$dir" -j "${TOVIX_JOBS:-$(nproc)}" ${targets[@]+"${targets[@]}"}
