#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: in Release
# (GCC); for older Linux systems; for 64-bit ARM Linux (under qemu); for
# Windows (MinGW-w64, under Wine); under AddressSanitizer +
# UndefinedBehaviorSanitizer (Clang, which also checks the lock annotations
# and runs the asserts); the suites that run
# work on several threads under ThreadSanitizer; each fuzzer for 30 s; then
# clang-tidy over the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
configure() {
  local dir=$1; shift
  # Tests are forced on: a build directory once configured without them
  # must not report success with nothing run.
  cmake -S . -B "$dir" -G Ninja -DTOVIX_BUILD_TESTS=ON "$@" >/dev/null
}
run_tests() {
  local dir=$1; shift
  # A deadlock fails the run instead of hanging it.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 900 -j "$jobs" "$@"
}

configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
run_tests build/release

# Older Linux systems (glibc 2.28 and later): the programs built against a
# Debian 11 sysroot (its libraries once per machine), checked to need no more,
# and the package started in a Debian 11 root.
bash scripts/build-compat.sh build/compat -DTOVIX_BUILD_TESTS=ON \
  -DTOVIX_LINUX_QUERY="$(pwd)/build/release/tovix-query"
run_tests build/compat

# 64-bit ARM Linux (aarch64, glibc 2.28 and later): cross-built against a
# Debian 11 arm64 sysroot (its libraries once per machine); under qemu the
# layer suites, tovix-query against the x86-64 one, and the package packed by
# the x86-64 tovix-pack, on a private Xvfb.
bash scripts/build-arm64.sh build/arm64 -DTOVIX_BUILD_TESTS=ON \
  -DTOVIX_LINUX_QUERY="$(pwd)/build/release/tovix-query" \
  -DTOVIX_LINUX_PACK="$(pwd)/build/release/tovix-pack"
run_tests build/arm64

# Windows: the engine, tovix-query and tovix.exe cross-built with MinGW-w64
# (the static libraries once per machine), their suites run under Wine (the
# window's on private Xvfb displays), tovix-query.exe compared byte for byte
# with the Linux tovix-query, and tovix.exe driven from outside, as a plain
# program and packed by the Linux tovix-pack. The single-file tovix-pack.exe
# carries the older-Linux tovix-static too: the build for older systems
# comes first.
bash scripts/build-windows.sh build/windows -DTOVIX_BUILD_TESTS=ON \
  -DTOVIX_LINUX_QUERY="$(pwd)/build/release/tovix-query" \
  -DTOVIX_LINUX_PACK="$(pwd)/build/release/tovix-pack" \
  -DTOVIX_LINUX_PROGRAM="$(pwd)/build/compat/tovix-static"
(
  # The Wine server ends by itself a minute after the last test (rather than
  # being stopped, which would end another run's programs on the same prefix).
  TOVIX_WINE_LINGER=60
  . scripts/wine-env.sh ""
  run_tests build/windows
)

configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIX_SANITIZE=ON -DTOVIX_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/asan

configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIX_TSAN=ON -DTOVIX_BUILD_BENCH=OFF
# The suites labelled threads in tests/CMakeLists.txt: those of code that
# works on several threads.
cmake --build build/tsan -j "$jobs" --target tovix_threads_suites
# The edit tests are left out here: when a file is edited, the keeper thread
# maps a copy with the same bytes over its place while readers may be on it,
# which ThreadSanitizer models as a racing write. They run in the other
# builds above.
GTEST_FILTER='-EditGuard.*:Edits.*' TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_tests build/tsan -L '^threads$'

# Each fuzzer for 30 s from its seeds and the kept regressions.
bash fuzz/run.sh 30

echo "clang-format: checking the layout of the sources" >&2
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

echo "clang-tidy: checking the sources" >&2
run-clang-tidy -p build/release -j "$jobs" -quiet "$(pwd)/(src|reference|tools)/" >build/clang-tidy.log 2>&1 ||
  { grep -E "(warning|error):" build/clang-tidy.log >&2 || cat build/clang-tidy.log >&2; exit 1; }
echo "all tests passed"
