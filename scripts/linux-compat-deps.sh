#!/usr/bin/env bash
# Builds what the build for older Linux systems links (scripts/build-compat.sh):
# a Debian 11 sysroot (glibc 2.31, GCC 10's libgcc_eh, the X11, Xft, Xss,
# fontconfig, freetype and zlib development files), GCC 12's C++ library
# (libstdc++-v3 from Debian 12's gcc-12 source) built against that sysroot,
# and, against both, static builds of Tcl/Tk 8.6, GMP, MPFR, ICU's common
# library (with ICU's stub data), abseil and zstd from Debian 12's own source
# packages (the versions the Debian 12 build links), plus the archive of
# src/platform/compat/old_glibc_wraps.c. Programs built with it
# (cmake/linux-compat.cmake) need glibc 2.28 and no libstdc++ or libgcc.
# Installs first, from Debian's packages and only when missing, the tools
# this needs.
#
#   scripts/linux-compat-deps.sh [x86_64|aarch64]  # prints the prefix to give CMake as TOVIX_COMPAT_DEPS
#
# For x86-64 (the default) with GCC 12 and cmake/linux-compat.cmake; for
# 64-bit ARM (scripts/build-arm64.sh) the same from Debian 11's arm64
# packages with Debian 12's cross GCC 12 and cmake/linux-arm64.cmake, plus
# GoogleTest (the suites run there under qemu).
#
# The prefix, $TOVIX_COMPAT_DEPS_CACHE (default /var/cache/tovix/linux-compat-deps,
# for aarch64 /var/cache/tovix/linux-arm64-deps)
# /<key>, holds bin/gcc and bin/g++ (GCC 12 pointed at the sysroot) and
# sysroot/, whose usr/local holds the libraries built here. The key is a hash
# of the Debian 11 packages' versions, the source packages' versions, the
# compilers' and tools' versions, this script, the toolchain file and the
# wraps' source (comments left out): a second run, or any clone on the same
# machine, finds it and does nothing; a new machine pays the build once. The
# build runs in a temporary folder beside it and is renamed into place only
# when complete; a lock lets a second caller wait for the first.
#
# Everything but the prefix's path (the last line on stdout) goes to stderr;
# each step's output goes to a log, shown when it fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TOVIX_JOBS:-$(nproc)}
target=${1:-x86_64}
build_arch=x86_64-linux-gnu
case $target in
  x86_64)
    arch=x86_64-linux-gnu deb_arch=amd64 gcc_prefix=
    toolchain=cmake/linux-compat.cmake
    cache=${TOVIX_COMPAT_DEPS_CACHE:-/var/cache/tovix/linux-compat-deps} ;;
  aarch64)
    arch=aarch64-linux-gnu deb_arch=arm64 gcc_prefix=aarch64-linux-gnu-
    toolchain=cmake/linux-arm64.cmake
    cache=${TOVIX_COMPAT_DEPS_CACHE:-/var/cache/tovix/linux-arm64-deps} ;;
  *) printf 'linux-compat-deps: no target %s (x86_64 or aarch64)\n' "$target" >&2; exit 2 ;;
esac

say() { printf 'linux-compat-deps: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# --- Tools ------------------------------------------------------------------

compilers=(gcc-12 g++-12 libgcc-12-dev binutils)
[[ $target == x86_64 ]] ||
  compilers+=(gcc-12-aarch64-linux-gnu g++-12-aarch64-linux-gnu binutils-aarch64-linux-gnu)
tools=("${compilers[@]}" make m4 patch dpkg-dev xz-utils util-linux cmake
  ninja-build nlohmann-json3-dev)
missing=()
for p in "${tools[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 \
    install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then
  "${sudo_cmd[@]}" mkdir -p "$cache"
  "${sudo_cmd[@]}" chown "$(id -u):$(id -g)" "$cache"
fi

# --- Debian 11's binary packages and Debian 12's sources, in an apt state of our own
#
# From the Debian archive the machine already uses; the system's sources,
# lists, cache and package database stay as they are (the resolution starts
# from an empty package database).

archive=$({ sed -n 's/^[[:space:]]*\(URIs:\|deb\)[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\(http[^[:space:]]*\/debian\)\/\?\([[:space:]].*\)\?$/\3/p' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null ||
  true; } | sed -n 1p)
archive=${archive:-http://deb.debian.org/debian}

# The development packages whose headers and libraries the programs are built
# against (their dependencies come with them).
sysroot_packages=(libc6-dev linux-libc-dev libgcc-10-dev libx11-dev libxext-dev libxft-dev
  libxss-dev libfontconfig1-dev libfreetype-dev zlib1g-dev)
# What that pulls in that is a program or data rather than headers and
# libraries to link.
not_in_sysroot='(coreutils|dpkg|tar|debconf|perl|perl-base|perl-modules-[^ ]*|libperl[^ ]*|libdpkg-perl|pkg-config|sensible-utils|ucf|lsb-base|x11-common|xorg-sgml-doctools|fonts-dejavu-core|fontconfig-config|libgdbm[^ ]*|libdb5.3)'
source_packages=(gcc-12 tcl8.6 tk8.6 gmp mpfr4 icu abseil libzstd)
# The ARM build runs its test suites (under qemu): GoogleTest too.
[[ $target == x86_64 ]] || source_packages+=(googletest)

apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$cache/sources" "$cache/debs"
apt_private=(apt-get -q
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::State::status=/dev/null
  -o Dir::Cache="$apt_dir/cache"
  -o APT::Architecture=$deb_arch -o APT::Architectures=$deb_arch)
# As root, apt downloads as _apt, which cannot write into the cache folder.
[[ $(id -u) -ne 0 ]] || apt_private+=(-o APT::Sandbox::User=root)

# Callers at the same time share this apt state: one at a time in it.
exec 8>"$apt_dir/.lock"
flock 8

entries="deb [trusted=yes] $archive bullseye main
deb-src [trusted=yes] $archive bookworm main"
lists_stale=0
if [[ $(cat "$apt_dir/sources.list.d/compat.list" 2>/dev/null) != "$entries" ]]; then
  printf '%s\n' "$entries" >"$apt_dir/sources.list.d/compat.list"
  lists_stale=1
fi
[[ -n $(compgen -G "$apt_dir/lists/*Sources*") ]] || lists_stale=1

update_lists() {
  say "reading Debian 11's package and Debian 12's source package lists"
  "${apt_private[@]}" update >"$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; die "apt-get update of the lists failed"; }
}
((lists_stale == 0)) || update_lists

# The Debian 11 packages the sysroot is made of ("name version" lines), and
# the .dsc of each source package apt would fetch now, with its hash.
declare -A dsc
resolve() {
  local out line
  out=$("${apt_private[@]}" install -s --no-install-recommends "${sysroot_packages[@]}" 2>&1) ||
    { printf '%s\n' "$out" >&2; die "the Debian 11 packages cannot be resolved"; }
  debs=$(printf '%s\n' "$out" | awk '$1 == "Inst" { gsub(/[()]/, "", $3); print $2, $3 }' |
    grep -Ev "^$not_in_sysroot " | sort)
  [[ -n $debs ]] || die "no Debian 11 packages resolved"
  mkdir -p "$apt_dir/resolve"
  out=$(cd "$apt_dir/resolve" &&
    "${apt_private[@]}" -o APT::Get::Only-Source=true source --print-uris "${source_packages[@]}" 2>&1) ||
    { printf '%s\n' "$out" >&2; die "the source packages cannot be found"; }
  dsc_lines=$(printf '%s\n' "$out" | grep "^'.*\.dsc' " || true)
  for p in "${source_packages[@]}"; do
    line=$(printf '%s\n' "$dsc_lines" | awk -v p="$p" 'index($2, p "_") == 1 { print $2 }')
    [[ -n $line ]] || die "no source package $p"
    dsc[$p]=$line
  done
}

# What the build's result depends on (the number of jobs is not part of it).
strip_comments() { sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' "$1"; }
key_inputs() {
  printf '%s\n' "$debs"
  printf '%s\n' "$dsc_lines" | awk '{ print $2, $4 }'
  dpkg-query -W -f='${Package} ${Version}\n' "${compilers[@]}" cmake \
    nlohmann-json3-dev 2>/dev/null || true
  echo "linux-compat-deps.sh $(strip_comments "$repo/scripts/linux-compat-deps.sh" | sha256sum | cut -c1-16)"
  echo "linux-compat.cmake $(strip_comments "$repo/cmake/linux-compat.cmake" | sha256sum | cut -c1-16)"
  [[ $target == x86_64 ]] ||
    echo "$toolchain $(strip_comments "$repo/$toolchain" | sha256sum | cut -c1-16)"
  echo "old_glibc_wraps.c $(sha256sum <"$repo/src/platform/compat/old_glibc_wraps.c" | cut -c1-16)"
}
compute_key() {
  resolve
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
root=$work/prefix
sysroot=$root/sysroot
logs=$work/logs
mkdir -p "$work/src" "$logs" "$sysroot" "$root/bin"
say "building into $prefix with $jobs jobs (logs in $logs)"
started=$SECONDS

say "downloading $(wc -l <<<"$debs") Debian 11 packages and ${source_packages[*]}"
(cd "$cache/debs" && "${apt_private[@]}" download $(awk '{ print $1 "=" $2 }' <<<"$debs")) \
  >"$logs/download.log" 2>&1 || { cat "$logs/download.log" >&2; die "download failed"; }
(cd "$cache/sources" && "${apt_private[@]}" -o APT::Get::Only-Source=true source --download-only \
  "${source_packages[@]}") >>"$logs/download.log" 2>&1 ||
  { cat "$logs/download.log" >&2; die "download failed"; }
exec 8>&-

# GCC 12 pointed at the sysroot: its headers and libraries, its C runtime
# start files, and the C++ library built below, before the host's; the
# compiler's own headers (intrinsics) and libgcc stay GCC 12's. They find the
# sysroot beside themselves, wherever the prefix is. The cross compiler does
# not look for headers in the sysroot but in Debian 12's
# /usr/aarch64-linux-gnu: its header folders are named one by one.
# (For x86-64 none: GCC 12 finds them there through --sysroot.)
c_includes() { # the sysroot's path, as the folders should name it
  [[ $target == x86_64 ]] ||
    echo "-nostdinc -isystem $("${gcc_prefix}gcc-12" -print-file-name=include)" \
      "-isystem $1/usr/local/include -isystem $1/usr/include/$arch -isystem $1/usr/include"
}
write_compiler() { # name, driver
  cat >"$root/bin/$1" <<EOF
#!/bin/sh
# $2 building for glibc 2.28 and later against the sysroot beside this file.
s=\$(dirname "\$(readlink -f "\$0")")/../sysroot
exec $2 --sysroot="\$s" -nostdinc++ -isystem "\$s/usr/include/c++/12" \\
  -isystem "\$s/usr/include/c++/12/$arch" -isystem "\$s/usr/include/c++/12/backward" \\
  $(c_includes '"$s"') -B "\$s/usr/lib/gcc/$arch/12" -B "\$s/usr/lib/$arch" \\
  -L "\$s/usr/lib/gcc/$arch/12" -L "\$s/lib/$arch" -L "\$s/usr/lib/$arch" "\$@"
EOF
  chmod +x "$root/bin/$1"
}
write_compiler gcc ${gcc_prefix}gcc-12
write_compiler g++ ${gcc_prefix}g++-12
cc=$root/bin/gcc
cxx=$root/bin/g++
cflags="-O2 -pipe"
export PKG_CONFIG_SYSROOT_DIR=$sysroot
export PKG_CONFIG_LIBDIR=$sysroot/usr/local/lib/pkgconfig:$sysroot/usr/lib/$arch/pkgconfig:$sysroot/usr/share/pkgconfig
export PKG_CONFIG_PATH=
host_args=(--host=$arch --build=$build_arch --prefix=/usr/local)
cmake_args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/$toolchain"
  -DTOVIX_COMPAT_DEPS="$root" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local
  -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_CXX_STANDARD=20
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON)

unpack() { # source package, folder under $work/src
  dpkg-source -q -x "$cache/sources/${dsc[$1]}" "$work/src/$2"
}

build_sysroot() {
  local deb
  while read -r name version; do
    deb=$(compgen -G "$cache/debs/${name}_${version//:/%3a}_*.deb" | head -n 1)
    [[ -n $deb ]] || die "no .deb of $name $version"
    dpkg-deb -x "$deb" "$sysroot"
  done <<<"$debs"
  # Links that name a place in the system (libm.so -> /lib/...) would lead
  # out of the sysroot into the host's files: made relative.
  find "$sysroot" -type l -lname '/*' | while read -r link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$(readlink "$link")")" "$link"
  done
  # GCC 12 with Debian 11's libgcc_eh (the unwinder): GCC 12's calls
  # _dl_find_object, which is glibc 2.35's.
  mkdir -p "$sysroot/usr/lib/gcc/$arch/12"
  cp "$sysroot/usr/lib/gcc/$arch/10/libgcc_eh.a" "$sysroot/usr/lib/gcc/$arch/12/"
  rm -rf "$sysroot/usr/share/doc" "$sysroot/usr/share/man" "$sysroot/usr/share/lintian"
}

build_libstdcxx() {
  local src=$work/src/gcc
  unpack gcc-12 gcc-debian
  # Only what libstdc++ is built from: the compiler's own sources stay packed.
  mkdir -p "$src"
  tar -xJf "$work/src/gcc-debian"/gcc-*-dfsg.tar.xz -C "$src" --strip-components=1 \
    --exclude='*/gcc/*' --exclude='*/testsuite' --exclude='*/libgo' --exclude='*/libphobos' \
    --exclude='*/libgfortran' --exclude='*/libsanitizer' --exclude='*/gcc-*.tar.*'
  # configure writes the test suite's Makefile too; the version comes from gcc/.
  tar -xJf "$work/src/gcc-debian"/gcc-*-dfsg.tar.xz -C "$src" --strip-components=1 \
    --wildcards '*/libstdc++-v3/testsuite/Makefile.in' '*/gcc/BASE-VER' '*/gcc/DATESTAMP' '*/gcc/DEV-PHASE'
  rm -rf "$work/src/gcc-debian"
  # The thread layer the library is built on, as libgcc's build would have
  # chosen it: POSIX threads.
  cp "$src/libgcc/gthr-posix.h" "$src/libgcc/gthr-default.h"
  mkdir -p "$work/build/libstdcxx" && cd "$work/build/libstdcxx"
  # Debian 11's glibc has pthread_cond_clockwait, pthread_mutex_clocklock and
  # pthread_rwlock_clock*lock (2.30): told they are missing, the library and
  # its headers keep to the calls glibc 2.28 has.
  "$src/libstdc++-v3/configure" "${host_args[@]}" --prefix=/usr \
    --disable-multilib --disable-nls --disable-shared --enable-static --disable-libstdcxx-pch \
    --enable-threads=posix --enable-__cxa_atexit --enable-clocale=gnu \
    --enable-libstdcxx-time=yes --with-default-libstdcxx-abi=new \
    --with-gxx-include-dir=/usr/include/c++/12 \
    glibcxx_cv_PTHREAD_COND_CLOCKWAIT=no glibcxx_cv_PTHREAD_MUTEX_CLOCKLOCK=no \
    glibcxx_cv_PTHREAD_RWLOCK_CLOCKLOCK=no \
    CC="${gcc_prefix}gcc-12 --sysroot=$sysroot $(c_includes "$sysroot") -B$sysroot/usr/lib/$arch -L$sysroot/lib/$arch -L$sysroot/usr/lib/$arch" \
    CXX="${gcc_prefix}g++-12 --sysroot=$sysroot $(c_includes "$sysroot") -B$sysroot/usr/lib/$arch -L$sysroot/lib/$arch -L$sysroot/usr/lib/$arch" \
    CFLAGS="$cflags -g0" CXXFLAGS="$cflags -g0"
  make -j"$jobs"
  make install DESTDIR="$work/libstdcxx-install"
  local installed=$work/libstdcxx-install
  cp -a "$installed/usr/include/c++" "$sysroot/usr/include/"
  find "$installed" -name 'libstdc++*.a' -o -name 'libsupc++.a' | while read -r a; do
    cp "$a" "$sysroot/usr/lib/gcc/$arch/12/"
  done
  [[ -f $sysroot/usr/lib/gcc/$arch/12/libstdc++.a ]] || die "no libstdc++.a"
  [[ -d $sysroot/usr/include/c++/12/$arch/bits ]] || die "no c++config.h for $arch"
}

tcl_install_dirs=(INSTALL_ROOT="$sysroot")

build_tcl() {
  unpack tcl8.6 tcl
  mkdir -p "$work/build/tcl" && cd "$work/build/tcl"
  # Where the script libraries are looked for when a program does not say
  # (not the package's, which says): where Debian and the systems made from
  # it keep them, as Debian's own build sets them.
  TCL_LIBRARY=/usr/share/tcltk/tcl8.6 \
  TCL_PACKAGE_PATH="/usr/local/lib/tcltk /usr/local/share/tcltk /usr/lib/tcltk/$arch /usr/lib/tcltk /usr/share/tcltk /usr/lib/tcltk/tcl8.6 /usr/lib" \
  "$work/src/tcl/unix/configure" "${host_args[@]}" --enable-64bit --enable-threads \
    --disable-shared --enable-static CC="$cc" CFLAGS="$cflags -fPIC"
  # Only the library and its headers: tclsh and the script library are not
  # needed (tovix-pack packs Debian 12's, the same version).
  make -j"$jobs" libtcl8.6.a libtclstub8.6.a
  make install-headers "${tcl_install_dirs[@]}"
  install -m 644 libtcl8.6.a libtclstub8.6.a tclConfig.sh "$sysroot/usr/local/lib/"
}

build_tk() {
  unpack tk8.6 tk
  mkdir -p "$work/build/tk" && cd "$work/build/tk"
  TK_LIBRARY=/usr/share/tcltk/tk8.6 "$work/src/tk/unix/configure" "${host_args[@]}" --enable-64bit --enable-threads \
    --disable-shared --enable-static --with-tcl="$work/build/tcl" --enable-xft --enable-xss \
    CC="$cc" CFLAGS="$cflags -fPIC"
  make -j"$jobs" libtk8.6.a libtkstub8.6.a
  make install-headers "${tcl_install_dirs[@]}"
  install -m 644 libtk8.6.a libtkstub8.6.a tkConfig.sh "$sysroot/usr/local/lib/"
}

build_gmp() {
  unpack gmp gmp
  cd "$work/src/gmp"
  # Debian's source leaves out the manual (doc/): take doc out of what
  # configure writes and make visits, instead of regenerating the build files.
  sed -i 's| doc/Makefile||' configure
  sed -i 's|^\(SUBDIRS = .*\) doc$|\1|' Makefile.in
  mkdir -p "$work/build/gmp" && cd "$work/build/gmp"
  # For any x86-64 (as Debian builds it), not tuned to this machine; for
  # aarch64 GMP's generic ARMv8 code, as Debian's.
  local fat=()
  [[ $target != x86_64 ]] || fat=(--enable-fat)
  "$work/src/gmp/configure" "${host_args[@]}" --enable-static --disable-shared --enable-cxx \
    ${fat[@]+"${fat[@]}"} CC="$cc" CXX="$cxx" CFLAGS="$cflags -fPIC" CXXFLAGS="$cflags -fPIC"
  make -j"$jobs"
  make install DESTDIR="$sysroot"
}

build_mpfr() {
  unpack mpfr4 mpfr
  mkdir -p "$work/build/mpfr" && cd "$work/build/mpfr"
  # Thread-safe: the engine evaluates arithmetic on many threads at once.
  "$work/src/mpfr/configure" "${host_args[@]}" --enable-static --disable-shared --enable-thread-safe \
    --with-gmp-include="$sysroot/usr/local/include" --with-gmp-lib="$sysroot/usr/local/lib" \
    CC="$cc" CFLAGS="$cflags -fPIC"
  make -j"$jobs"
  make install DESTDIR="$sysroot"
}

build_icu() {
  unpack icu icu
  # A cross build names a build of ICU for this machine; only its configured
  # folder is read (no ICU tool runs for the common library and stub data).
  local cross=()
  if [[ $target != x86_64 ]]; then
    mkdir -p "$work/build/icu-native" && (cd "$work/build/icu-native" &&
      "$work/src/icu/source/configure" --disable-tools --disable-tests --disable-samples \
        --disable-extras CC=gcc-12 CXX=g++-12 && make config/icucross.mk config/icucross.inc)
    cross=(--with-cross-build="$work/build/icu-native")
  fi
  mkdir -p "$work/build/icu" && cd "$work/build/icu"
  "$work/src/icu/source/configure" "${host_args[@]}" ${cross[@]+"${cross[@]}"} \
    --enable-static --disable-shared --disable-tools --disable-tests --disable-samples \
    --disable-extras --disable-icuio --disable-layoutex --with-data-packaging=static \
    CC="$cc" CXX="$cxx" CFLAGS="$cflags -fPIC" CXXFLAGS="$cflags -fPIC"
  # Only the common library (libicuuc.a), and the stub data (libicudata.a)
  # for programs that do not bring their own empty data table: the program
  # uses only what the common library holds built in.
  mkdir -p lib bin
  make -j"$jobs" -C stubdata
  make -j"$jobs" -C common
  make -C stubdata install DESTDIR="$sysroot"
  make -C common install DESTDIR="$sysroot"
}

build_abseil() {
  unpack abseil abseil
  # Debian's patch that links every abseil user with -latomic is for armel.
  patch -d "$work/src/abseil" -R -p1 <"$work/src/abseil/debian/patches/latomic.diff"
  cmake -S "$work/src/abseil" -B "$work/build/abseil" "${cmake_args[@]}" \
    -DABSL_PROPAGATE_CXX_STD=ON -DABSL_ENABLE_INSTALL=ON
  cmake --build "$work/build/abseil" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$work/build/abseil"
}

build_zstd() {
  unpack libzstd zstd
  cmake -S "$work/src/zstd/build/cmake" -B "$work/build/zstd" "${cmake_args[@]}" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
  cmake --build "$work/build/zstd" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$work/build/zstd"
}

build_wraps() {
  mkdir -p "$work/build/wraps" && cd "$work/build/wraps"
  "$cc" $cflags -fPIC -Wall -Wextra -Werror -c "$repo/src/platform/compat/old_glibc_wraps.c" \
    -o old_glibc_wraps.o
  ar rcs "$sysroot/usr/local/lib/libold_glibc_wraps.a" old_glibc_wraps.o
}

build_googletest() {
  unpack googletest googletest
  cmake -S "$work/src/googletest" -B "$work/build/googletest" "${cmake_args[@]}" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$work/build/googletest" -j "$jobs"
  DESTDIR="$sysroot" cmake --install "$work/build/googletest"
}

build_nlohmann_json() {
  # Header-only: Debian 12's headers, copied into the sysroot.
  cp -a /usr/include/nlohmann "$sysroot/usr/local/include/"
}

# Runs build_<name> with its output in its log; records its time.
step() {
  local name=$1 t0=$SECONDS
  ("build_${name}") >"$logs/$name.log" 2>&1 &
  if wait $!; then
    echo "$name $((SECONDS - t0))" >>"$logs/times"
    say "$name: built in $((SECONDS - t0)) s"
  else
    echo "$name" >>"$logs/failed"
    return 1
  fi
}
# Shows the failed steps' logs and stops.
failed() {
  while read -r name; do
    say "$name failed; the end of its log ($logs/$name.log):"
    tail -n 40 "$logs/$name.log" >&2
  done <"$logs/failed"
  die "build failed; its folder $work is left for a look (the next run removes it)"
}

# The sysroot first, with the wraps (everything links them), then the C++
# library, which every C++ library needs; the C libraries meanwhile. Libraries
# that need another come after it; the chains run side by side.
mkdir -p "$sysroot/usr/local/lib" "$sysroot/usr/local/include"
step sysroot || failed
step wraps || failed
run_chains() {
  local pids=() ok=1 chain
  for chain in "$@"; do
    (for name in $chain; do step "$name"; done) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || ok=0; done
  ((ok)) || failed
}
run_chains "libstdcxx" "tcl tk" "zstd nlohmann_json"
run_chains "gmp mpfr" "icu" "abseil"
[[ $target == x86_64 ]] || run_chains "googletest"

# Only what a link needs: no libtool archives, no manuals, no programs.
find "$sysroot" -name '*.la' -delete
rm -rf "$sysroot/usr/local/share/man" "$sysroot/usr/local/share/info" "$sysroot/usr/local/share/doc"
{
  echo "A Debian 11 sysroot with GCC 12's C++ library and static libraries for Tovix,"
  echo "made by scripts/linux-compat-deps.sh."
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
