#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: once in
# Release (GCC), once under AddressSanitizer + UndefinedBehaviorSanitizer
# (Clang, which also checks the lock annotations), then runs clang-tidy over
# the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  # Tests are forced on: a build directory once configured without them
  # must not report success with nothing run.
  cmake -S . -B "$dir" -G Ninja -DTOVIX_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A deadlock fails the run instead of hanging it.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 900 -j "$jobs"
}

run_suite build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIX_SANITIZE=ON -DTOVIX_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

echo "clang-tidy: checking the sources" >&2
run-clang-tidy -p build/release -j "$jobs" -quiet "$(pwd)/(src|reference|tools)/" >build/clang-tidy.log 2>&1 ||
  { grep -E "(warning|error):" build/clang-tidy.log >&2 || cat build/clang-tidy.log >&2; exit 1; }
echo "all tests passed"
