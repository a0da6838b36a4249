#!/usr/bin/env bash
# Takes docs/screenshot.png: starts tovix on a private Xvfb display with
# examples/ as working directory, types a few questions the way a user does
# and captures the window. Also prints how long the window took to appear.
# Usage: scripts/screenshot.sh [path/to/tovix]   (default build/release/tovix)
set -euo pipefail
cd "$(dirname "$0")/.."
tovix=$(realpath "${1:-build/release/tovix}")
out=$(realpath docs)/screenshot.png

if [[ -z "${TOVIX_SCREENSHOT_INNER:-}" ]]; then
  TOVIX_SCREENSHOT_INNER=1 exec xvfb-run -a -s "-screen 0 1100x800x24" "$0" "$tovix"
fi

cd examples
start=$(date +%s%N)
"$tovix" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
window=
until [[ -n "$window" ]]; do
  kill -0 "$pid" 2>/dev/null || { echo "tovix ended before its window appeared" >&2; exit 1; }
  window=$(xdotool search --onlyvisible --name '^Tovix$' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] || sleep 0.05
done
shown=$(date +%s%N)
echo "window appeared after $(((shown - start) / 1000000)) ms"

# xdotool remaps a spare keycode for each Chinese character; typing slowly
# keeps it from losing characters.
ask() {
  xdotool type --delay 120 --window "$window" "$1" 2>/dev/null
  xdotool key --window "$window" Return 2>/dev/null
  sleep 0.6
}
ask "长城有多长？"
ask "苹果？apple？12*(3+4)"
ask "饺子怎么煮"
sleep 0.5
import -window "$window" "$out"
echo "wrote $out"
