#!/usr/bin/env bash
# Takes docs/screenshot-windows.png: starts tovix.exe under Wine on a private
# Xvfb display (scripts/wine-gui-run.sh, 新宋体 installed as on a Chinese
# Windows) with examples/ as working directory, types a few questions the way
# a user does (Chinese as an input method hands it over, tests/windows/
# send_keys.cc) and captures the window, as scripts/screenshot.sh does on
# Linux. Also prints how long the window took to appear.
#
#   scripts/screenshot-windows.sh [BUILD_DIR]     (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/windows}")
out=$(realpath docs)/screenshot-windows.png

if [[ -z "${TOVIX_SCREENSHOT_INNER:-}" ]]; then
  TOVIX_SCREENSHOT_INNER=1 exec scripts/wine-gui-run.sh "$build/wine-gui" --song-face installed \
    --x-frames -- "$0" "$build"
fi

deps=$(grep -m1 '^TOVIX_WINDOWS_DEPS:' "$build/CMakeCache.txt" | cut -d= -f2-)
export TCL_LIBRARY="Z:$deps/lib/tcl8.6" TK_LIBRARY="Z:$deps/lib/tk8.6"

cd examples
start=$(date +%s%N)
wine "$build/tovix.exe" &
pid=$!
window=
until [[ -n "$window" ]]; do
  kill -0 "$pid" 2>/dev/null || { echo "tovix.exe ended before its window appeared" >&2; exit 1; }
  window=$(xdotool search --onlyvisible --name '^Tovix$' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] || sleep 0.05
done
shown=$(date +%s%N)
echo "window appeared after $(((shown - start) / 1000000)) ms"

sleep 0.5
wine "$build/tests/send_keys.exe" Tovix "长城有多长？" "苹果？apple？12*(3+4)" "饺子怎么煮"
sleep 1
import -window "$window" "$out"
kill "$pid" 2>/dev/null || true
echo "wrote $out"
