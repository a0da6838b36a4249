#!/usr/bin/env bash
# Makes a minimal Debian 11 system (glibc 2.31) with the X11 client libraries
# and one font, the kind of older system the build for older Linux systems
# (scripts/build-compat.sh) is for, in a folder to chroot into; the test
# tests/compat/old_system.py starts the package there. Installs debootstrap
# first when missing. Needs root.
#
#   scripts/debian11-root.sh     # prints the folder
#
# Made once per machine, in $TOVIX_DEBIAN11_ROOT_CACHE (default
# /var/cache/tovix/debian11-root)/<key>, the key a hash of this script (comments
# left out) and debootstrap's version: a temporary folder beside it is renamed
# into place only when complete; a lock lets a second caller wait for the first.
# Everything but the folder's path (the last line on stdout) goes to stderr.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${TOVIX_DEBIAN11_ROOT_CACHE:-/var/cache/tovix/debian11-root}
say() { printf 'debian11-root: %s\n' "$*" >&2; }

[[ $(id -u) -eq 0 ]] || { say "needs root (debootstrap, chroot)"; exit 1; }
if ! dpkg-query -W -f='${Status}' debootstrap 2>/dev/null | grep -q "install ok installed"; then
  say "installing debootstrap"
  apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends debootstrap >&2
fi

# The Debian archive the machine already uses.
archive=$({ sed -n 's/^[[:space:]]*\(URIs:\|deb\)[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\(http[^[:space:]]*\/debian\)\/\?\([[:space:]].*\)\?$/\3/p' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null ||
  true; } | sed -n 1p)
archive=${archive:-http://deb.debian.org/debian}
packages=libx11-6,libxft2,libxss1,libfontconfig1,fonts-dejavu-core

key=$({
  sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' "$repo/scripts/debian11-root.sh"
  dpkg-query -W -f='${Version}\n' debootstrap
} | sha256sum | cut -c1-12)
root=$cache/$key
if [[ -f $root/.complete ]]; then
  echo "$root"
  exit 0
fi
mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another run in $cache"
  flock 9
fi
if [[ ! -f $root/.complete ]]; then
  rm -rf "$cache"/.build-*
  work=$(mktemp -d "$cache/.build-$key.XXXXXX")
  say "making a Debian 11 system in $root (about a minute)"
  debootstrap --variant=minbase --include="$packages" bullseye "$work" "$archive" \
    >"$work.log" 2>&1 || { tail -n 30 "$work.log" >&2; say "debootstrap failed"; exit 1; }
  rm -rf "$work/var/cache/apt/archives"/*.deb "$root"
  touch "$work/.complete"
  mv "$work" "$root"
  rm -f "$work.log"
fi
echo "$root"
