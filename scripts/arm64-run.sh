#!/usr/bin/env bash
# Runs an aarch64 program of the ARM build (scripts/build-arm64.sh) on this
# x86-64 machine under qemu, with the Debian 11 arm64 sysroot it was built
# against as its root for the loader and the shared libraries (glibc 2.31,
# X11); standard streams and the exit status are the program's.
#
#   scripts/arm64-run.sh PROGRAM ARGS...
#
# The sysroot is the one the build folder beside PROGRAM was configured
# with (its arm64-deps file), else the one linux-compat-deps.sh has cached.
set -euo pipefail
(($# > 0)) || { echo "usage: $0 PROGRAM ARGS..." >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
deps=$(cat "$(dirname "$1")/arm64-deps" 2>/dev/null || true)
[[ -n $deps ]] || deps=$(bash "$here/scripts/linux-compat-deps.sh" aarch64)
exec qemu-aarch64-static -L "$deps/sysroot" "$@"
