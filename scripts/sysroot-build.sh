# Sourced by build-compat.sh and build-arm64.sh: configures and builds the
# project in a build folder against a prefix of libraries made by
# linux-compat-deps.sh.
#
#   sysroot_build DIR DEPS TOOLCHAIN STAMP [-DNAME=VALUE...] [TARGET...]
#
# The compilers, the sysroot and what CMake found there are the prefix's: a
# build folder configured with another prefix (the libraries since rebuilt)
# is configured anew; STAMP, a file in DIR, names the prefix it was
# configured with.
sysroot_build() {
  local dir=$1 deps=$2 toolchain=$3 stamp=$4
  shift 4
  local settings=() targets=() a
  for a in "$@"; do
    case "$a" in
      -D*) settings+=("$a") ;;
      *) targets+=(--target "$a") ;;
    esac
  done
  if [[ $(cat "$dir/$stamp" 2>/dev/null) != "$deps" ]]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles" "${dir:?}/$stamp"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOVIX_COMPAT_DEPS="$deps" \
    -DTOVIX_BUILD_BENCH=OFF ${settings[@]+"${settings[@]}"} >&2
  echo "$deps" >"$dir/$stamp"
  cmake --build "$dir" -j "${TOVIX_JOBS:-$(nproc)}" ${targets[@]+"${targets[@]}"}
}
