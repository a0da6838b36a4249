#!/usr/bin/env bash
# Installs what is missing, builds Tovix in Release and starts it on the bundled
# example knowledge folder (examples/知识库), with examples/ as working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target tovix tovix-query
cd examples
exec ../build/release/tovix "$@"
