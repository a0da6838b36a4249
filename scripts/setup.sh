#!/usr/bin/env bash
# Installs, from Debian's packages and only when missing, everything Tovix needs
# to build, test, run and benchmark. Safe to run any number of times.
# With --bench it also installs npm, which tools/make-corpus uses to fetch the
# text that its benchmark knowledge folders are made from.
set -euo pipefail

bench=0
for arg in "$@"; do
  case "$arg" in
    --bench) bench=1 ;;
    *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config clang clang-tidy clang-format libclang-rt-14-dev
  tcl8.6-dev tk8.6-dev libfontconfig-dev fonts-noto-cjk
  libicu-dev libgmp-dev libmpfr-dev libabsl-dev nlohmann-json3-dev
  libarchive-dev libzstd-dev
  zlib1g-dev libx11-dev libxext-dev libxss-dev libxft-dev libfreetype-dev util-linux
  libgtest-dev libgmock-dev hyperfine
  xvfb xauth xdotool imagemagick
  # tovix.exe's icon, drawn from its SVG at build time
  librsvg2-bin icoutils
  python3 libpython3.11-testsuite
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((bench)) && ! command -v npm >/dev/null; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
