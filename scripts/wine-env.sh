# Sourced by the scripts that run Windows builds of Tovix under Wine:
#
#   . scripts/wine-env.sh [DIR]
#
# Sets WINEPREFIX to DIR/wine-prefix when a folder is given (a build folder,
# say), else keeps a WINEPREFIX already set, else uses one shared prefix in
# the cache folder of scripts/windows-deps.sh. (`.` without arguments passes
# on the caller's own: a script with arguments of its own sources it with ""
# or a folder.) Creates the prefix the first time (about 0.7 GB, some
# seconds), with no display and no questions, and starts a wineserver that
# stays up, so that every program starts in a fraction of a second;
# TOVIX_WINE_LINGER=N has it end by itself N seconds after the last program,
# TOVIX_WINE_NO_START=1 only sets the variables and functions.
#
#   tovix_wine_stop              ends the server and every Wine process on it
#   tovix_wine_font_substitutes  maps Windows' Chinese system faces onto
#                                Debian's Noto CJK, for tests that draw windows
#
# Wine 8's 64-bit loader is /usr/lib/wine/wine64; the `wine` command uses it
# when wine32 is absent (and says so on stderr unless WINEDEBUG is -all).

if [[ -n ${1:-} ]]; then
  mkdir -p "$1"
  WINEPREFIX="$(cd "$1" && pwd)/wine-prefix"
elif [[ -z ${WINEPREFIX:-} ]]; then
  WINEPREFIX="${TOVIX_WINDOWS_DEPS_CACHE:-/var/cache/tovix/windows-deps}/wine-prefix"
fi
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
# No offer to download Mono or Gecko: nothing here uses .NET or HTML.
export WINEDLLOVERRIDES='mscoree,mshtml='

# Makes the prefix once. It is made beside its final place and renamed when
# wineboot and the server have written everything out, so that an interrupted
# first run never leaves a half-made prefix that later runs would take for
# ready; a lock lets parallel callers (ctest -j) wait for the one making it.
tovix_wine_init() {
  [[ -f $WINEPREFIX/system.reg ]] && return 0
  local parent
  parent=$(dirname "$WINEPREFIX")
  mkdir -p "$parent" || return 1
  (
    flock 9
    [[ -f $WINEPREFIX/system.reg ]] && exit 0
    tmp="$WINEPREFIX.new.$$"
    rm -rf "$WINEPREFIX".new.*
    echo "wine-env: making the Wine prefix $WINEPREFIX" >&2
    WINEPREFIX=$tmp wineboot --init </dev/null >/dev/null 2>&1 || exit 1
    # Wine 8 says Windows 7 unless told; the programs are for Windows 10 and later.
    WINEPREFIX=$tmp wine winecfg /v win10 </dev/null >/dev/null 2>&1 || exit 1
    WINEPREFIX=$tmp wineserver -w || exit 1
    [[ -f $tmp/system.reg ]] || exit 1
    rm -rf "$WINEPREFIX"
    mv "$tmp" "$WINEPREFIX"
  ) 9>"$parent/.$(basename "$WINEPREFIX").lock"
}

# Starts a wineserver for the prefix unless one runs: for good (no argument),
# or until it has had no client for the given number of seconds. Its output
# goes nowhere, so it never holds open the pipes of whoever started it (ctest
# reads a test's output until every holder has closed it).
#
# A fresh server's first program also starts Wine's own background processes
# (services.exe, winedevice.exe, ...), which inherit that program's output
# and keep it open for as long as the server lives: run first under ctest,
# or by gtest_discover_tests, a test would look hung until the server ends.
# So a program with no output is run first.
tovix_wine_start() {
  local linger=${1:-} rc=0
  wineserver -p"$linger" </dev/null >/dev/null 2>&1 || rc=$?
  # 2: a server already runs for this prefix.
  if [[ $rc -eq 0 ]]; then
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || return 1
  fi
  [[ $rc -eq 0 || $rc -eq 2 ]]
}

# Ends the prefix's wineserver and every Wine process on it.
tovix_wine_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# Windows' Chinese faces, as Tovix names them, resolve to Debian's Noto Serif
# CJK SC (fonts-noto-cjk) rather than to a Latin face, and show the mainland
# forms, as they would on a Windows with NSimSun installed.
tovix_wine_font_substitutes() {
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
  local face
  for face in 新宋体 NSimSun 宋体 SimSun; do
    # UTF-8 arguments, whatever the caller's locale: Wine converts them by it.
    LC_ALL=C.UTF-8 wine reg add "$key" /v "$face" /t REG_SZ /d "Noto Serif CJK SC" /f \
      </dev/null >/dev/null 2>&1 || return 1
  done
}

if [[ ${TOVIX_WINE_NO_START:-0} != 1 ]]; then
  tovix_wine_init && tovix_wine_start ${TOVIX_WINE_LINGER:-}
fi
