#!/usr/bin/env bash
# Runs a Windows program that opens windows under Wine, on a private Xvfb
# display, and passes on its exit status and output:
#
#   scripts/wine-gui-run.sh DIR [--song-face installed|none] [--x-frames] [--windows VERSION]
#                           PROGRAM [ARGS...]
#   scripts/wine-gui-run.sh DIR [--song-face installed|none] [--x-frames] [--windows VERSION]
#                           -- COMMAND [ARGS...]
#
# The second form runs a Linux command (a test script that starts Windows
# programs with `wine`) in the same surroundings.
#
# A Wine server serves one display for as long as it runs (its desktop
# process keeps the display it started on), so each run has a server of its
# own, started on the new display and ended with it; the console programs'
# shared prefix, whose server other runs use, is left alone. The prefix is
# DIR/installed/wine-prefix or DIR/none/wine-prefix, after --song-face (made
# the first time, like scripts/wine-env.sh's), used by one run at a time:
# Wine keeps the host fonts it once saw in its registry and shows them from
# there, so a prefix that is to lack Chinese faces must never see one.
#
# --song-face installed (the default): 新宋体, NSimSun, 宋体 and SimSun resolve
#   to Debian's Noto Serif CJK SC, as on a Windows that has NSimSun.
# --song-face none: no such mapping, and the host's fonts hidden from Wine
#   but for DejaVu (FONTCONFIG_FILE), as on a Windows without any face that
#   covers Chinese.
## Wine draws the windows' frames itself, as Windows does. --x-frames leaves
#   them to the window manager instead, so that a window's X window is its
#   client area alone, as a screenshot or a size measured from outside wants;
#   Xvfb runs no window manager, and Wine then waits up to 2 s for one when a
#   window is hidden or destroyed.
# --windows win10 (the default) or win7: the Windows version Wine reports to
#   the programs (and that its loader and system DLLs then behave as), set in
#   the prefix for this run and checked with `ver` before anything runs.
#
# The display and Xvfb's screen: DISPLAY and 1280x1024x24. Programs and
# scripts run inside it may use xdotool and import on it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ -z ${TOVIX_GUI_INNER:-} ]]; then
  TOVIX_GUI_INNER=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "${BASH_SOURCE[0]}" "$@"
fi
unset TOVIX_GUI_INNER

dir=$1
shift
song_face=installed x_frames=0 windows=win10
while [[ ${1:-} == --song-face || ${1:-} == --x-frames || ${1:-} == --windows ]]; do
  case "$1" in
    --song-face) song_face=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    *) x_frames=1; shift ;;
  esac
done
case "$song_face" in
  installed | none) ;;
  *) echo "wine-gui-run: --song-face installed|none, not '$song_face'" >&2; exit 2 ;;
esac
case "$windows" in
  win10) windows_release=10.0 ;;
  win7) windows_release=6.1 ;;
  *) echo "wine-gui-run: --windows win10|win7, not '$windows'" >&2; exit 2 ;;
esac

# Wine names the host's files in the locale's character set: UTF-8, so that
# Chinese names reach the files they name, whatever the caller's locale.
export LC_ALL=C.UTF-8

dir=$dir/$song_face
mkdir -p "$dir"
# One run at a time on the prefix.
exec 8>"$dir/.gui-run.lock"
flock 8

if [[ $song_face == none ]]; then
  export FONTCONFIG_FILE=$here/../tests/windows/dejavu-only-fonts.conf
fi
TOVIX_WINE_NO_START=1 . "$here/wine-env.sh" "$dir"
tovix_wine_init
# A server still up from a run that was killed serves a display that is gone.
tovix_wine_stop
tovix_wine_start
trap tovix_wine_stop EXIT
if [[ $song_face == installed ]]; then
  tovix_wine_font_substitutes
fi
# Set on every run: the prefix is shared by runs that ask for either version.
wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$windows" /f </dev/null >/dev/null 2>&1
if [[ $(wine cmd.exe /c ver </dev/null 2>/dev/null) != *" $windows_release."* ]]; then
  echo "wine-gui-run: Wine does not report Windows $windows_release" >&2
  exit 1
fi
x11_driver='HKCU\Software\Wine\X11 Driver'
if ((x_frames)); then
  wine reg delete "$x11_driver" /v Managed /f </dev/null >/dev/null 2>&1 || true
else
  wine reg add "$x11_driver" /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
fi

status=0
if [[ ${1:-} == -- ]]; then
  shift
  "$@" || status=$?
else
  wine "$@" || status=$?
fi
exit "$status"
