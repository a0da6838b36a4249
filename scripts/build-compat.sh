#!/usr/bin/env bash
# Builds Tovix for older Linux systems (x86-64, glibc 2.28 or later: UOS 20,
# deepin 20, Kylin V10, Ubuntu 20.04, Debian 11, ...) on Debian 12: the
# sysroot, C++ library and static libraries first
# (scripts/linux-compat-deps.sh, once per machine), then the project with
# cmake/linux-compat.cmake, in Release, without the benchmarks: tovix-static
# (the package's program), tovix-pack (which packs it by default), tovix-query,
# tovix-check and tovix, and the single-file teacher-tools/tovix-pack (carrying
# what it packs) and tovix-check (cmake/teacher_tools.cmake). What is missing is installed first (scripts/setup.sh;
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
. scripts/sysroot-build.sh
sysroot_build "$dir" "$deps" cmake/linux-compat.cmake compat-deps "$@"
