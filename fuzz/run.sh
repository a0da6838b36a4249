#!/usr/bin/env bash
# Builds the fuzzers (build/fuzz: Clang, TOVIX_FUZZ=ON, no tests or
# benchmarks) and runs each for SECONDS (default 30) on a fresh copy of its
# seeds in fuzz/corpus/ plus the inputs kept in fuzz/regressions/. Exits 1
# when any fuzzer finds something: a crash, a failed check, a sanitizer
# report, a leak, a timeout (10 s per input) or memory over 2 GB. The inputs
# go to build/fuzz/findings/<fuzzer>/, the logs to build/fuzz/<fuzzer>.log.
#
#   fuzz/run.sh [SECONDS]
#
# Needs what scripts/setup.sh installs (clang, libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

fuzzers=(fuzz_utf8 fuzz_arithmetic fuzz_similarity fuzz_containment fuzz_loader fuzz_respond fuzz_character_coding
         fuzz_check_names)
build=build/fuzz

# Optimised, asserts on (the fuzz flags undefine NDEBUG), line tables for
# the sanitizers' stack traces.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
  -DTOVIX_FUZZ=ON -DTOVIX_BUILD_TESTS=OFF -DTOVIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target "${fuzzers[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for f in "${fuzzers[@]}"; do
  corpus=$build/corpus/$f
  findings=$build/findings/$f
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$findings"
  cp fuzz/corpus/"$f"/* "$corpus"/
  # Inputs that once found a fault (regressions/<fuzzer>-<what>/) run first.
  for r in fuzz/regressions/"$f"-*/; do
    [[ -d "$r" ]] && find "$r" -type f ! -name '*.md' -exec cp {} "$corpus"/ \;
  done
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$(pwd)/$findings/")
  [[ -f fuzz/dict/$f.dict ]] && args+=(-dict=fuzz/dict/$f.dict)
  log=$build/$f.log
  echo "fuzz: $f for ${seconds}s" >&2
  status=0
  "$build/fuzz/$f" "${args[@]}" "$corpus" >"$log" 2>&1 || status=$?
  # The last progress line: executions, coverage, corpus.
  grep -E '^#[0-9]+' "$log" | tail -n 1 >&2 || true
  if ((status != 0)) || [[ -n "$(ls -A "$findings")" ]]; then
    echo "fuzz: $f FAILED (exit $status); log $log, inputs in $findings:" >&2
    grep -E -A3 'fuzz check failed|ERROR:|SUMMARY:|runtime error' "$log" | head -n 40 >&2 || tail -n 40 "$log" >&2
    failed+=("$f")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings" >&2
