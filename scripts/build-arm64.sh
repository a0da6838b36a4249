#!/usr/bin/env bash
# Builds Tovix for 64-bit ARM Linux (aarch64, glibc 2.28 or later: Phytium
# and Kunpeng desktops running UOS or Kylin) on an x86-64 Debian 12: a
# Debian 11 arm64 sysroot, GCC 12's C++ library and the static libraries
# first (`scripts/linux-compat-deps.sh aarch64`, once per machine, cached
# under /var/cache/tovix/linux-arm64-deps), then the project with Debian 12's
# cross GCC and cmake/linux-arm64.cmake, in Release, without the benchmarks:
# tovix-static (the ARM package's program), tovix-query, tovix-check, tovix
# and, with -DTOVIX_BUILD_TESTS=ON, the test suites, which ctest runs under
# qemu (ctest --test-dir DIR). What is missing is installed first
# (scripts/setup.sh, the cross compilers by linux-compat-deps.sh, qemu here).
#
#   scripts/build-arm64.sh [DIR [-DNAME=VALUE...] [TARGET...]]
#
# DIR is build/arm64 unless given; -D settings go to CMake; without TARGETs
# everything is built. -DTOVIX_LINUX_QUERY=... (an x86-64 tovix-query) and
# -DTOVIX_LINUX_PACK=... (an x86-64 tovix-pack) add the tests that compare
# the ARM tovix-query with it and pack and start the ARM package.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/arm64}
shift $(($# > 0 ? 1 : 0))

bash scripts/setup.sh >&2
if [[ $(dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null || true) != "install ok installed" ]]; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 \
    install -y -qq --no-install-recommends qemu-user-static >&2
fi
deps=$(bash scripts/linux-compat-deps.sh aarch64)
. scripts/sysroot-build.sh
sysroot_build "$dir" "$deps" cmake/linux-arm64.cmake arm64-deps "$@"
