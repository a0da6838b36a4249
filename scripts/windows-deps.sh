#!/usr/bin/env bash
# Builds the libraries the Windows build of Tovix links: static MinGW-w64
# builds (x86_64-w64-mingw32, posix threads) of Tcl/Tk 8.6, GMP, MPFR, ICU's
# common library (with ICU's stub data), abseil, zstd and GoogleTest with
# GoogleMock, from Debian's own source packages (the same versions and patches
# as the Linux build's, less one abseil link option), with MinGW's zlib under
# Tcl and Debian's nlohmann-json headers beside them. Installs first, from Debian's packages and only when
# missing, the cross compilers, Wine and the other tools this needs.
#
#   scripts/windows-deps.sh     # prints the prefix to give CMake as TOVIX_WINDOWS_DEPS
#
# The prefix is $TOVIX_WINDOWS_DEPS_CACHE (default /var/cache/tovix/windows-deps)
# /<key>, where the key is a hash of the source packages' versions, the
# compilers' and tools' versions, this script and cmake/mingw-w64.cmake
# (comments left out): a second run, or any clone on the same machine, finds
# it and does nothing; a new machine pays the build once (a few minutes on two
# cores). The build runs in a temporary folder beside it and is renamed into
# place only when complete, so an interrupted build never looks finished; a
# lock lets a second caller wait for the first.
#
# Everything but the prefix's path (the last line on stdout) goes to stderr;
# each library's output goes to a log, shown when it fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${TOVIX_WINDOWS_DEPS_CACHE:-/var/cache/tovix/windows-deps}
jobs=$(nproc)
triplet=x86_64-w64-mingw32

say() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# --- Tools ------------------------------------------------------------------

tools=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64 mingw-w64-tools
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64
  gcc g++ make m4 patch dpkg-dev xz-utils util-linux tcl8.6
  cmake ninja-build libgtest-dev libgmock-dev nlohmann-json3-dev
)
missing=()
for p in "${tools[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then
  "${sudo_cmd[@]}" mkdir -p "$cache"
  "${sudo_cmd[@]}" chown "$(id -u):$(id -g)" "$cache"
fi

# --- Debian's source packages, through an apt state of our own --------------
#
# deb-src entries for the Debian archives the machine already uses, in a
# private apt state under the cache folder: the system's sources, lists and
# cache stay as they are.

source_packages=(tcl8.6 tk8.6 gmp mpfr4 icu abseil libzstd)
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$cache/sources"
apt_private=(apt-get -q
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o APT::Get::Only-Source=true)
# As root, apt downloads as _apt, which cannot write into the cache folder.
[[ $(id -u) -ne 0 ]] || apt_private+=(-o APT::Sandbox::User=root)

write_source_entries() {
  local dir=$1 f
  shopt -s nullglob
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(.*debian.*\)$/deb-src \1/p' "$f"
  done >"$dir/debian-src.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    # One stanza a paragraph: Debian's, enabled, as a source stanza.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /URIs:[^\n]*debian/ && !/Enabled:[ \t]*no/ {
           gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done >"$dir/debian-src.sources"
  shopt -u nullglob
}

# Callers at the same time share this apt state: one at a time in it.
exec 8>"$apt_dir/.lock"
flock 8

lists_stale=0
entries=$(mktemp -d)
write_source_entries "$entries"
if ! diff -qr "$entries" "$apt_dir/sources.list.d" >/dev/null 2>&1; then
  rm -f "$apt_dir/sources.list.d"/*
  cp "$entries"/* "$apt_dir/sources.list.d/"
  lists_stale=1
fi
rm -rf "$entries"
[[ -n $(compgen -G "$apt_dir/lists/*Sources*") ]] || lists_stale=1

update_lists() {
  say "reading Debian's source package lists"
  "${apt_private[@]}" update >"$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; die "apt-get update of the source lists failed"; }
}
((lists_stale == 0)) || update_lists

# The .dsc of each source package apt would fetch now, with its hash.
declare -A dsc
resolve_sources() {
  local out line
  # From an empty folder: apt names only the files that are not there yet.
  mkdir -p "$apt_dir/resolve"
  out=$(cd "$apt_dir/resolve" && "${apt_private[@]}" source --print-uris "${source_packages[@]}" 2>&1) ||
    { printf '%s\n' "$out" >&2; die "the source packages cannot be found"; }
  dsc_lines=$(printf '%s\n' "$out" | grep "^'.*\.dsc' " || true)
  for p in "${source_packages[@]}"; do
    line=$(printf '%s\n' "$dsc_lines" | awk -v p="$p" 'index($2, p "_") == 1 { print $2 }')
    [[ -n $line ]] || die "no source package $p"
    dsc[$p]=$line
  done
}

# What the build's result depends on: the sources, the compilers and tools,
# and the build steps (this script and the toolchain file, comments aside).
# The number of jobs is not part of it.
strip_comments() { sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' "$1"; }
key_inputs() {
  printf '%s\n' "$dsc_lines" | awk '{ print $2, $4 }'
  dpkg-query -W -f='${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev mingw-w64-common libz-mingw-w64-dev \
    libgtest-dev libgmock-dev googletest nlohmann-json3-dev cmake 2>/dev/null || true
  echo "windows-deps.sh $(strip_comments "$repo/scripts/windows-deps.sh" | sha256sum | cut -c1-16)"
  echo "mingw-w64.cmake $(strip_comments "$repo/cmake/mingw-w64.cmake" | sha256sum | cut -c1-16)"
}
compute_key() {
  resolve_sources
  key=$(key_inputs | sha256sum | cut -c1-12)
  prefix=$cache/$key
}

# A prefix is complete when it holds BUILDINFO, written last before the rename.
compute_key
flock -u 8
if [[ -f $prefix/BUILDINFO ]]; then
  echo "$prefix"
  exit 0
fi

exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another build in $cache"
  flock 9
fi
if [[ -f $prefix/BUILDINFO ]]; then
  echo "$prefix"
  exit 0
fi
# Building: from the archive's current versions, which also makes sure that
# their files can still be downloaded.
flock 8
if ((lists_stale == 0)); then
  update_lists
  compute_key
  if [[ -f $prefix/BUILDINFO ]]; then
    echo "$prefix"
    exit 0
  fi
fi

# --- The build --------------------------------------------------------------

# Leftovers of interrupted builds (the lock says none is running).
rm -rf "$cache"/.build-*
work=$(mktemp -d "$cache/.build-$key.XXXXXX")
stage=$work/stage
logs=$work/logs
mkdir -p "$work/src" "$logs"
say "building into $prefix with $jobs jobs (logs in $logs)"
started=$SECONDS

say "downloading ${source_packages[*]}"
(cd "$cache/sources" && "${apt_private[@]}" source --download-only "${source_packages[@]}") \
  >"$logs/download.log" 2>&1 || { cat "$logs/download.log" >&2; die "download failed"; }
exec 8>&-

build=$(gcc -dumpmachine)
host_args=(--host="$triplet" --build="$build" --prefix="$prefix")
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
# The same guard against unaligned AVX spills as cmake/mingw-w64.cmake's.
cflags="-O2 -pipe -Wa,-muse-unaligned-vector-move"
cmake_args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF -DCMAKE_CXX_STANDARD=20)

tcl_install_dirs=(prefix="$stage$prefix" exec_prefix="$stage$prefix" libdir="$stage$prefix/lib")

unpack() { # source package, folder under $work/src
  dpkg-source -q -x "$cache/sources/${dsc[$1]}" "$work/src/$2"
}

build_tcl() {
  unpack tcl8.6 tcl
  mkdir -p "$work/build/tcl" && cd "$work/build/tcl"
  "$work/src/tcl/win/configure" "${host_args[@]}" --enable-64bit --enable-threads \
    --disable-shared --enable-static CC="$cc" CFLAGS="$cflags"
  # Debian's source leaves out Tcl's copy of zlib (compat/zlib): Tcl is built
  # against MinGW's (libz-mingw-w64-dev), which programs then link (-lz).
  # Only the libraries: tclsh.exe is not needed.
  make -j"$jobs" libtcl86.a libtclstub86.a ZLIB_OBJS=
  # Headers and Tcl's script library; its time zones and messages are
  # installed with the host's tclsh. The staging folder is given as the
  # prefix: with INSTALL_ROOT, this Makefile still makes PREFIX/lib itself.
  make install-libraries "${tcl_install_dirs[@]}" TCL_EXE=tclsh8.6 ZLIB_OBJS=
  install -m 644 libtcl86.a libtclstub86.a tclConfig.sh "$stage$prefix/lib/"
}

build_tk() {
  unpack tk8.6 tk
  mkdir -p "$work/build/tk" && cd "$work/build/tk"
  "$work/src/tk/win/configure" "${host_args[@]}" --enable-64bit --enable-threads \
    --disable-shared --enable-static --with-tcl="$work/build/tcl" CC="$cc" CFLAGS="$cflags"
  make -j"$jobs" libtk86.a libtkstub86.a
  make install-libraries "${tcl_install_dirs[@]}"
  install -m 644 libtk86.a libtkstub86.a tkConfig.sh "$stage$prefix/lib/"
  # A static Tk needs its resources (cursors, bitmaps, the icon) compiled
  # into the program: share/tk8.6/rc/tk_base.rc, for windres with
  # --define STATIC_BUILD.
  mkdir -p "$stage$prefix/share/tk8.6/rc"
  install -m 644 "$work/src/tk/win/rc"/* "$stage$prefix/share/tk8.6/rc/"
}

build_gmp() {
  unpack gmp gmp
  cd "$work/src/gmp"
  # Debian's source leaves out the manual (doc/), and its patch for that
  # changes only Makefile.am: take doc out of what configure writes and make
  # visits, instead of regenerating the build files.
  sed -i 's| doc/Makefile||' configure
  sed -i 's|^\(SUBDIRS = .*\) doc$|\1|' Makefile.in
  mkdir -p "$work/build/gmp" && cd "$work/build/gmp"
  "$work/src/gmp/configure" "${host_args[@]}" --enable-static --disable-shared --enable-cxx \
    CC="$cc" CXX="$cxx" CFLAGS="$cflags" CXXFLAGS="$cflags"
  make -j"$jobs"
  make install DESTDIR="$stage"
}

build_mpfr() {
  unpack mpfr4 mpfr
  mkdir -p "$work/build/mpfr" && cd "$work/build/mpfr"
  # Thread-safe: the engine evaluates arithmetic on many threads at once, and
  # MPFR keeps its flags and exponent range per thread only when told.
  "$work/src/mpfr/configure" "${host_args[@]}" --enable-static --disable-shared --enable-thread-safe \
    --with-gmp-include="$stage$prefix/include" --with-gmp-lib="$stage$prefix/lib" \
    CC="$cc" CFLAGS="$cflags"
  make -j"$jobs"
  make install DESTDIR="$stage"
}

build_icu() {
  unpack icu icu
  # Cross-building ICU wants a configured host tree for its build rules; with
  # its tools, data and tests left out, nothing there needs compiling.
  mkdir -p "$work/build/icu-host" && cd "$work/build/icu-host"
  "$work/src/icu/source/configure" --disable-tools --disable-tests --disable-samples --disable-extras
  make config/icucross.mk config/icucross.inc
  mkdir -p "$work/build/icu" && cd "$work/build/icu"
  "$work/src/icu/source/configure" "${host_args[@]}" --with-cross-build="$work/build/icu-host" \
    --enable-static --disable-shared --disable-tools --disable-tests --disable-samples \
    --disable-extras --disable-icuio --disable-layoutex --with-data-packaging=static \
    CC="$cc" CXX="$cxx" CFLAGS="$cflags" CXXFLAGS="$cflags"
  # Only the common library (libsicuuc.a), and the stub data (libsicudt.a)
  # for programs that do not bring their own empty data table; the top-level
  # make would also build the data, which needs ICU's tools.
  mkdir -p lib bin
  make -j"$jobs" -C stubdata
  make -j"$jobs" -C common
  make -C stubdata install DESTDIR="$stage"
  make -C common install DESTDIR="$stage"
}

build_abseil() {
  unpack abseil abseil
  # Debian's patch that links every abseil user with -latomic is for armel:
  # x86-64 needs none, and on MinGW it could bring in libatomic-1.dll.
  patch -d "$work/src/abseil" -R -p1 <"$work/src/abseil/debian/patches/latomic.diff"
  # The C++ standard fixes which std types abseil's headers stand for: the
  # project's own.
  cmake -S "$work/src/abseil" -B "$work/build/abseil" "${cmake_args[@]}" \
    -DABSL_PROPAGATE_CXX_STD=ON -DABSL_ENABLE_INSTALL=ON
  cmake --build "$work/build/abseil" -j "$jobs"
  DESTDIR="$stage" cmake --install "$work/build/abseil"
}

build_zstd() {
  unpack libzstd zstd
  cmake -S "$work/src/zstd/build/cmake" -B "$work/build/zstd" "${cmake_args[@]}" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
  cmake --build "$work/build/zstd" -j "$jobs"
  DESTDIR="$stage" cmake --install "$work/build/zstd"
}

build_googletest() {
  # Debian ships GoogleTest as source (libgtest-dev) rather than as a source
  # package to unpack.
  cmake -S /usr/src/googletest -B "$work/build/googletest" "${cmake_args[@]}" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$work/build/googletest" -j "$jobs"
  DESTDIR="$stage" cmake --install "$work/build/googletest"
}

build_nlohmann_json() {
  # Header-only: Debian's headers, copied so that the prefix holds them
  # without putting the Linux /usr/include on the MinGW include path.
  mkdir -p "$stage$prefix/include"
  cp -a /usr/include/nlohmann "$stage$prefix/include/"
}

# Runs build_<name> with its output in its log; records its time.
step() {
  local name=$1 t0=$SECONDS
  ("build_${name//-/_}") >"$logs/$name.log" 2>&1 &
  if wait $!; then
    echo "$name $((SECONDS - t0))" >>"$logs/times"
    say "$name: built in $((SECONDS - t0)) s"
  else
    echo "$name" >>"$logs/failed"
    return 1
  fi
}

# Libraries that need another come after it; the chains run side by side.
chains=("tcl tk" "gmp mpfr" "icu" "abseil" "zstd googletest nlohmann_json")
pids=()
for chain in "${chains[@]}"; do
  (for name in $chain; do step "$name"; done) &
  pids+=($!)
done
ok=1
for pid in "${pids[@]}"; do wait "$pid" || ok=0; done
if ((!ok)); then
  while read -r name; do
    say "$name failed; the end of its log ($logs/$name.log):"
    tail -n 40 "$logs/$name.log" >&2
  done <"$logs/failed"
  die "build failed; its folder $work is left for a look (the next run removes it)"
fi

# Only what a link needs: no libtool archives, no manuals.
root=$stage$prefix
find "$root" -name '*.la' -delete
rm -rf "$root/share/man" "$root/share/info" "$root/share/doc"
{
  echo "Static MinGW-w64 builds for Tovix, made by scripts/windows-deps.sh."
  echo "key $key"
  key_inputs
  echo "build times (s), $jobs jobs:"
  cat "$logs/times"
} >"$root/BUILDINFO"
# Whatever is at the prefix's place is not a complete build (no BUILDINFO):
# the lock is held.
rm -rf "$prefix"
mv "$root" "$prefix"
rm -rf "$work"
say "done in $((SECONDS - started)) s: $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
